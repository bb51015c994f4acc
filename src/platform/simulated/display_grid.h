// The simulated PC display: a grid of video-memory cells with a cursor, a page, a border and a palette.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace korvelin::platform::simulated {

// Behaves as the video BIOS and the text-mode video memory of one adapter would. It starts as a
// VGA in 80 x 25 colour text, every cell a light grey space on black, the cursor at the top left
// with the usual underline shape. Rows and columns count from 0, as the BIOS counts them.
class DisplayGrid {
public:
    DisplayGrid() { set_geometry(80, 25, Adapter::vga); }

    // --- Set-up: the display as the run finds it. The mode follows from the geometry (7 on a
    // monochrome adapter, 1 for 40 columns, 3 otherwise); any geometry may be set, also one that
    // is no supported text layout.
    void set_geometry(std::uint8_t columns, std::uint8_t rows, Adapter adapter);
    void fill(Cell cell);
    void put(std::uint8_t row, std::uint8_t column, Cell cell);

    // --- Inspection.
    [[nodiscard]] std::uint8_t columns() const { return columns_; }
    [[nodiscard]] std::uint8_t rows() const { return rows_; }
    [[nodiscard]] Cell cell(std::uint8_t row, std::uint8_t column) const;
    // The characters of one row as they stand, trailing blanks included.
    [[nodiscard]] std::string row_text(std::uint8_t row) const;
    [[nodiscard]] std::uint8_t border() const { return border_; }

    // --- The video BIOS and the video memory.
    [[nodiscard]] DisplayState state() const;
    void set_mode(std::uint8_t mode);
    void set_cursor_shape(std::uint16_t shape) { shape_ = shape; }
    void set_cursor_position(std::uint8_t row, std::uint8_t column);
    void select_page(std::uint8_t page) { page_ = page; }
    void scroll_up(std::uint8_t lines, std::uint8_t attribute, Window window);
    void write_character(std::uint8_t character, std::uint8_t attribute, std::uint16_t count);
    void set_border(std::uint8_t colour) { border_ = colour; }
    void load_text_palette(std::uint8_t border);
    [[nodiscard]] std::span<Cell> memory() { return cells_; }
    // What the console device shows of a byte written to it, as the BIOS teletype writes it:
    // carriage return, line feed (scrolling the whole screen at the bottom), backspace, the bell
    // ignored, every other byte at the cursor in that cell's attribute.
    void teletype(std::uint8_t character);

private:
    std::uint8_t columns_ = 80;
    std::uint8_t rows_ = 25;
    std::uint8_t mode_ = video::text_80_columns;
    Adapter adapter_ = Adapter::vga;
    std::uint8_t page_ = 0;
    std::uint8_t cursor_row_ = 0;
    std::uint8_t cursor_column_ = 0;
    std::uint16_t shape_ = 0x0607;
    std::uint8_t border_ = 0;
    std::vector<Cell> cells_;
};

}  // namespace korvelin::platform::simulated
