#include "services/screen/screen.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/current.h"
#include "platform/text_codes.h"
#include "services/frame/keyboard_requests.h"
#include "services/frame/redirection.h"
#include "services/screen/printer_echo.h"

namespace korvelin::screen {

namespace {

using frame::Failure;
using frame::ServiceCall;
using platform::Adapter;
using platform::Cell;
using platform::DisplayState;
using platform::dos;
using platform::Window;
namespace video = platform::video;

// The colour values that set_colours takes: a foreground of 16 to 31 is 0 to 15 blinking.
constexpr int highest_foreground = 2 * video::colour_count - 1;
constexpr int highest_background = video::colour_count - 1;
constexpr int highest_border = video::colour_count - 1;

struct Colours {
    std::int16_t foreground = video::light_grey;
    std::int16_t background = video::black;
    std::int16_t border = video::black;
};

// Rows and columns count from 1 here; the video BIOS counts from 0.
struct ScreenState {
    DisplayState found;               // the display as the start of the run found it
    int width = video::wide_columns;  // W
    int rows = video::text_rows;      // N: rows 1 to N-1 are the viewport, row N is reserved
    Adapter adapter = Adapter::vga;
    int row = 1;
    int column = 1;  // W + 1: the row is full and the next printable byte wraps
    Colours colours;
    std::uint8_t attribute = video::plain_attribute;
    std::uint8_t output_column = 1;  // the standard-output column, one byte wide
    bool used = false;
    bool scroll_at_first_use = false;  // the cursor was found on row N
};

ScreenState state;

// A background of 8 to 15 keeps only its dark half: the attribute's top bit is the foreground's blink.
std::uint8_t attribute_of(const Colours& colours) {
    const int foreground = colours.foreground;
    return static_cast<std::uint8_t>((foreground & video::foreground_mask) |
                                     ((colours.background & video::background_mask) << video::background_shift) |
                                     (foreground >= video::colour_count ? video::blink_bit : 0));
}

int last_viewport_row() { return std::max(state.rows - 1, 1); }

Window viewport() {
    return Window{0, 0, static_cast<std::uint8_t>(last_viewport_row() - 1), static_cast<std::uint8_t>(state.width - 1)};
}

// Modes 0 to 3 are the colour text modes, 40 and 80 columns wide.
bool text_mode(std::uint8_t mode) { return mode <= video::text_80_columns || mode == video::monochrome_text; }

bool supported_layout(const DisplayState& display) {
    if (!text_mode(display.mode)) return false;
    if (display.adapter == Adapter::monochrome) {
        return display.columns == video::wide_columns && display.rows == video::text_rows;
    }
    if (display.columns != video::narrow_columns && display.columns != video::wide_columns) return false;
    switch (display.rows) {
        case video::text_rows: return true;
        case video::ega_rows: return display.adapter == Adapter::ega || display.adapter == Adapter::vga;
        case video::vga_rows: return display.adapter == Adapter::vga;
        default: return false;
    }
}

bool has_text_palette(Adapter adapter) { return adapter == Adapter::ega || adapter == Adapter::vga; }

// The display's cursor where the service's is; at the last column while a wrap is pending.
void move_display_cursor() {
    const int column = std::min(state.column, state.width);
    dos().set_cursor_position(static_cast<std::uint8_t>(state.row - 1), static_cast<std::uint8_t>(column - 1));
}

// The display's cursor follows the service's, and is hidden for the run whenever it is placed.
void place_display_cursor() {
    move_display_cursor();
    dos().set_cursor_shape(platform::video::hidden_cursor);
}

void first_use() {
    if (state.used) return;
    state.used = true;
    frame::note_screen_in_use(true);
    if (!supported_layout(state.found)) {
        // Setting the text mode clears the display; the screen then has that mode's geometry.
        const bool monochrome = state.adapter == Adapter::monochrome;
        dos().set_display_mode(monochrome ? platform::video::monochrome_text : platform::video::text_80_columns);
        const DisplayState now = dos().display_state();
        state.width = now.columns;
        state.rows = now.rows;
        state.row = 1;
        state.column = 1;
        state.scroll_at_first_use = false;
    }
    if (state.scroll_at_first_use) dos().scroll_up(1, state.attribute, viewport());
    if (has_text_palette(state.adapter)) dos().load_text_palette(static_cast<std::uint8_t>(state.colours.border));
}

void write_standard_output(std::string_view text) {
    // Each byte by itself, and what becomes of it is not looked at: a lost byte is lost.
    dos().write_standard_output_bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void screen_line_end() {
    state.column = 1;
    if (state.row >= last_viewport_row()) {
        dos().scroll_up(1, state.attribute, viewport());
    } else {
        ++state.row;
    }
}

// Where the screen's text goes: onto the display, or to a standard output that is not the console.
enum class Output : std::uint8_t { console,
                                   standard_output };

Output output() { return frame::standard_output_redirected() ? Output::standard_output : Output::console; }

void line_end(Output to) {
    if (to == Output::console) {
        screen_line_end();
        for (const char c : platform::text::line_end) echo_to_printer(static_cast<std::uint8_t>(c));
    } else {
        write_standard_output(platform::text::line_end);
        state.output_column = 1;
    }
}

// Every byte is shown as its glyph, those below 20h included: none of them moves the cursor.
void show_byte(std::uint8_t byte, std::span<Cell> memory) {
    if (state.column == state.width + 1) screen_line_end();
    memory[static_cast<std::size_t>(state.row - 1) * state.width + (state.column - 1)] = Cell{byte, state.attribute};
    ++state.column;
    echo_to_printer(byte);
}

bool holds_control_bytes(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<std::uint8_t>(c) < platform::text::first_printable; });
}

void show_on_screen(std::string_view text) {
    const std::span<Cell> memory = dos().video_memory();
    const auto length = static_cast<int>(text.size());
    if (!frame::printer_echo() && !holds_control_bytes(text) && state.column - 1 + length <= state.width) {
        // The whole string fits on the row: one pass with the current attribute.
        Cell* cell = memory.data() + static_cast<std::size_t>(state.row - 1) * state.width + (state.column - 1);
        for (const char c : text) *cell++ = Cell{static_cast<std::uint8_t>(c), state.attribute};
        state.column += length;
        return;
    }
    for (const char c : text) show_byte(static_cast<std::uint8_t>(c), memory);
}

void finish_on_display() {
    place_display_cursor();
    dos().show_display();
}

void print(std::string_view text, frame::LineEnd line_end) {
    first_use();
    if (frame::channel_selected()) {
        frame::print_to_channel(text, line_end);
        return;
    }
    show_text(text, line_end);
}

}  // namespace

