#include "platform/host/terminal/terminal_display.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "platform/host/system/host_calls.h"
#include "platform/host/terminal/cp437_glyphs.h"
#include "platform/host/terminal/pc_colours.h"
#include "platform/text_cells.h"
#include "platform/text_codes.h"

namespace korvelin::platform::host {

namespace {

// The terminal that a display has drawn on, for leave_terminal_usable; -1 before any drawing.
std::atomic<int> drawn_terminal{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// The PC colour numbers 0 to 7 (black, blue, green, cyan, red, magenta, brown, light grey) in the
// order of the ANSI palette (black, red, green, yellow, blue, magenta, cyan, white).
constexpr std::array<char, 8> ansi_colour{'0', '4', '2', '6', '1', '5', '3', '7'};

void put_number(std::string& out, int n) {
    char digits[4];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && count < 4);
    while (count > 0) out += digits[--count];
}

// One colour of the PC in the terminal's terms: an ANSI number (base 30 for a foreground, 40 for
// a background, the bright foregrounds 8 to 15 as the ANSI bright colours from 90), the nearest
// palette entry, or the colour itself.
void put_colour(std::string& out, int colour, bool foreground, ColourDepth depth) {
    if (depth == ColourDepth::ansi) {
        const bool bright = colour >= video::first_bright_colour;
        out += foreground ? (bright ? '9' : '3') : '4';
        out += ansi_colour[colour % video::first_bright_colour];
        return;
    }
    out += foreground ? "38;" : "48;";
    if (depth == ColourDepth::palette_256) {
        out += "5;";
        put_number(out, pc_colours_in_256[colour]);
        return;
    }
    const Rgb rgb = pc_colours[colour];
    out += "2;";
    put_number(out, rgb.red);
    out += ';';
    put_number(out, rgb.green);
    out += ';';
    put_number(out, rgb.blue);
}

// One SGR sequence for a whole attribute: the foreground in bits 0 to 3, the background in the
// bits from 4 to 6, and bit 7 blinks. Without colours a bright foreground is bold, so that a
// two-tone text keeps its two tones.
void put_attribute(std::string& out, std::uint8_t attribute, ColourDepth depth) {
    const int foreground = attribute & video::foreground_mask;
    const bool blinks = (attribute & video::blink_bit) != 0;
    if (depth == ColourDepth::none) {
        out += "\x1b[0";
        if (foreground >= video::first_bright_colour) out += ";1";
        if (blinks) out += ";5";
        out += 'm';
        return;
    }
    out += "\x1b[0;";
    put_colour(out, foreground, true, depth);
    out += ';';
    put_colour(out, (attribute >> video::background_shift) & video::background_mask, false, depth);
    if (blinks) out += ";5";
    out += 'm';
}

void put_cursor_at(std::string& out, int row, int column) {
    out += "\x1b[";
    put_number(out, row + 1);
    out += ';';
    put_number(out, column + 1);
    out += 'H';
}

}  // namespace

void leave_terminal_usable() noexcept {
    const int fd = drawn_terminal.load();
    if (fd >= 0) write_fully(fd, terminal_release.data(), terminal_release.size());
}

TerminalDisplay::~TerminalDisplay() { give_back(); }

void TerminalDisplay::give_back() noexcept {
    if (drew_ && fd_ >= 0 && kind_.places_cursor) {
        out_.clear();
        if (teletype_end_) put_cursor_at(out_, teletype_end_->first, teletype_end_->second);
        out_ += terminal_release;
        write_fully(fd_, out_.data(), out_.size());
        int expected = fd_;
        (void)drawn_terminal.compare_exchange_strong(expected, -1);
        drew_ = false;
    }
}

void TerminalDisplay::use_terminal(int fd, TerminalKind kind) {
    chosen_ = true;
    owned_.reset();
    fd_ = fd;
    kind_ = kind;
    const auto size = fd >= 0 ? terminal_size(fd) : std::nullopt;
    terminal_columns_ = size ? size->columns : 80;
    terminal_rows_ = size ? size->rows : 25;
    resize(std::min(terminal_columns_, 255), std::min(terminal_rows_, 255));
    mode_ = columns_ == 40 ? video::text_40_columns : video::text_80_columns;
}

void TerminalDisplay::choose_terminal() {
    if (chosen_) return;
    const bool on_standard_output = standard_output_terminal_ ? *standard_output_terminal_ : is_terminal(1);
    if (on_standard_output) {
        use_terminal(1, kind_);
        return;
    }
    // A terminal that another program owns is left alone: the display stays in memory.
    auto opened = access_ == TerminalAccess::left_alone ? Sys<UniqueFd>(std::unexpected(0)) : open_controlling_terminal(TerminalUse::writing);
    if (!opened) {
        use_terminal(-1, kind_);
        return;
    }
    const int fd = opened->get();
    use_terminal(fd, kind_);
    owned_ = std::move(*opened);
}

void TerminalDisplay::resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    cells_.assign(static_cast<std::size_t>(columns) * rows, Cell{});
    // What the terminal shows is kept from the first drawing on: a display only in memory needs none.
    shown_.clear();
    shown_valid_ = false;
    cursor_row_ = 0;
    cursor_column_ = 0;
    // A printing terminal shows the blank display already: blanking writes nothing on it.
    if (is_printing_terminal()) {
        shown_ = cells_;
        shown_valid_ = true;
    }
}

