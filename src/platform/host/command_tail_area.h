// The command tail that MS-DOS would build from the program's arguments, as the program segment prefix holds it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/dos.h"

namespace korvelin::platform::host {

// Index 0 is offset 80h, the length byte; the tail follows from index 1, ended by a carriage return.
// No arguments give the empty tail; otherwise one space, then the arguments joined by single
// spaces. A command line longer than the 126 bytes a tail can hold gives the tail " |" instead,
// a name that the name rules refuse.
inline constexpr std::uint8_t refused_name_byte = '|';
[[nodiscard]] std::array<std::uint8_t, 128> command_tail_area(int argc, const char* const* argv);
// Whether the arguments make a tail longer than the 126 bytes that it can hold.
[[nodiscard]] bool command_line_too_long(int argc, const char* const* argv);
// The arguments joined by spaces as the user typed them, cut after 40 bytes (at a character's
// start) with an ellipsis: what a refusal of the whole command line shows as its subject.
[[nodiscard]] std::string shown_command_line(int argc, const char* const* argv);

}  // namespace korvelin::platform::host
