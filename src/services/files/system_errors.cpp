#include "services/files/system_errors.h"

#include "platform/current.h"

namespace korvelin::files {

bool extended_error_available() { return platform::dos().version().major >= 3; }

std::uint16_t extended_error_of_last_call() {
    return extended_error_available() ? platform::dos().extended_error() : 0;
}

frame::Failure sharing_or_access_failure() {
    const std::uint16_t extended = extended_error_of_last_call();
    if (extended == platform::extended::sharing_violation || extended == platform::extended::lock_violation) {
        return frame::Failure::permission_denied;
    }
    return frame::Failure::path_file_access_error;
}

}  // namespace korvelin::files
