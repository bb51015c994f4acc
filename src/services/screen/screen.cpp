#include "services/screen/screen.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/current.h"
#include "services/files/writer.h"
#include "services/screen/cp437.h"
#include "services/screen/printer_echo.h"

namespace korvelin::screen {

namespace {

using frame::Failure;
using frame::ServiceCall;
using platform::dos;

constexpr int screen_width = 80;

struct ScreenState {
    bool used = false;
    bool console = true;  // standard output is the console: the screen shows what is printed
    std::int16_t foreground = 7;
    std::int16_t background = 0;
    std::int16_t border = 0;
    int column = 1;                // the cursor column on the screen, 1 to width + 1 (pending wrap)
    std::uint8_t output_column = 1;  // the standard-output column, one byte wide
    std::string pending;           // the terminal sequences of the screen operation under way
};

ScreenState state;

// The PC colour numbers in the order of the terminal's palette.
constexpr std::array<int, 8> terminal_colour{0, 4, 2, 6, 1, 5, 3, 7};

std::uint8_t attribute() {
    const int fg = state.foreground;
    return static_cast<std::uint8_t>((fg & 0x0F) | ((state.background & 0x07) << 4) | (fg >= 16 ? 0x80 : 0));
}

std::string sgr_for(std::uint8_t attr) {
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    std::string s = "\x1b[0;";
    s += std::to_string((fg >= 8 ? 90 : 30) + terminal_colour[fg & 7]);
    s += ';';
    s += std::to_string(40 + terminal_colour[bg]);
    if (attr & 0x80) s += ";5";
    s += 'm';
    return s;
}

// One write per screen operation: everything the operation shows goes out at once.
void flush_terminal() {
    if (state.pending.empty()) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(state.pending.data());
    (void)dos().write(platform::standard_output, std::span(bytes, state.pending.size()));
    state.pending.clear();
}

void first_use() {
    if (state.used) return;
    state.used = true;
    const auto info = dos().device_information(platform::standard_output);
    const std::uint16_t console_bits = platform::device_info::console_input | platform::device_info::console_output;
    state.console = info && (*info & platform::device_info::character_device) && (*info & console_bits);
}

void write_standard_output_byte(std::uint8_t byte) {
    (void)dos().write(platform::standard_output, std::span(&byte, 1));
}

void line_end() {
    if (state.console) {
        state.pending += "\r\n";
        state.column = 1;
        echo_to_printer(0x0D);
        echo_to_printer(0x0A);
    } else {
        write_standard_output_byte(0x0D);
        write_standard_output_byte(0x0A);
        state.output_column = 1;
    }
}

void put_printable(std::uint8_t byte) {
    if (state.console) {
        if (state.column == screen_width + 1) line_end();
        state.pending += glyph_utf8(byte);
        ++state.column;
        echo_to_printer(byte);
    } else {
        write_standard_output_byte(byte);
        ++state.output_column;
    }
}

void print(std::string_view text, bool with_line_end) {
    first_use();
    if (files::channel_selected()) {
        files::print_to_selected_channel(text, with_line_end);
        return;
    }
    // A string that does not fit in the rest of the row starts on a fresh one.
    const int column = state.console ? state.column : state.output_column;
    if (column != 1 && (text.size() >= 256 || static_cast<int>(text.size()) > screen_width - (column - 1))) {
        line_end();
    }
    if (state.console) state.pending += sgr_for(attribute());
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte == 0x0D || byte == 0x0A) {
            line_end();
        } else {
            put_printable(byte);
        }
    }
    if (with_line_end) line_end();
    flush_terminal();
}

}  // namespace

void clear_screen(const frame::Site& site) {
    const ServiceCall call(site);
    first_use();
    if (state.console) {
        // The whole screen in the current colours, the cursor home and hidden for the run.
        state.pending += sgr_for(attribute());
        state.pending += "\x1b[2J\x1b[H\x1b[?25l";
        flush_terminal();
    }
    state.column = 1;
}

void set_colours(std::optional<std::int16_t> foreground, std::optional<std::int16_t> background,
                 std::optional<std::int16_t> border, const frame::Site& site) {
    const ServiceCall call(site);
    first_use();
    const auto out_of_range = [](std::optional<std::int16_t> v, int top) { return v && (*v < 0 || *v > top); };
    if (out_of_range(foreground, 31) || out_of_range(background, 15) || out_of_range(border, 15)) {
        frame::raise_run_error(Failure::illegal_function_call);
    }
    if (foreground) state.foreground = *foreground;
    if (background) state.background = *background;
    if (border) state.border = *border;
}

void print_without_line_end(std::string_view text, const frame::Site& site) {
    const ServiceCall call(site);
    print(text, false);
}

void print_with_line_end(std::string_view text, const frame::Site& site) {
    const ServiceCall call(site);
    print(text, true);
}

void start_of_run() { state = ScreenState{}; }

void end_of_run() {
    if (state.console) {
        // The terminal as it was found, apart from the text written: plain attributes, cursor shown.
        state.pending += "\x1b[0m\x1b[?25h";
        flush_terminal();
    }
    state.foreground = 7;
    state.background = 0;
    state.border = 0;
}

bool screen_used() { return state.used; }

}  // namespace korvelin::screen
