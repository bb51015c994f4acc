// The host display's terminal mirror, read back by a terminal emulator that we did not write
// (libvterm): each case runs on the simulated display and on the host display over a pseudo-
// terminal, and the emulator's cells, colours and cursor must be the simulated grid.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "converter/messages.h"
#include "platform/host/host_dos.h"
#include "platform/host/terminal/cp437_glyphs.h"
#include "screen/screen_fixture.h"

namespace korvelin::testing {
namespace {

using namespace korvelin::screen;

// The code point of a UTF-8 glyph.
std::uint32_t code_point(std::string_view utf8) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(utf8[i])); };
    if (utf8.size() == 1) return b(0);
    if (utf8.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
}

// The ANSI colour numbers of the PC's black, blue, green, cyan, red, magenta, brown, light grey.
constexpr std::array<int, 8> ansi_of_pc{0, 4, 2, 6, 1, 5, 3, 7};

struct Emulator {
    Emulator(int rows, int columns) : vt(vterm_new(rows, columns)) {
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
            if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Emulator*>(user)->cursor_visible = value->boolean != 0;
            return 1;
        };
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_reset(screen, 1);
    }
    ~Emulator() { vterm_free(vt); }
    void feed(std::string_view bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
    [[nodiscard]] VTermScreenCell cell(int row, int column) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen, VTermPos{row, column}, &c);
        return c;
    }
    [[nodiscard]] VTermPos cursor() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
        return pos;
    }

    VTerm* vt;
    VTermScreen* screen = nullptr;
    VTermScreenCallbacks callbacks{};
    bool cursor_visible = true;
};

// The bytes written to a pseudo-terminal of that size while the body runs with a host platform whose
// display is that terminal; the body gets the platform and the terminal's descriptor.
std::string host_bytes(int columns, int rows, const std::function<void(platform::HostDos&, int)>& body) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::string bytes;
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
    });
    {
        char name[] = "korvelin";
        char* argv[] = {name, nullptr};
        platform::HostDos host(1, argv);
        host.use_display_terminal(slave);
        fresh_services(host);
        frame::detail::platform_state.standard_output_redirected = false;
        screen::start_of_run();
        body(host, slave);
    }
    close(slave);
    reader.join();
    close(master);
    return bytes;
}

// The same with a screen script and the end-of-run restore.
std::string host_bytes(int columns, int rows, const std::function<void()>& script) {
    return host_bytes(columns, rows, [&](platform::HostDos&, int) {
        script();
        screen::restore_display();
    });
}

struct MirrorCase {
    const char* name;
    int terminal_columns;
    int terminal_rows;
    std::function<void()> script;  // starts with clear_screen, as a run does
};
void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.name; }

void run_items(const std::vector<Item>& items) {
    clear_screen();
    for (const Item& item : items) show_message(item);
}

// The emulator's cells, colours and cursor against the simulated grid; beyond the display, which
// is smaller than the terminal only after the switch to a text mode, the whole terminal was
// cleared, as a mode switch clears the display.
class MirrorTest : public ScreenTest {
protected:
    void expect_emulator_shows_grid(const Emulator& emulator, int terminal_columns, int terminal_rows) {
        const int width = dos.display().columns();
        const int rows = dos.display().rows();
        for (int r = 0; r < rows; ++r) {
            for (int col = 0; col < width; ++col) {
                const platform::Cell want = cell(r + 1, col + 1);
                const VTermScreenCell got = emulator.cell(r, col);
                const std::uint32_t glyph = code_point(platform::host::glyph_utf8(want.character));
                const int fg = ansi_of_pc[want.attribute & 7] + ((want.attribute & 0x08) != 0 ? 8 : 0);
                const int bg = ansi_of_pc[(want.attribute >> 4) & 7];
                const bool ok = got.chars[0] == glyph && VTERM_COLOR_IS_INDEXED(&got.fg) &&
                                got.fg.indexed.idx == fg && VTERM_COLOR_IS_INDEXED(&got.bg) &&
                                got.bg.indexed.idx == bg && (got.attrs.blink != 0) == ((want.attribute & 0x80) != 0);
                if (!ok) {
                    ADD_FAILURE() << "row " << r + 1 << " column " << col + 1 << ": U+" << std::hex << got.chars[0]
                                  << " fg " << std::dec << int{got.fg.indexed.idx} << " bg "
                                  << int{got.bg.indexed.idx} << ", expected U+" << std::hex << glyph << std::dec
                                  << " fg " << fg << " bg " << bg;
                    return;
                }
            }
        }
        const auto blank = [](const VTermScreenCell& cell) { return cell.chars[0] == 0 || cell.chars[0] == ' '; };
        if (terminal_columns > width) {
            EXPECT_TRUE(blank(emulator.cell(0, width))) << "right of the display";
            EXPECT_TRUE(blank(emulator.cell(terminal_rows - 1, terminal_columns - 1))) << "the far corner";
        }
        if (terminal_rows > rows) {
            EXPECT_TRUE(blank(emulator.cell(rows, 0))) << "below the display";
        }
        const auto state = dos.display().state();
        EXPECT_EQ(emulator.cursor().row, state.cursor_row);
        EXPECT_EQ(emulator.cursor().col, state.cursor_column);
        EXPECT_TRUE(emulator.cursor_visible) << "the end of the run shows the cursor";
    }
};

// The terminal held other text in other colours before the run.
void fill(Emulator& emulator, int columns, int rows) {
    emulator.feed("\x1b[33;44m");
    emulator.feed(std::string(static_cast<std::size_t>(rows * columns) - 1, 'o'));
    emulator.feed("\x1b[0m\x1b[H");
}

