/*
 * Keeps a text screen as one vector of cells, row after row, so that the cell at a given row and
 * column has the index row * columns + column. set_geometry sizes the vector and returns cursor
 * and page to zero, and set_mode goes through it. Scrolling and teletype output are left to the
 * functions of text_cells.h, which are given the cells with the current dimensions.
 */
#include "platform/simulated/display_grid.h"

#include <algorithm>
#include <stdexcept>

#include "platform/text_cells.h"

namespace korvelin::platform::simulated {

void DisplayGrid::set_geometry(std::uint8_t columns, std::uint8_t rows, Adapter adapter) {
    if (columns == 0 || rows == 0) throw std::invalid_argument("a display has at least one row and one column");
    columns_ = columns;
    rows_ = rows;
    adapter_ = adapter;
    mode_ = adapter == Adapter::monochrome ? video::monochrome_text
            : columns == 40                ? video::text_40_columns
                                           : video::text_80_columns;
    // This may move the cells in memory, so a span taken from memory() before must be fetched
    // again. Cursor shape and border stay as they were.
    cells_.assign(static_cast<std::size_t>(columns) * rows, Cell{});
    cursor_row_ = 0;
    cursor_column_ = 0;
    page_ = 0;
}

void DisplayGrid::fill(Cell cell) { std::fill(cells_.begin(), cells_.end(), cell); }

void DisplayGrid::put(std::uint8_t row, std::uint8_t column, Cell cell) {
    if (row >= rows_ || column >= columns_) throw std::invalid_argument("no such cell");
    cells_[static_cast<std::size_t>(row) * columns_ + column] = cell;
}

Cell DisplayGrid::cell(std::uint8_t row, std::uint8_t column) const {
    if (row >= rows_ || column >= columns_) throw std::invalid_argument("no such cell");
    return cells_[static_cast<std::size_t>(row) * columns_ + column];
}

std::string DisplayGrid::row_text(std::uint8_t row) const {
    std::string text;
    for (std::uint8_t c = 0; c < columns_; ++c) text += static_cast<char>(cell(row, c).character);
    return text;
}

DisplayState DisplayGrid::state() const {
    return {mode_, columns_, page_, cursor_row_, cursor_column_, shape_, rows_, adapter_};
}

void DisplayGrid::set_mode(std::uint8_t mode) {
    // Every text mode has 25 rows; 0 and 1 are 40 columns wide, the others 80.
    const std::uint8_t columns = mode <= 1 ? 40 : 80;
    const Adapter adapter = adapter_;
    set_geometry(columns, 25, adapter);
    // Must follow set_geometry, which derives a mode from the width alone: on a colour adapter a
    // request for mode 2 would otherwise be reported as 3.
    mode_ = mode;
    shape_ = 0x0607;
}

void DisplayGrid::set_cursor_position(std::uint8_t row, std::uint8_t column) {
    cursor_row_ = row;
    cursor_column_ = column;
}

void DisplayGrid::scroll_up(std::uint8_t lines, std::uint8_t attribute, Window window) {
    scroll_cells_up(TextCells{cells_, rows_, columns_}, lines, attribute, window);
}

void DisplayGrid::write_character(std::uint8_t character, std::uint8_t attribute, std::uint16_t count) {
    // The run goes on across row ends, stops at the last cell and leaves the cursor alone. On 80 x
    // 25 with the cursor at row 24, column 78, the start is 1998, so a count of 5 writes just
    // cells 1998 and 1999.
    const std::size_t at = static_cast<std::size_t>(cursor_row_) * columns_ + cursor_column_;
    for (std::size_t i = at; i < cells_.size() && i < at + count; ++i) cells_[i] = Cell{character, attribute};
}

void DisplayGrid::teletype(std::uint8_t character) {
    int row = cursor_row_;
    int column = cursor_column_;
    teletype_character(TextCells{cells_, rows_, columns_}, row, column, character);
    cursor_row_ = static_cast<std::uint8_t>(row);
    cursor_column_ = static_cast<std::uint8_t>(column);
}

void DisplayGrid::load_text_palette(std::uint8_t border) { border_ = border; }

}  // namespace korvelin::platform::simulated
