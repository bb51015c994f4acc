// The text-mode cells as the video BIOS changes them, shared by both faces' displays.
#pragma once

#include <cstdint>
#include <span>

#include "platform/dos.h"

namespace korvelin::platform {

// A display's cells, row after row, and its size.
struct TextCells {
    std::span<Cell> cells;
    int rows = 25;
    int columns = 80;
};

// Scrolls the window up by lines rows (0: blanks it); the rows that come in are spaces with the attribute.
void scroll_cells_up(TextCells screen, std::uint8_t lines, std::uint8_t attribute, Window window);

// One character as the BIOS teletype writes it at the cursor (row, column), which it moves: bell
// ignored, backspace, line feed (scrolling the whole display at the bottom with the attribute of
// the cell under the cursor), carriage return, and any other byte written with the cell's own
// attribute, wrapping at the last column.
void teletype_character(TextCells screen, int& row, int& column, std::uint8_t character);

}  // namespace korvelin::platform
