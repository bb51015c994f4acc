/*
 * Renames a file with one MS-DOS call, once both names have become full paths without wildcards
 * and gone through already_open_check. A refused call becomes a run error through a table of its
 * own, and the subject noted along the way gives the report both names.
 */
#include "services/files/renaming.h"

#include <string>

#include "platform/current.h"
#include "services/files/already_open.h"
#include "services/files/file_names.h"

namespace korvelin::files {

namespace {

using frame::Failure;
using frame::raise_run_error;
using platform::dos;
using platform::DosError;

NormalisedPath rename_path(std::string_view name) {
    NormalisedPath path = normalise_file_name(name);
    if (path.wild) raise_run_error(Failure::bad_file_name, "wildcards name no single file");
    already_open_check(path);
    return path;
}

Failure failure_of_rename(DosError error) {
    switch (error) {
        case DosError::file_not_found: return Failure::file_not_found;
        case DosError::path_not_found: return Failure::path_not_found;
        // MS-DOS answers a rename onto an existing name with access denied, so that code is
        // reported as the name being taken.
        case DosError::access_denied: return Failure::file_already_exists;
        case DosError::not_same_device: return Failure::rename_across_disks;
        default: return Failure::illegal_function_call;
    }
}

}  // namespace

void rename_file(std::string_view old_name, std::string_view new_name, const frame::Site& site) {
    const frame::ServiceCall call(site);
    std::string subject = std::string(old_name) + " to " + std::string(new_name);
    // Noted before the names are checked, so a refusal there is reported with both names as typed;
    // the full paths replace them once both have passed.
    frame::note_subject(subject);
    // The new name first: a bad new name is reported even when the old one is bad too.
    const NormalisedPath new_path = rename_path(new_name);
    const NormalisedPath old_path = rename_path(old_name);
    subject = std::string(old_path.view()) + " to " + std::string(new_path.view());
    frame::note_subject(subject);
    if (const auto renamed = dos().rename(old_path.view(), new_path.view()); !renamed) {
        raise_run_error(failure_of_rename(renamed.error()));
    }
}

}  // namespace korvelin::files
