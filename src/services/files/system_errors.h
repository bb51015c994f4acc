// What the file services make of an MS-DOS failure that the operation's own table does not name.
#pragma once

#include <cstdint>

#include "services/frame/run_error.h"

namespace korvelin::files {

// Function 59h exists from MS-DOS 3.0 on; before that the extended error is never asked.
[[nodiscard]] bool extended_error_available();
// The extended error of the call that just failed, or 0 before MS-DOS 3.0.
[[nodiscard]] std::uint16_t extended_error_of_last_call();

// A sharing or lock violation is "Permission denied"; any other refusal is "Path/File access error".
// Ask right after the failing call, before any other system call.
[[nodiscard]] frame::Failure sharing_or_access_failure();

}  // namespace korvelin::files
