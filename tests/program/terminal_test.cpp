// The run on a real terminal: tmux plays the user's terminal, of many sizes, filled beforehand with
// other text in other colours; its pane, text and colours, is read back afterwards and compared
// row by row with what the screen rules give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "converter/messages.h"
#include "support/run_binary.h"
#include "support/screen_model.h"
#include "support/shell.h"

namespace korvelin::testing {
namespace {

using namespace korvelin::converter;

// One cell of the pane as capture-pane -e shows it: the character and its colours as ANSI
// numbers, the bright ones from 8 up, and -1 for the terminal's default.
struct PaneCell {
    std::string character = " ";
    int foreground = -1;
    int background = -1;
};

// Reads capture-pane -e output: SGR sequences carry over from row to row, as tmux writes them.
std::vector<std::vector<PaneCell>> parse_pane(const std::string& text) {
    std::vector<std::vector<PaneCell>> rows(1);
    int foreground = -1;
    int background = -1;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\n') {
            rows.emplace_back();
            ++i;
        } else if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            const std::size_t end = text.find('m', i);
            std::vector<int> codes;
            int n = 0;
            bool any = false;
            for (std::size_t j = i + 2; j < end; ++j) {
                if (text[j] == ';') {
                    codes.push_back(any ? n : 0);
                    n = 0;
                    any = false;
                } else {
                    n = n * 10 + (text[j] - '0');
                    any = true;
                }
            }
            codes.push_back(any ? n : 0);
            for (std::size_t k = 0; k < codes.size(); ++k) {
                const int code = codes[k];
                if (code == 0)
                    foreground = background = -1;
                else if (code >= 30 && code <= 37)
                    foreground = code - 30;
                else if (code == 39)
                    foreground = -1;
                else if (code >= 40 && code <= 47)
                    background = code - 40;
                else if (code == 49)
                    background = -1;
                else if (code >= 90 && code <= 97)
                    foreground = code - 90 + 8;
                else if (code >= 100 && code <= 107)
                    background = code - 100 + 8;
                else if ((code == 38 || code == 48) && k + 2 < codes.size() && codes[k + 1] == 5) {
                    (code == 38 ? foreground : background) = codes[k + 2];
                    k += 2;
                }
            }
            i = end + 1;
        } else {
            std::size_t length = 1;
            const auto lead = static_cast<unsigned char>(c);
            if (lead >= 0xF0)
                length = 4;
            else if (lead >= 0xE0)
                length = 3;
            else if (lead >= 0xC0)
                length = 2;
            rows.back().push_back(PaneCell{text.substr(i, length), foreground, background});
            i += length;
        }
    }
    return rows;
}

// The display that the program uses on a terminal of that size.
std::pair<int, int> display_size(int columns, int rows) {
    const bool supported = (columns == 40 || columns == 80) && (rows == 25 || rows == 43 || rows == 50);
    if (supported) return {columns, rows};
    const int width = columns >= 80 ? 80 : columns >= 40 ? 40
                                                         : columns;
    return {width, std::min(rows, 25)};
}

std::string fill_line(int row, int columns) {
    std::string line;
    while (static_cast<int>(line.size()) < columns - 1) line += "fill row " + std::to_string(row) + " ";
    return line.substr(0, static_cast<std::size_t>(columns - 1));
}

