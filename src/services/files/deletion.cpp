/*
 * Resolves the name to a full path, then finds and deletes its matches one at a time, so a run
 * error partway leaves the earlier matches deleted.
 */
#include "services/files/deletion.h"

#include <cstring>

#include "platform/current.h"
#include "services/files/already_open.h"
#include "services/files/file_names.h"
#include "services/frame/run_state.h"

namespace korvelin::files {

namespace {

using frame::Failure;
using frame::raise_run_error;
using platform::dos;
using platform::DosError;

}  // namespace

void delete_files(std::string_view name, const frame::Site& site) {
    const frame::ServiceCall call(site);
    frame::note_subject(name);
    NormalisedPath path = normalise_file_name(name);
    frame::note_subject(path.view());

    platform::FindRecord& search_record = frame::search_record();
    // MS-DOS keeps both the match and the search position in the transfer area, so it is set
    // before find_first, and find_next continues from it.
    dos().set_transfer_area(&search_record);
    // Attribute 0 finds normal, read-only and archived files, never hidden or system ones.
    if (!dos().find_first(path.view(), 0)) raise_run_error(Failure::file_not_found);
    do {
        const char* found = search_record.name.data();
        // Only the part after the folder changes: C:\DATA\*.TMP with the match A.TMP becomes
        // C:\DATA\A.TMP.
        path.put_last_part(std::string_view(found, strnlen(found, search_record.name.size())));
        // Checked per match, because open channels never hold a wildcard path.
        already_open_check(path);
        if (const auto deleted = dos().delete_file(path.view()); !deleted) {
            raise_run_error(deleted.error() == DosError::access_denied ? Failure::path_file_access_error
                                                                       : Failure::file_not_found);
        }
    } while (dos().find_next());
}

}  // namespace korvelin::files
