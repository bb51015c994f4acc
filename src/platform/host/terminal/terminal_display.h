// The host's display: text-mode cells kept in memory and mirrored to the controlling terminal.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/host/system/unique_fd.h"
#include "platform/host/terminal/terminal_access.h"
#include "platform/host/terminal/terminal_kind.h"

namespace korvelin::platform::host {

// What leaves a terminal usable after the display has drawn on it: attributes reset, cursor shown.
inline constexpr std::string_view terminal_release = "\x1b[0m\x1b[?25h";

// Writes terminal_release to the terminal that the display has drawn on, if it has drawn on one.
// Safe in a signal handler: one write of bytes fixed at compile time, no allocation, no lock.
void leave_terminal_usable() noexcept;

// The display is standard output when that is a terminal, otherwise the controlling terminal
// when it can be opened and the run may use it, otherwise an 80 x 25 screen held only in memory.
// It is chosen at its first use, so that a run that never asks for it opens nothing.
//
// A terminal of exactly 40 or 80 columns by 25, 43 or 50 rows is reported as the text mode of
// that size. Any other size is reported as it is, which the screen service takes for an
// unsupported layout; setting a text mode then uses the top-left 80 x 25 of the terminal, or 40
// columns when it is narrower than 80 (its own width below 40), and its own row count when it has
// fewer than 25 rows. The adapter is a VGA, so every supported row count is available.
//
// Every change stays in memory until show(), which brings the terminal up to date with one write:
// the cells that differ from what it shows (each as its glyph in UTF-8, in the attribute's colours
// as the terminal can be told them, or only bright and blinking without colours), then the cursor's place and
// visibility. Setting a text mode clears the whole terminal, not only the display's part of it.
// The geometry stays as first use found it; a repaint draws the cells again, as far as the
// terminal now shows them, and what is drawn later keeps within that too.
//
// A terminal that cannot place the cursor is a printing terminal (a teletype): the characters
// that the cells receive are written in the order of the screen's rows, with CR LF to go down a
// row, and nothing else; blanking the screen or a row writes nothing.
class TerminalDisplay {
public:
    TerminalDisplay() = default;
    TerminalDisplay(const TerminalDisplay&) = delete;
    TerminalDisplay& operator=(const TerminalDisplay&) = delete;
    // Leaves the terminal usable, if the display drew on it; when function 06h wrote the last text,
    // the cursor goes behind that text, where the output ended.
    ~TerminalDisplay();
    // The terminal as it was found, apart from the text written: plain attributes, the cursor
    // shown where the output ended. Once; the end of the display does it when nothing did before.
    void give_back() noexcept;

    // Whether standard output is a terminal, whether the run may use the controlling terminal
    // and what a terminal can show, as the owner found them once; without them the display asks
    // about standard output at its first use.
    void know_terminal(bool standard_output_terminal, TerminalAccess access, TerminalKind kind) {
        standard_output_terminal_ = standard_output_terminal;
        access_ = access;
        kind_ = kind;
    }
    // Shows the display on this terminal of that kind from now on (the caller keeps the
    // descriptor open); a negative descriptor keeps it only in memory, 80 x 25.
    void use_terminal(int fd, TerminalKind kind);

    [[nodiscard]] DisplayState state();
    void set_mode(std::uint8_t mode);
    void set_cursor_shape(std::uint16_t shape);
    void set_cursor_position(std::uint8_t row, std::uint8_t column);
    void select_page(std::uint8_t page);
    void scroll_up(std::uint8_t lines, std::uint8_t attribute, Window window);
    void write_character(std::uint8_t character, std::uint8_t attribute, std::uint16_t count);
    [[nodiscard]] std::span<Cell> memory();
    void show();

    // Writes the whole display anew from its cells on a terminal cleared first, as after another
    // program drew on it or it was resized: cut to the terminal's size now, and again when that
    // changed while it was written. Before the display first drew, only the size is taken, for
    // the first drawing; nothing on a teletype, which cannot go back.
    void redraw();
    // Function 06h's output when standard output is the display's terminal and the display is
    // in use: the character goes through the display as the BIOS teletype writes it (carriage
    // return, line feed with scrolling, backspace, the bell ignored, others at the cursor in the
    // cell's attribute), so that the cells stay what the terminal shows.
    [[nodiscard]] bool shows_standard_output();
    void teletype(std::uint8_t character);

private:
    enum class Showing : std::uint8_t { operation,
                                        teletype,
                                        redraw };
    void bring_up_to_date(Showing showing);
    void bring_printing_terminal_up_to_date();
    void move_head_to(int row, int column);
    void move_head_to_a_fresh_line();
    // What the terminal shows of the display now: it may have become smaller than the display.
    [[nodiscard]] int visible_rows() const { return std::max(1, std::min(rows_, terminal_rows_)); }
    [[nodiscard]] int visible_columns() const { return std::max(1, std::min(columns_, terminal_columns_)); }
    [[nodiscard]] bool is_printing_terminal() const { return fd_ >= 0 && !kind_.places_cursor; }
    void choose_terminal();
    // The terminal's size now, kept for what is drawn from then on; false when it cannot be told.
    bool take_terminal_size();
    void resize(int columns, int rows);
    void put_cursor_state(std::string& out);
    [[nodiscard]] std::size_t index(int row, int column) const {
        return static_cast<std::size_t>(row) * columns_ + static_cast<std::size_t>(column);
    }

    bool chosen_ = false;
    std::optional<bool> standard_output_terminal_;
    TerminalAccess access_ = TerminalAccess::ours;
    TerminalKind kind_;
    UniqueFd owned_;  // the controlling terminal, when the display opened it
    int fd_ = -1;     // the terminal shown on; -1 for a display only in memory
    int terminal_columns_ = 80;
    int terminal_rows_ = 25;
    bool clear_terminal_ = false;  // the next drawing clears the whole terminal first

    std::uint8_t mode_ = video::text_80_columns;
    int columns_ = 80;
    int rows_ = 25;
    std::uint8_t page_ = 0;
    int cursor_row_ = 0;
    int cursor_column_ = 0;
    std::uint16_t shape_ = 0x0607;
    std::vector<Cell> cells_;

    // What the terminal shows: valid once the whole region has been drawn.
    std::vector<Cell> shown_;
    bool shown_valid_ = false;
    std::optional<std::pair<int, int>> shown_cursor_;
    std::optional<bool> shown_cursor_visible_;
    bool drew_ = false;
    // Where the teletype's last text ended, until a screen operation writes text again.
    std::optional<std::pair<int, int>> teletype_end_;
    // On a printing terminal: the cell that its next character lands in; row -1 is above the
    // display, so that its first row starts with a line end.
    int head_row_ = 0;
    int head_column_ = 0;
    std::string out_;
};

}  // namespace korvelin::platform::host