DisplayState TerminalDisplay::state() {
    choose_terminal();
    DisplayState s;
    s.mode = mode_;
    s.columns = static_cast<std::uint8_t>(columns_);
    s.page = page_;
    s.cursor_row = static_cast<std::uint8_t>(cursor_row_);
    s.cursor_column = static_cast<std::uint8_t>(cursor_column_);
    s.cursor_shape = shape_;
    s.rows = static_cast<std::uint8_t>(rows_);
    s.adapter = Adapter::vga;
    return s;
}

void TerminalDisplay::set_mode(std::uint8_t mode) {
    choose_terminal();
    const int wanted = mode <= 1 ? 40 : 80;
    int columns = wanted;
    if (terminal_columns_ < wanted) columns = terminal_columns_ >= 40 ? 40 : terminal_columns_;
    // A text mode has 25 rows; a shorter terminal keeps its own.
    resize(columns, std::min(terminal_rows_, 25));
    mode_ = mode;
    shape_ = 0x0607;
    // A mode switch clears the whole display, which is the whole terminal, not only its part.
    clear_terminal_ = true;
    if (is_printing_terminal()) move_head_to_a_fresh_line();
}

void TerminalDisplay::set_cursor_shape(std::uint16_t shape) {
    choose_terminal();
    shape_ = shape;
}

void TerminalDisplay::set_cursor_position(std::uint8_t row, std::uint8_t column) {
    choose_terminal();
    cursor_row_ = std::min<int>(row, rows_ - 1);
    cursor_column_ = std::min<int>(column, columns_ - 1);
}

void TerminalDisplay::select_page(std::uint8_t page) {
    choose_terminal();
    page_ = page;
}

void TerminalDisplay::scroll_up(std::uint8_t lines, std::uint8_t attribute, Window window) {
    choose_terminal();
    scroll_cells_up(TextCells{cells_, rows_, columns_}, lines, attribute, window);
    if (!is_printing_terminal()) return;
    // The paper moves with the text: what it shows is scrolled alike, and the head with it. The
    // blanked rows are blank on it already; a blanked viewport is a clear, which writes nothing
    // and starts the next text on a fresh line.
    scroll_cells_up(TextCells{shown_, rows_, columns_}, lines, attribute, window);
    if (lines == 0) {
        move_head_to_a_fresh_line();
    } else if (head_row_ >= window.top && head_row_ <= window.bottom) {
        head_row_ = std::max(head_row_ - static_cast<int>(lines), static_cast<int>(window.top) - 1);
    }
}

void TerminalDisplay::write_character(std::uint8_t character, std::uint8_t attribute, std::uint16_t count) {
    choose_terminal();
    const std::size_t at = index(cursor_row_, cursor_column_);
    const std::size_t end = std::min(cells_.size(), at + count);
    for (std::size_t i = at; i < end; ++i) cells_[i] = Cell{character, attribute};
    // Blanking writes nothing on a printing terminal.
    if (is_printing_terminal() && character == ' ') {
        for (std::size_t i = at; i < end; ++i) shown_[i] = cells_[i];
    }
}

void TerminalDisplay::move_head_to_a_fresh_line() {
    head_row_ = head_row_ == 0 && head_column_ == 0 ? 0 : -1;
    head_column_ = 0;
}

std::span<Cell> TerminalDisplay::memory() {
    choose_terminal();
    return cells_;
}

void TerminalDisplay::put_cursor_state(std::string& out) {
    const bool visible = (shape_ & video::cursor_off_bit) == 0;
    // Within what the terminal shows now.
    const std::pair<int, int> at{std::min(cursor_row_, visible_rows() - 1), std::min(cursor_column_, visible_columns() - 1)};
    if (!out.empty() || shown_cursor_ != at) {
        put_cursor_at(out, at.first, at.second);
        shown_cursor_ = at;
    }
    if (shown_cursor_visible_ != visible) {
        out += visible ? "\x1b[?25h" : "\x1b[?25l";
        shown_cursor_visible_ = visible;
    }
}

void TerminalDisplay::show() { bring_up_to_date(Showing::operation); }

