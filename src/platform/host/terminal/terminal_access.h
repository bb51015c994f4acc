// Whether the run may use the controlling terminal at all, as standard output tells.
#pragma once

#include <cstdint>

#include "platform/host/system/host_calls.h"

namespace korvelin::platform::host {

// A program at the other end of a pipe or a socket on standard output (a pager, say) owns the
// terminal: the run then neither draws on it nor reads its keys.
enum class TerminalAccess : std::uint8_t { ours,
                                           left_alone };

[[nodiscard]] inline TerminalAccess terminal_access(const Sys<FileStatus>& standard_output) {
    if (standard_output && (standard_output->type == FileType::pipe || standard_output->type == FileType::socket)) {
        return TerminalAccess::left_alone;
    }
    return TerminalAccess::ours;
}

}  // namespace korvelin::platform::host
