/*
 * Serves the display calls from the in-memory grid, logging each one before the grid is touched.
 * That order matters for press_at: a key scheduled for a call reaches the keyboard hook while the
 * grid still holds its former contents. No call here consults the fault plan or reports an error.
 */
#include "platform/simulated/simulated_dos.h"

namespace korvelin::platform {

// The video BIOS answers from the grid; each call is logged with what it was asked: a mode, a
// shape, row * 256 + column, a page, lines * 256 + attribute, character * 256 + attribute (the
// count in answer), a colour.
DisplayState SimulatedDos::display_state() {
    note(DosCall::display_state);
    return display_.state();
}

void SimulatedDos::set_display_mode(std::uint8_t mode) {
    note(DosCall::set_display_mode, {}, {}, mode);
    display_.set_mode(mode);
}

void SimulatedDos::set_cursor_shape(std::uint16_t shape) {
    note(DosCall::set_cursor_shape, {}, {}, shape);
    display_.set_cursor_shape(shape);
}

void SimulatedDos::set_cursor_position(std::uint8_t row, std::uint8_t column) {
    // Row 2, column 10 is logged as 2 * 256 + 10 = 522.
    note(DosCall::set_cursor_position, {}, {}, static_cast<std::uint32_t>(row) << 8 | column);
    display_.set_cursor_position(row, column);
}

void SimulatedDos::select_display_page(std::uint8_t page) {
    note(DosCall::select_display_page, {}, {}, page);
    display_.select_page(page);
}

void SimulatedDos::scroll_up(std::uint8_t lines, std::uint8_t attribute, Window window) {
    // The window is not logged; a test sees its effect only in the grid.
    note(DosCall::scroll_up, {}, {}, static_cast<std::uint32_t>(lines) << 8 | attribute);
    display_.scroll_up(lines, attribute, window);
}

void SimulatedDos::write_character(std::uint8_t character, std::uint8_t attribute, std::uint16_t count) {
    // Character 41h with attribute 07h is logged as 4107h.
    note(DosCall::write_character, {}, {}, static_cast<std::uint32_t>(character) << 8 | attribute).answer = count;
    display_.write_character(character, attribute, count);
}

void SimulatedDos::set_border(std::uint8_t colour) {
    note(DosCall::set_border, {}, {}, colour);
    display_.set_border(colour);
}

void SimulatedDos::load_text_palette(std::uint8_t border) {
    note(DosCall::load_text_palette, {}, {}, border);
    display_.load_text_palette(border);
}

// Only the log changes, since tests read the grid directly.
void SimulatedDos::show_display() { note(DosCall::show_display); }

void SimulatedDos::repaint_display() { note(DosCall::repaint_display); }

}  // namespace korvelin::platform
