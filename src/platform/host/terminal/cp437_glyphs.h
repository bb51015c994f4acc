// The code page 437 glyphs in UTF-8, one for each of the 256 character codes, for showing cells on a terminal.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvelin::platform::host {

// The UTF-8 form of the glyph that the PC screen shows for a character code; 00h and FFh are blanks.
[[nodiscard]] std::string_view glyph_utf8(std::uint8_t code);

}  // namespace korvelin::platform::host
