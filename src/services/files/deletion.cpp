#include "services/files/deletion.h"

#include <cstring>

#include "platform/current.h"
#include "services/files/already_open.h"
#include "services/files/file_names.h"

namespace korvelin::files {

namespace {

using frame::Failure;
using frame::raise_run_error;
using platform::DosError;
using platform::dos;

// The services' own search record: the command tail at offset 81h is never the transfer area.
platform::FindRecord search_record;

NormalisedPath rename_path(std::string_view name) {
    NormalisedPath path = normalise_file_name(name);
    if (path.wild) raise_run_error(Failure::bad_file_name);
    already_open_check(path);
    return path;
}

Failure failure_of_rename(DosError error) {
    switch (error) {
        case DosError::file_not_found: return Failure::file_not_found;
        case DosError::path_not_found: return Failure::path_not_found;
        case DosError::access_denied: return Failure::file_already_exists;
        case DosError::not_same_device: return Failure::rename_across_disks;
        default: return Failure::illegal_function_call;
    }
}

}  // namespace

void delete_files(std::string_view name, const frame::Site& site) {
    const frame::ServiceCall call(site);
    NormalisedPath path = normalise_file_name(name);

    dos().set_transfer_area(&search_record);
    // Attribute 0 finds normal, read-only and archived files, never hidden or system ones.
    if (!dos().find_first(path.view(), 0)) raise_run_error(Failure::file_not_found);
    do {
        const char* found = search_record.name.data();
        path.put_last_part(std::string_view(found, strnlen(found, search_record.name.size())));
        already_open_check(path);
        if (const auto deleted = dos().delete_file(path.view()); !deleted) {
            raise_run_error(deleted.error() == DosError::access_denied ? Failure::path_file_access_error
                                                                       : Failure::file_not_found);
        }
    } while (dos().find_next());
}

void rename_file(std::string_view old_name, std::string_view new_name, const frame::Site& site) {
    const frame::ServiceCall call(site);
    // The new name first: a bad new name is reported even when the old one is bad too.
    const NormalisedPath new_path = rename_path(new_name);
    const NormalisedPath old_path = rename_path(old_name);
    if (const auto renamed = dos().rename(old_path.view(), new_path.view()); !renamed) {
        raise_run_error(failure_of_rename(renamed.error()));
    }
}

}  // namespace korvelin::files
