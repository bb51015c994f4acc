#include "platform/host/command_tail_area.h"

#include <cstring>

namespace korvelin::platform::host {

namespace {

constexpr std::size_t longest = 126;

}  // namespace

bool command_line_too_long(int argc, const char* const* argv) {
    std::size_t length = 0;
    for (int i = 1; i < argc; ++i) length += 1 + std::strlen(argv[i]);
    return length > longest;
}

std::array<std::uint8_t, 128> command_tail_area(int argc, const char* const* argv) {
    std::array<std::uint8_t, 128> area{};
    std::size_t length = 0;
    bool too_long = false;
    const auto put = [&](std::uint8_t byte) {
        if (length < longest) {
            area[1 + length++] = byte;
        } else {
            too_long = true;
        }
    };
    for (int i = 1; i < argc; ++i) {
        put(' ');
        for (const char* c = argv[i]; *c != '\0'; ++c) put(static_cast<std::uint8_t>(*c));
    }
    // MS-DOS never starts a program with a longer tail, and cut short it could name another
    // file. The tail becomes a name that the name rules refuse, so the run converts nothing.
    if (too_long) {
        area.fill(0);
        length = 2;
        area[1] = ' ';
        area[2] = refused_name_byte;
    }
    area[0] = static_cast<std::uint8_t>(length);
    area[1 + length] = 0x0D;
    return area;
}

}  // namespace korvelin::platform::host