// One tmux server of its own, with a pane of the given size that first fills itself with coloured
// text and then runs the command in the folder; the pane stays until the server goes.
class Terminal {
public:
    Terminal(const std::string& folder, int columns, int rows) : folder_(folder), columns_(columns), rows_(rows) {
        static std::atomic<int> count{0};
        socket_ = "korvelin-test-" + std::to_string(getpid()) + "-" + std::to_string(count++);
        tmux_ = "tmux -L " + socket_ + " -f /dev/null ";
    }
    ~Terminal() { run_command(tmux_ + "kill-server 2>/dev/null"); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Runs the shell command line after the fill and waits (a generous while) for it to end.
    bool run(const std::string& command) { return start(command) && finished(); }

    // Starts the shell command line after the fill; finished() waits for it to end.
    bool start(const std::string& command) {
        const std::string flags =
            "'#{cursor_flag} #{insert_flag} #{keypad_cursor_flag} #{keypad_flag} "
            "#{wrap_flag} #{origin_flag} #{alternate_on}'";
        std::string script = "cd " + shell_quote(folder_) + " && stty -g > modes.before && tmux -L " + socket_ +
                             " display -p " + flags + " > flags.before && printf '";
        // Every row but the last, so that the cursor is found on the bottom row.
        for (int r = 1; r < rows_; ++r) {
            script += r % 2 == 0 ? "\\033[1;33;44m" : "\\033[35;42m";
            script += fill_line(r, columns_) + "\\033[0m\\n";
        }
        script += "'; " + command + "; echo $? > status; stty -g > modes.after; tmux -L " + socket_ + " display -p " +
                  flags + " > flags.after; tmux -L " + socket_ + " wait-for -S finished; exec sleep 600";
        // The pane's colours are read back as ANSI numbers: no 24-bit colour offered to the run.
        const std::string start = "env -u COLORTERM " + tmux_ + "new-session -d -x " + std::to_string(columns_) + " -y " +
                                  std::to_string(rows_) + " " + shell_quote(script);
        return std::system(start.c_str()) == 0;
    }
    bool finished() { return std::system(("timeout 120 " + tmux_ + "wait-for finished").c_str()) == 0; }
    void send_keys(const std::string& keys) { run_command(tmux_ + "send-keys " + shell_quote(keys)); }
    std::string pane_text() { return output_of(tmux_ + "capture-pane -p"); }
    std::vector<std::vector<PaneCell>> pane() { return parse_pane(output_of(tmux_ + "capture-pane -p -e -N")); }
    std::string cursor() { return output_of(tmux_ + "display -p '#{cursor_flag} #{cursor_y} #{cursor_x}'"); }

private:
    std::string folder_;
    int columns_;
    int rows_;
    std::string socket_;
    std::string tmux_;
};

// The pane against the model, row by row. Beyond the display, the fill is untouched when the
// display is the whole terminal, and blank after the switch to a text mode, which clears the
// whole terminal.
void expect_pane(const std::vector<std::vector<PaneCell>>& pane, const ModelScreen& model, int columns, int rows) {
    ASSERT_GE(static_cast<int>(pane.size()), rows);
    for (int r = 0; r < model.rows; ++r) {
        std::string shown;
        std::string wanted;
        for (int c = 0; c < model.width; ++c) {
            const ModelCell want = model.cells[r][c];
            wanted += want.character;
            const PaneCell got = c < static_cast<int>(pane[r].size()) ? pane[r][c] : PaneCell{};
            shown += got.character;
            // tmux names 256 colours (tmux-256color): bright white is the palette's 231, light grey its
            // grey 168 (248), black its 16.
            const int fg = want.attribute == 0x0F ? 231 : 248;
            if (got.foreground != fg || got.background != 16) {
                ADD_FAILURE() << "row " << r + 1 << " column " << c + 1 << " has colours " << got.foreground << " on "
                              << got.background << ", expected " << fg << " on 16";
                return;
            }
        }
        EXPECT_EQ(shown, wanted) << "row " << r + 1;
    }
    const bool switched = model.width != columns || model.rows != rows;
    for (int r = 0; r < rows - 1; ++r) {
        const int from = r < model.rows ? model.width : 0;
        if (from >= columns - 1) continue;
        std::string shown;
        for (int c = from; c < columns - 1; ++c) shown += c < static_cast<int>(pane[r].size()) ? pane[r][c].character : " ";
        const std::string fill = fill_line(r + 1, columns).substr(static_cast<std::size_t>(from));
        EXPECT_EQ(shown, switched ? std::string(fill.size(), ' ') : fill) << "row " << r + 1;
    }
}

struct Size {
    int columns;
    int rows;
};
void PrintTo(const Size& size, std::ostream* os) { *os << size.columns << "x" << size.rows; }

// A run on the terminal and what its screen shows.
struct TerminalRun {
    const char* name;
    const char* input;      // notes.txt's bytes, or none
    const char* arguments;  // after the program's name, as the shell reads them
    const char* status;
    // What standard error says, around the folder's MS-DOS name; none when it is left on the terminal.
    const char* reason_before_folder;
    const char* reason_after_folder;
    std::vector<Item> (*items)();
};
void PrintTo(const TerminalRun& run, std::ostream* os) { *os << run.name; }

const TerminalRun terminal_runs[] = {
    {"Converted", "Hello, World\r\n", " notes.txt", "0\n", nullptr, nullptr, successful_run},
    // Standard error, which says why, is not part of the screen.
    {"Refused", nullptr, " missing.txt 2> reason", "1\n", "korvelin: File not found (53): ", "\\MISSING.TXT\n", failing_run},
};

// Each run shows its messages by the screen rules, on every size of terminal.
class RunOnATerminal : public ::testing::TestWithParam<std::tuple<TerminalRun, Size>> {
protected:
    void SetUp() override {
        if (!has_tmux()) GTEST_SKIP() << "tmux is not installed";
    }
    void expect_terminal_given_back(Terminal& terminal, const ModelScreen& model) {
        EXPECT_EQ(folder.bytes_of("modes.after"), folder.bytes_of("modes.before")) << "the terminal's settings";
        EXPECT_EQ(folder.bytes_of("flags.after"), folder.bytes_of("flags.before")) << "the terminal's modes";
        EXPECT_EQ(terminal.cursor(), "1 " + std::to_string(model.cursor_row) + " " +
                                         std::to_string(std::min(model.cursor_column, model.width - 1)) + "\n")
            << "the cursor is visible where the output ended";
    }
    ScratchFolder folder;
};

TEST_P(RunOnATerminal, ShowsItsMessagesByTheScreenRules) {
    const auto& [run, size] = GetParam();
    if (run.input) folder.put("notes.txt", run.input);
    Terminal terminal(folder.path().string(), size.columns, size.rows);
    ASSERT_TRUE(terminal.run(shell_quote(KORVELIN_BINARY) + run.arguments));
    EXPECT_EQ(folder.bytes_of("status"), run.status);
    if (run.reason_before_folder) {
        EXPECT_EQ(folder.bytes_of("reason"), run.reason_before_folder + folder.dos_name() + run.reason_after_folder);
    }
    const auto [width, rows] = display_size(size.columns, size.rows);
    const ModelScreen model = model_screen(width, rows, run.items());
    expect_pane(terminal.pane(), model, size.columns, size.rows);
    expect_terminal_given_back(terminal, model);
}

INSTANTIATE_TEST_SUITE_P(RunsAndSizes, RunOnATerminal,
                         ::testing::Combine(::testing::ValuesIn(terminal_runs),
                                            ::testing::Values(Size{80, 25}, Size{40, 25}, Size{80, 43}, Size{80, 50},
                                                              Size{80, 10}, Size{60, 25}, Size{30, 10}, Size{120, 60})),
                         [](const auto& info) {
                             const TerminalRun& run = std::get<0>(info.param);
                             const Size& size = std::get<1>(info.param);
                             return std::string(run.name) + "_" + std::to_string(size.columns) + "x" +
                                    std::to_string(size.rows);
                         });

// Standard output into a file with the terminal present: the file holds the plain texts, and the
// terminal, which is still the display, was cleared.
TEST(RedirectedOnATerminal, TheFileGetsThePlainTextsAndTheTerminalIsCleared) {
    if (!has_tmux()) GTEST_SKIP() << "tmux is not installed";
    for (const Size size : {Size{80, 25}, Size{40, 25}}) {
        SCOPED_TRACE(size.columns);
        ScratchFolder folder;
        folder.put("notes.txt", "Hello, World\r\n");
        Terminal terminal(folder.path().string(), size.columns, size.rows);
        ASSERT_TRUE(terminal.run(shell_quote(KORVELIN_BINARY) + " notes.txt > out.txt"));
        EXPECT_EQ(folder.bytes_of("status"), "0\n");
        std::string expected;
        for (const Item& item : successful_run()) {
            const bool alone = !item.first_letter.empty() && item.rest.size() > static_cast<std::size_t>(size.columns - 1);
            expected += std::string(item.first_letter) + (alone ? "\r\n" : "") + std::string(item.rest) + "\r\n";
        }
        EXPECT_EQ(folder.bytes_of("out.txt"), expected);
        EXPECT_EQ(folder.bytes_of("out.txt")->find('\x1b'), std::string::npos);
        const ModelScreen blank = model_screen(size.columns, size.rows, {});
        expect_pane(terminal.pane(), blank, size.columns, size.rows);
        EXPECT_EQ(terminal.cursor(), "1 0 0\n");
    }
}

// Waits for the condition with a generous deadline; whether it held is the answer.
template <class Condition>
bool wait_until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A break in the middle of the run: "*Break*" and the key prompt come at the screen's cursor, and
// after the key the cursor is visible behind them.
TEST(BreakOnATerminal, TheBreakAndItsPromptFollowTheTextAndTheCursorEndsBehindThem) {
    if (!has_tmux()) GTEST_SKIP() << "tmux is not installed";
    ScratchFolder folder;
    const std::string line = "Sphinx of black quartz, judge my vow; the quick brown fox jumps over a dog.\r\n";
    std::string text;
    for (int i = 0; i < 500000; ++i) text += line;  // long enough to be caught in the middle
    folder.put("big.txt", text);
    Terminal terminal(folder.path().string(), 80, 25);
    ASSERT_TRUE(terminal.start("sh -c " + shell_quote("echo $$ > pid && exec " + shell_quote(KORVELIN_BINARY) + " big.txt")));
    // Once "TMP" has its first block the loop is running; then the break comes.
    ASSERT_TRUE(wait_until([&] {
        std::error_code missing;
        return std::filesystem::file_size(folder.path() / "TMP", missing) > 0 && !missing;
    }));
    const std::string pid = folder.bytes_of("pid").value_or("");
    ASSERT_GT(std::stoi(pid), 0);
    ASSERT_EQ(kill(std::stoi(pid), SIGINT), 0);
    // The key only once the program waits for one (its main thread in poll, while the keyboard's
    // thread reads the terminal): a key typed before the prompt empties the type-ahead would be lost.
    const std::string syscall = "/proc/" + pid.substr(0, pid.find('\n')) + "/syscall";
    ASSERT_TRUE(wait_until([&] {
        return terminal.pane_text().find("Hit any key") != std::string::npos &&
               output_of("cat " + syscall + " 2>/dev/null").starts_with("7 ");
    }));
    terminal.send_keys("x");
    ASSERT_TRUE(terminal.finished());
    EXPECT_EQ(folder.bytes_of("status"), "1\n");

    ModelScreen model = model_screen(80, 25, {banner_1, banner_2, banner_3, empty_line, progress});
    const auto pane = terminal.pane();
    ASSERT_GE(pane.size(), 25u) << terminal.pane_text();
    for (int r = 0; r < 5; ++r) {
        std::string shown;
        std::string wanted;
        for (int c = 0; c < 80; ++c) {
            shown += c < static_cast<int>(pane[r].size()) ? pane[r][c].character : " ";
            wanted += model.cells[r][c].character;
        }
        EXPECT_EQ(shown, wanted) << "row " << r + 1;
    }
    const auto starts = [&](int r, std::string_view words) {
        std::string shown;
        for (std::size_t c = 0; c < words.size() && c < pane[r].size(); ++c) shown += pane[r][c].character;
        return shown == words;
    };
    EXPECT_TRUE(starts(5, "*Break*")) << terminal.pane_text();
    EXPECT_TRUE(starts(6, "Hit any key to return to system")) << terminal.pane_text();
    // Standard error on the terminal too: the line that says why comes last, after the terminal
    // was given back, where the cursor stood.
    EXPECT_TRUE(starts(7, "korvelin: Break")) << terminal.pane_text();
    EXPECT_EQ(terminal.cursor(), "1 8 0\n");
    EXPECT_EQ(folder.bytes_of("modes.after"), folder.bytes_of("modes.before"));
}

}  // namespace
}  // namespace korvelin::testing
