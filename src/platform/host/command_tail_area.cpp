#include "platform/host/command_tail_area.h"

#include <cstring>
#include <string>

namespace korvelin::platform::host {

bool command_line_too_long(int argc, const char* const* argv) {
    std::size_t length = 0;
    for (int i = 1; i < argc; ++i) length += 1 + std::strlen(argv[i]);
    return length > longest_command_tail;
}

std::string shown_command_line(int argc, const char* const* argv) {
    constexpr std::size_t shown = 40;
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    if (line.size() <= shown) return line;
    // Cut between two characters of UTF-8, never inside one.
    std::size_t cut = shown;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
    return line + "\u2026";
}

std::array<std::uint8_t, 128> command_tail_area(int argc, const char* const* argv) {
    // MS-DOS never starts a program with a longer tail, and cut short it could name another
    // file. The tail becomes a name that the name rules refuse, so the run converts nothing.
    if (command_line_too_long(argc, argv)) return platform::command_tail_area(std::string{' ', refused_name_byte});
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        tail += ' ';
        tail += argv[i];
    }
    return platform::command_tail_area(tail);
}

}  // namespace korvelin::platform::host
