#include "platform/host/command_tail_area.h"

#include <cstring>
#include <string>

namespace korvelin::platform::host {

bool command_line_too_long(int argc, const char* const* argv) {
    std::size_t length = 0;
    for (int i = 1; i < argc; ++i) length += 1 + std::strlen(argv[i]);
    return length > longest_command_tail;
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