void show_text(std::string_view text, frame::LineEnd with) {
    const Output to = output();
    // A string that does not fit in the rest of the row starts on a fresh one. The screen is at
    // most 80 columns wide once in use (a supported layout, or the text mode that its first use
    // sets), so the rest of a row is never 256 bytes, not even after the one-byte standard-output
    // column has wrapped to 0: a string of 256 bytes or more never fits.
    const int column = to == Output::console ? state.column : state.output_column;
    if (column != 1 && static_cast<int>(text.size()) > state.width - (column - 1)) line_end(to);
    if (to == Output::console) {
        show_on_screen(text);
    } else {
        write_standard_output(text);
        state.output_column = static_cast<std::uint8_t>(state.output_column + text.size());
    }
    if (with == frame::LineEnd::with) {
        line_end(to);
        frame::drop_selection();
    }
    if (to == Output::console) finish_on_display();
}

void clear_screen(const frame::Site& site) {
    const ServiceCall call(site);
    first_use();
    // The physical screen is cleared even when standard output is not the console.
    if (state.rows >= 2) dos().scroll_up(0, state.attribute, viewport());
    state.row = state.rows;
    state.column = 1;
    place_display_cursor();
    dos().write_character(' ', state.attribute, static_cast<std::uint16_t>(state.width));
    state.row = 1;
    finish_on_display();
}

void set_colours(std::optional<std::int16_t> foreground, std::optional<std::int16_t> background,
                 std::optional<std::int16_t> border, const frame::Site& site) {
    const ServiceCall call(site);
    first_use();
    const auto out_of_range = [](std::optional<std::int16_t> v, int top) { return v && (*v < 0 || *v > top); };
    if (out_of_range(foreground, highest_foreground) || out_of_range(background, highest_background) ||
        out_of_range(border, highest_border)) {
        frame::raise_run_error(Failure::illegal_function_call);
    }
    if (foreground) state.colours.foreground = *foreground;
    if (background) state.colours.background = *background;
    if (border) state.colours.border = *border;
    state.attribute = attribute_of(state.colours);
    // Only the CGA and the monochrome adapter take the border this way; the background's high
    // bit goes with it.
    if (state.adapter == Adapter::cga || state.adapter == Adapter::monochrome) {
        const int intense = state.colours.background >= video::first_bright_colour ? video::bright_background_bit : 0;
        dos().set_border(static_cast<std::uint8_t>(state.colours.border + intense));
    }
}

// The whole way of a print, for what the selected channel's buffer cannot take by itself.
void print_in_call(std::string_view text, frame::LineEnd line_end, const frame::Site& site) {
    const ServiceCall call(site);
    print(text, line_end);
}

void start_of_run() {
    state = ScreenState{};
    frame::note_screen_in_use(false);
    state.found = dos().display_state();
    state.width = state.found.columns;
    state.rows = state.found.rows;
    state.adapter = state.found.adapter;
    state.attribute = attribute_of(state.colours);
    state.row = state.found.cursor_row + 1;
    state.column = std::min(state.found.cursor_column + 1, state.width);
    if (state.row >= state.rows && state.rows >= 2) {
        // The cursor on the reserved row: the viewport makes room for it at the first operation.
        state.row = state.rows - 1;
        state.scroll_at_first_use = true;
    }
}

void restore_display() {
    // The start values again in memory; what is on the screen keeps its colours. A text mode set
    // at first use is kept: setting it again would clear the text that the run has shown.
    state.colours = Colours{};
    state.attribute = attribute_of(state.colours);
    if (has_text_palette(state.adapter)) dos().load_text_palette(static_cast<std::uint8_t>(state.colours.border));
    move_display_cursor();
    dos().select_display_page(state.found.page);
    dos().set_cursor_shape(state.found.cursor_shape);
    dos().show_display();
    state.width = state.found.columns;
    state.rows = state.found.rows;
}

bool screen_used() { return state.used; }

}  // namespace korvelin::screen
