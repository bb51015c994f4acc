// Deleting and renaming entries.
#include "platform/simulated/simulated_dos.h"

#include <algorithm>

#include "platform/simulated/path_text.h"

namespace korvelin::platform {

using simulated::Directory;
using simulated::DosPath;
using simulated::Entry;

namespace {

// Renames the entry in its slot, or moves it to the first free slot of another directory.
void move_entry(Directory& from, Directory& target, const std::string& old_name, const std::string& new_name) {
    // The same directory is the same object, so comparing addresses decides: the entry then only
    // changes its name and keeps its place in the listing order. The result of find is used
    // unchecked, so the old name must exist.
    if (&target == &from) {
        from.find(old_name)->name = new_name;
        return;
    }
    // The entry has to leave the old directory before it joins the new one; check_new_name has by
    // now ruled out a taken name and a full target.
    Entry moved = *from.take(old_name);
    moved.name = new_name;
    target.add(std::move(moved));
}

}  // namespace

Status SimulatedDos::delete_file(std::string_view path) {
    LoggedCall& entry = note(DosCall::delete_file, path);
    if (const auto* fault = fault_for(DosCall::delete_file, {matching_name(path)})) {
        return injected(entry, *fault);
    }
    auto where = locate(entry, path, Access::reading);
    if (!where) {
        return std::unexpected(where.error());
    }
    const DosPath& parsed = where->path;
    if (parsed.last.empty() || names::device_name(parsed.last)) {
        return fail(entry, DosError::access_denied);
    }
    const Entry* found = where->named_entry();
    if (!found) {
        return fail(entry, DosError::file_not_found);
    }
    if (found->directory || (found->attributes & (attribute::read_only | attribute::volume_label)) != 0) {
        return fail(entry, DosError::access_denied);
    }
    // What another program saved after this process opened the file for reading is kept.
    const std::string full = parsed.text();
    // Either sign of an outside save is enough: a new file renamed over the old one changes the
    // pointer, an append changes the count, e.g. 3 noted at the open against 4 now. A path with no
    // record passes.
    const auto read = std::find_if(read_files_.begin(), read_files_.end(), [&](const ReadFile& r) { return r.path == full; });
    if (read != read_files_.end() && (read->file != found->file || read->changes != found->file->changes)) {
        return fail(entry, DosError::access_denied);
    }
    // Write protection is tested last, which is why locate asked for reading only: a missing or
    // read-only file gets its own error without a critical error. The handler may leave by
    // throwing, and nothing has been changed yet.
    if (const auto writable = check_writable(entry, *where->drive); !writable) {
        return writable;
    }
    where->drive->bytes_free += found->file->bytes.size();
    where->directory->take(parsed.last);
    return {};
}

Status SimulatedDos::check_new_name(LoggedCall& entry, const Located& from, const Entry& renamed,
                                    Directory& target, const DosPath& new_path) {
    const std::string& new_name = new_path.last;
    // An existing new name is refused, the old one itself included.
    if (new_name.empty() || !new_path.last_valid || names::has_wildcards(new_name) || names::device_name(new_name) ||
        target.find(new_name) != nullptr || (renamed.directory && &target != from.directory)) {
        return fail(entry, DosError::access_denied);
    }
    // Renaming inside a full directory takes no new slot and passes; only a move needs one. The
    // extended error tells this refusal from the others, which also answer access denied.
    if (&target != from.directory && target.full()) {
        return fail(entry, DosError::access_denied, extended::cannot_make_directory_entry);
    }
    return {};
}

Status SimulatedDos::rename(std::string_view old_path, std::string_view new_path) {
    LoggedCall& entry = note(DosCall::rename, old_path);
    entry.new_path = new_path;
    if (const auto* fault = fault_for(DosCall::rename, {matching_name(old_path), matching_name(new_path)})) {
        return injected(entry, *fault);
    }
    // Two drive letters are two devices, whether or not the drives exist.
    if (names::drive_of(old_path).value_or(current_drive_) != names::drive_of(new_path).value_or(current_drive_)) {
        // A path without a letter counts as the current drive: with C: current, "X.TXT" to
        // "A:X.TXT" compares C with A and ends here.
        return fail(entry, DosError::not_same_device);
    }
    // Both spellings are checked before locate, so a malformed new path is answered before a drive
    // that is not ready can call the critical-error handler.
    const auto new_parsed = parse(new_path);
    if (!parse(old_path) || !new_parsed) {
        return fail(entry, DosError::path_not_found);
    }
    auto from = locate(entry, old_path, Access::reading);
    if (!from) {
        return std::unexpected(from.error());
    }
    if (from->path.last.empty() || names::device_name(from->path.last)) {
        return fail(entry, DosError::access_denied);
    }
    // The attributes are not looked at, so a read-only file can be renamed although delete_file
    // refuses it.
    const Entry* renamed = from->named_entry();
    if (!renamed) {
        return fail(entry, DosError::file_not_found);
    }
    Directory* target = walk(*from->drive, new_parsed->directories);
    if (!target) {
        return fail(entry, DosError::path_not_found);
    }
    if (const auto allowed = check_new_name(entry, *from, *renamed, *target, *new_parsed); !allowed) {
        return allowed;
    }
    if (const auto writable = check_writable(entry, *from->drive); !writable) {
        return writable;
    }
    move_entry(*from->directory, *target, from->path.last, new_parsed->last);
    return {};
}

}  // namespace korvelin::platform
