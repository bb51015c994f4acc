/*
 * Lays out a command tail as a counted block of fixed size, zero-filled behind its carriage
 * return.
 */
#include <algorithm>

#include "platform/dos.h"

namespace korvelin::platform {

std::array<std::uint8_t, 128> command_tail_area(std::string_view tail) {
    std::array<std::uint8_t, 128> area{};
    const std::size_t length = std::min(tail.size(), longest_command_tail);
    area[0] = static_cast<std::uint8_t>(length);
    std::copy_n(tail.begin(), length, area.begin() + 1);
    // At the longest tail, 126 bytes, this is index 127, the area's last.
    area[1 + length] = text::carriage_return;
    return area;
}

}  // namespace korvelin::platform
