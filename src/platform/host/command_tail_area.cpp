#include "platform/host/command_tail_area.h"

#include <cstring>

namespace korvelin::platform::host {

std::array<std::uint8_t, 128> command_tail_area(int argc, const char* const* argv) {
    constexpr std::size_t longest = 126;
    std::array<std::uint8_t, 128> area{};
    std::size_t length = 0;
    const auto put = [&](std::uint8_t byte) {
        if (length < longest) area[1 + length++] = byte;
    };
    for (int i = 1; i < argc; ++i) {
        put(' ');
        for (const char* c = argv[i]; *c != '\0'; ++c) put(static_cast<std::uint8_t>(*c));
    }
    area[0] = static_cast<std::uint8_t>(length);
    area[1 + length] = 0x0D;
    return area;
}

}  // namespace korvelin::platform::host
