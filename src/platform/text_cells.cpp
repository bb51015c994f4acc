/*
 * Changes a text display's cells in place, for scrolling and for teletype output. TextCells is
 * passed by value, but its span still points at the caller's cells. A line feed on the bottom row
 * makes teletype_character scroll the whole display through scroll_cells_up.
 */
#include "platform/text_cells.h"

#include "platform/text_codes.h"

#include <algorithm>
#include <cstddef>

namespace korvelin::platform {

namespace {

std::size_t index(const TextCells& screen, int row, int column) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(screen.columns) + static_cast<std::size_t>(column);
}

}  // namespace

void scroll_cells_up(TextCells screen, std::uint8_t lines, std::uint8_t attribute, Window window) {
    const int bottom = std::min<int>(window.bottom, screen.rows - 1);
    const int right = std::min<int>(window.right, screen.columns - 1);
    if (window.top > bottom || window.left > right) return;
    const int height = bottom - window.top + 1;
    // A shift of the full height leaves no source row inside the window, which blanks it. With
    // rows 5 to 9 and 2 lines, row 7 moves to row 5 and rows 8 and 9 are blanked.
    const int shift = lines == 0 || lines >= height ? height : lines;
    // Going from the top down reads each source row before it is overwritten.
    for (int r = window.top; r <= bottom; ++r) {
        for (int c = window.left; c <= right; ++c) {
            const int from = r + shift;
            screen.cells[index(screen, r, c)] = from <= bottom ? screen.cells[index(screen, from, c)] : Cell{' ', attribute};
        }
    }
}

void teletype_character(TextCells screen, int& row, int& column, std::uint8_t character) {
    const auto line_feed = [&] {
        if (row + 1 < screen.rows) {
            ++row;
            return;
        }
        // The new bottom row takes the attribute of the cell that the cursor is on.
        const std::uint8_t attribute = screen.cells[index(screen, row, column)].attribute;
        scroll_cells_up(screen, 1, attribute,
                        Window{0, 0, static_cast<std::uint8_t>(screen.rows - 1), static_cast<std::uint8_t>(screen.columns - 1)});
    };
    switch (character) {
        case text::bell: break;
        case text::backspace:
            if (column > 0) --column;
            break;
        case text::line_feed: line_feed(); break;
        case text::carriage_return: column = 0; break;
        default:
            screen.cells[index(screen, row, column)].character = character;
            // The column returns to 0 before the line feed, so a scroll takes its attribute from
            // the row's first cell.
            if (++column == screen.columns) {
                column = 0;
                line_feed();
            }
            break;
    }
}

}  // namespace korvelin::platform
