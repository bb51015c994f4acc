// The code page 437 glyphs as UTF-8, for showing screen cells on a terminal.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvelin::screen {

// The UTF-8 form of the glyph that the PC shows for a character code.
[[nodiscard]] std::string_view glyph_utf8(std::uint8_t code);

}  // namespace korvelin::screen
