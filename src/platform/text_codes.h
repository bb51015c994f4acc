// The codes of PC text, named once for every layer: the bytes that end a line and a file's text,
// the fields of a screen cell's attribute byte, and the display's text layouts.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvelin::platform {

namespace text {
inline constexpr std::uint8_t nul = 0x00;
inline constexpr std::uint8_t bell = 0x07;
inline constexpr std::uint8_t backspace = 0x08;
inline constexpr std::uint8_t line_feed = 0x0A;
inline constexpr std::uint8_t carriage_return = 0x0D;
// The end-of-file mark: a file's text ends at it, while a character device passes it on as data.
inline constexpr std::uint8_t end_of_file_mark = 0x1A;
// The bytes below it are control codes.
inline constexpr std::uint8_t first_printable = 0x20;
// What ends a line of text: a carriage return, then a line feed.
inline constexpr std::string_view line_end = "\r\n";
}  // namespace text

namespace video {
// An attribute byte holds the foreground colour in bits 0 to 3, the background colour in bits 4
// to 6 and the blink bit in bit 7: a background of 8 to 15 shows as its dark half, 0 to 7.
inline constexpr std::uint8_t foreground_mask = 0x0F;
inline constexpr int background_shift = 4;
inline constexpr std::uint8_t background_mask = 0x07;  // after the shift
inline constexpr std::uint8_t blink_bit = 0x80;
// Colours 0 to 15, the upper eight the bright ones.
inline constexpr int colour_count = 16;
inline constexpr int first_bright_colour = 8;
// The attribute that a display starts with: light grey on black.
inline constexpr std::uint8_t light_grey = 0x07;
inline constexpr std::uint8_t black = 0x00;
inline constexpr std::uint8_t plain_attribute = light_grey | black << background_shift;
// The border value of function 0Bh selects the bright backgrounds with this bit.
inline constexpr std::uint8_t bright_background_bit = 0x10;

// The text layouts: 40 or 80 columns; 25 rows, 43 on an EGA or VGA, 50 on a VGA.
inline constexpr std::uint8_t narrow_columns = 40;
inline constexpr std::uint8_t wide_columns = 80;
inline constexpr std::uint8_t text_rows = 25;
inline constexpr std::uint8_t ega_rows = 43;
inline constexpr std::uint8_t vga_rows = 50;
}  // namespace video

}  // namespace korvelin::platform