void TerminalDisplay::bring_up_to_date(Showing showing) {
    choose_terminal();
    if (fd_ < 0) return;
    if (is_printing_terminal()) {
        bring_printing_terminal_up_to_date();
        return;
    }
    if (shown_.size() != cells_.size()) {
        shown_.assign(cells_.size(), Cell{});
        shown_valid_ = false;
    }
    out_.clear();
    if (clear_terminal_) {
        out_ += "\x1b[0m\x1b[H\x1b[2J";
        clear_terminal_ = false;
        shown_valid_ = false;
    }
    int attribute = -1;
    int at_row = -1;
    int at_column = -1;
    const int rows = visible_rows();
    const int columns = visible_columns();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const std::size_t i = index(r, c);
            const Cell cell = cells_[i];
            if (shown_valid_ && shown_[i] == cell) continue;
            if (r != at_row || c != at_column) put_cursor_at(out_, r, c);
            if (cell.attribute != attribute) {
                put_attribute(out_, cell.attribute, kind_.colours);
                attribute = cell.attribute;
            }
            out_ += glyph_utf8(cell.character);
            shown_[i] = cell;
            at_row = r;
            at_column = c + 1;
            // At the terminal's last column the cursor waits to wrap: its place is no longer known.
            if (at_column >= terminal_columns_) at_row = -1;
        }
    }
    shown_valid_ = true;
    if (showing == Showing::operation && attribute != -1) teletype_end_.reset();
    // Whatever else reaches the terminal between two operations finds plain attributes.
    if (attribute != -1) out_ += "\x1b[0m";
    put_cursor_state(out_);
    if (out_.empty()) return;
    if (!drew_) {
        drew_ = true;
        drawn_terminal.store(fd_);
    }
    write_fully(fd_, out_.data(), out_.size());
}

void TerminalDisplay::redraw() {
    if (fd_ < 0 || is_printing_terminal()) return;
    // The size that the terminal has now, also before the first drawing, which then keeps to it.
    if (!take_terminal_size() || !drew_) return;
    // A resize that comes while the picture is made and written asks for another, cut to the new
    // size; a few rounds at most, since the resize's own signal asks for one more as well.
    for (int round = 0; round < 4; ++round) {
        clear_terminal_ = true;
        shown_valid_ = false;
        shown_cursor_.reset();
        shown_cursor_visible_.reset();
        bring_up_to_date(Showing::redraw);
        const std::pair painted{terminal_columns_, terminal_rows_};
        if (!take_terminal_size() || std::pair{terminal_columns_, terminal_rows_} == painted) return;
    }
}

bool TerminalDisplay::take_terminal_size() {
    const auto size = terminal_size(fd_);
    if (!size) return false;
    terminal_columns_ = size->columns;
    terminal_rows_ = size->rows;
    return true;
}

bool TerminalDisplay::shows_standard_output() { return chosen_ && fd_ == 1 && shown_valid_; }

void TerminalDisplay::teletype(std::uint8_t character) {
    if (is_printing_terminal()) {
        bring_printing_terminal_up_to_date();
        out_.clear();
        move_head_to(cursor_row_, cursor_column_);
    }
    teletype_character(TextCells{cells_, rows_, columns_}, cursor_row_, cursor_column_, character);
    teletype_end_ = std::pair{cursor_row_, cursor_column_};
    if (!is_printing_terminal()) {
        bring_up_to_date(Showing::teletype);
        return;
    }
    // The character itself goes to the paper, as the function writes it; the bell rings nothing.
    if (character >= text::first_printable || character == text::carriage_return || character == text::line_feed ||
        character == text::backspace) {
        out_ += character >= text::first_printable ? glyph_utf8(character) : std::string_view(reinterpret_cast<const char*>(&character), 1);
    }
    shown_ = cells_;
    head_row_ = cursor_row_;
    head_column_ = cursor_column_;
    write_fully(fd_, out_.data(), out_.size());
}

void TerminalDisplay::move_head_to(int row, int column) {
    if (row < head_row_) return;  // the paper does not go back
    if (row > head_row_) {
        for (int r = head_row_; r < row; ++r) out_ += "\r\n";
        head_row_ = row;
        head_column_ = 0;
    }
    if (column < head_column_) {
        out_ += '\r';
        head_column_ = 0;
    }
    for (; head_column_ < column; ++head_column_) {
        const std::size_t i = index(row, head_column_);
        out_ += glyph_utf8(cells_[i].character);
        shown_[i] = cells_[i];
    }
}

void TerminalDisplay::bring_printing_terminal_up_to_date() {
    if (shown_.size() != cells_.size()) shown_ = cells_;
    shown_valid_ = true;
    out_.clear();
    // Rows above the head are behind it on the paper: what changed there cannot be shown.
    const int first_row = std::max(head_row_, 0);
    for (std::size_t i = 0; i < index(first_row, 0) && i < cells_.size(); ++i) shown_[i] = cells_[i];
    for (int r = first_row; r < rows_; ++r) {
        for (int c = 0; c < columns_; ++c) {
            const std::size_t i = index(r, c);
            if (cells_[i].character == shown_[i].character) continue;
            move_head_to(r, c);
            out_ += glyph_utf8(cells_[i].character);
            shown_[i] = cells_[i];
            head_column_ = c + 1;
        }
    }
    // The cursor placed on a later row, as at the end of the run, is reached with line ends.
    if (cursor_row_ > head_row_) move_head_to(cursor_row_, 0);
    if (out_.empty()) return;
    drew_ = true;
    write_fully(fd_, out_.data(), out_.size());
}

}  // namespace korvelin::platform::host