class TerminalMirror : public MirrorTest, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(TerminalMirror, ShowsWhatTheSimulatedDisplayHolds) {
    const MirrorCase& c = GetParam();
    // The simulated display of the same size; an unsupported size becomes 80 x 25 at first use.
    start(static_cast<std::uint8_t>(c.terminal_columns), static_cast<std::uint8_t>(c.terminal_rows));
    dos.display().fill(platform::Cell{'x', 0x1F});
    c.script();
    restore_display();

    Emulator emulator(c.terminal_rows, c.terminal_columns);
    fill(emulator, c.terminal_columns, c.terminal_rows);
    emulator.feed(host_bytes(c.terminal_columns, c.terminal_rows, c.script));
    expect_emulator_shows_grid(emulator, c.terminal_columns, c.terminal_rows);
}

TEST_F(MirrorTest, ARedrawWritesTheWholeDisplayAgainAfterAnotherProgramDrewOnTheTerminal) {
    start(80, 25);
    run_items(successful_run());
    restore_display();
    Emulator emulator(25, 80);
    emulator.feed(host_bytes(80, 25, [](platform::HostDos& host, int terminal) {
        run_items(successful_run());
        constexpr std::string_view other = "\x1b[2J\x1b[31;46msomething else\x1b[?25h\x1b[5;5H";
        (void)!write(terminal, other.data(), other.size());
        host.repaint_display();
        screen::restore_display();
    }));
    expect_emulator_shows_grid(emulator, 80, 25);
}

TEST_F(MirrorTest, TheTerminalIsLeftUsableFromASignalHandlersPathToo) {
    Emulator emulator(25, 80);
    const std::string bytes = host_bytes(80, 25, [](platform::HostDos&, int terminal) {
        clear_screen();
        set_colours(14, 1);
        print_without_line_end("in the middle of the run");
        platform::host::leave_terminal_usable();
        (void)!write(terminal, "\x01", 1);  // the end of what the test looks at
    });
    emulator.feed(std::string_view(bytes).substr(0, bytes.find('\x01')));
    EXPECT_TRUE(emulator.cursor_visible);
    emulator.feed("Q");
    const VTermScreenCell q = emulator.cell(0, 24);
    EXPECT_EQ(q.chars[0], static_cast<std::uint32_t>('Q')) << "the cursor stays where the output ended";
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&q.fg)) << "attributes reset";
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&q.bg));
}

// What the terminal shows of a background of 8 to 15: the dark colour of its lower three bits,
// with no blinking, which only a foreground of 16 to 31 brings.
TEST_F(MirrorTest, ABackgroundOf8To15ShowsItsDarkColourWithoutBlinking) {
    struct Case {
        std::int16_t foreground;
        std::int16_t background;
        int ansi_foreground;
        int ansi_background;
        bool blinks;
    };
    const Case cases[] = {
        {14, 9, 11, 4, false},   // yellow on blue
        {7, 8, 7, 0, false},     // light grey on black
        {0, 15, 0, 7, false},    // black on light grey
        {15, 12, 15, 1, false},  // white on red
        {20, 13, 1, 5, true},    // red on magenta, blinking
    };
    Emulator emulator(25, 80);
    emulator.feed(host_bytes(80, 25, [&] {
        clear_screen();
        for (const Case& c : cases) {
            set_colours(c.foreground, c.background);
            print_without_line_end("#");
        }
        screen::restore_display();
    }));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message() << c.foreground << " on " << c.background);
        const VTermScreenCell got = emulator.cell(0, static_cast<int>(i));
        EXPECT_EQ(got.chars[0], static_cast<std::uint32_t>('#'));
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&got.fg) && VTERM_COLOR_IS_INDEXED(&got.bg));
        EXPECT_EQ(got.fg.indexed.idx, c.ansi_foreground);
        EXPECT_EQ(got.bg.indexed.idx, c.ansi_background);
        EXPECT_EQ(got.attrs.blink != 0, c.blinks);
    }
}

void scrolling() {
    clear_screen();
    for (int i = 1; i <= 30; ++i) {
        set_colours(static_cast<std::int16_t>(i % 16), static_cast<std::int16_t>(i % 8));
        print_line("line " + std::to_string(i));
    }
}

void every_colour() {
    clear_screen();
    for (std::int16_t background = 0; background < 8; ++background) {
        for (std::int16_t foreground = 0; foreground < 32; ++foreground) {
            set_colours(foreground, background);
            print_without_line_end("#");
        }
    }
}

void every_byte() {
    clear_screen();
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    print_line(all);
}

void exact_width() {
    clear_screen();
    const int width = platform::dos().display_state().columns;
    print_line(std::string(static_cast<std::size_t>(width), 'w'));
    print_line("");
    print_without_line_end(std::string(static_cast<std::size_t>(width), 'p'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalMirror,
    ::testing::Values(MirrorCase{"Success80x25", 80, 25, [] { run_items(successful_run()); }},
                      MirrorCase{"Failure40x25", 40, 25, [] { run_items(failing_run()); }},
                      MirrorCase{"Success40x25", 40, 25, [] { run_items(successful_run()); }},
                      MirrorCase{"Scrolling80x43", 80, 43, scrolling},
                      MirrorCase{"Scrolling40x25", 40, 25, scrolling},
                      MirrorCase{"ExactWidth80x50", 80, 50, exact_width},
                      MirrorCase{"ExactWidth40x25", 40, 25, exact_width},
                      MirrorCase{"EmptyLines80x25", 80, 25, [] { run_items({empty_line, empty_line}); }},
                      MirrorCase{"EveryColour80x25", 80, 25, every_colour},
                      MirrorCase{"EveryByte80x25", 80, 25, every_byte},
                      MirrorCase{"Unsupported100x30", 100, 30, [] { run_items(successful_run()); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvelin::testing
