/*
 * Chooses the run error for a refused call by its extended error, which is asked for only where
 * the MS-DOS version has it; otherwise 0 goes into the same choice.
 */
#include "services/files/system_errors.h"

#include "platform/current.h"

namespace korvelin::files {

bool extended_error_available() { return platform::has_extended_errors(platform::dos().version()); }

std::uint16_t extended_error_of_last_call() {
    return extended_error_available() ? platform::dos().extended_error() : 0;
}

frame::Failure sharing_or_access_failure() {
    return platform::extended::sharing_failure(extended_error_of_last_call()) ? frame::Failure::permission_denied
                                                                              : frame::Failure::path_file_access_error;
}

}  // namespace korvelin::files
