// Opening and making files, and the handle table that they fill.
#include "platform/simulated/simulated_dos.h"

#include "platform/simulated/path_text.h"

namespace korvelin::platform {

using simulated::device_file;
using simulated::DosPath;
using simulated::Entry;
using simulated::FileData;
using simulated::OpenFile;

namespace {

// Whether an outsider keeps the process from writing the file: the extended error of the refusal.
std::optional<std::uint16_t> refusal_to_write(const Entry& found) {
    // The lock is tested first, so a file that is both locked and owned by another reports the
    // sharing violation.
    if (found.locked_elsewhere) return extended::sharing_violation;
    if (found.other_owner || found.second_link) return static_cast<std::uint16_t>(DosError::access_denied);
    return std::nullopt;
}

}  // namespace

std::optional<Handle> SimulatedDos::free_handle() const {
    // The scan runs upwards, so the lowest free number is given out and a closed handle's number
    // is soon used again.
    for (Handle h = 0; h < handle_table_size; ++h) {
        if (!handles_[h]) {
            return h;
        }
    }
    return std::nullopt;
}

OpenFile* SimulatedDos::open_file(Handle handle) const {
    // The range test has to come before the index, since callers pass in handle numbers that
    // nobody has checked.
    return handle < handle_table_size ? handles_[handle].get() : nullptr;
}

Handle SimulatedDos::install(std::shared_ptr<OpenFile> file) {
    // The caller must have found a free handle already, because an empty optional is dereferenced
    // here when the table is full. open and create both test this before they do anything to the
    // disk.
    const Handle handle = *free_handle();
    handles_[handle] = std::move(file);
    return handle;
}

Result<Handle> SimulatedDos::open(std::string_view path, std::uint8_t access_and_sharing) {
    LoggedCall& entry = note(DosCall::open, path, {}, access_and_sharing);
    // Injected faults come before the other checks, so they show even with a full handle table or
    // a missing file. The path is first turned into its full form, so a fault meets the file
    // however the program spells its name.
    if (const auto* fault = fault_for(DosCall::open, {matching_name(path)})) {
        return injected(entry, *fault);
    }
    if (!free_handle()) {
        return fail(entry, DosError::too_many_open_files);
    }
    // The low three bits hold the access and the rest the sharing mode: 0x42 leaves access 2. The
    // sharing bits are kept in the log but decide nothing further down.
    const std::uint8_t access = access_and_sharing & 0x07;
    if (access > access::read_write) {
        return fail(entry, DosError::invalid_access);
    }
    auto where = locate(entry, path, Access::reading);
    if (!where) {
        return std::unexpected(where.error());
    }
    const DosPath& parsed = where->path;
    // A path that ends at a directory, the root included, names no file.
    if (parsed.last.empty()) {
        return fail(entry, DosError::access_denied);
    }
    // Device names are tested before the directory is searched, so a device wins over an entry of
    // the same name. locate has run by then, so the directory in front of the name must still
    // exist.
    if (const auto device = names::device_name(parsed.last)) {
        return answer(entry, install(device_file(*device, access)));
    }
    // An invalid name or one with wildcards also gives null here, and so ends as a file that is
    // not found.
    const Entry* found = where->named_entry();
    if (!found) {
        return fail(entry, DosError::file_not_found);
    }
    // MS-DOS 2 looks for files only when it opens; later versions find the directory and refuse it.
    if (found->directory && version_.major < 3) {
        return fail(entry, DosError::file_not_found);
    }
    if (found->directory || (found->attributes & attribute::volume_label) != 0 ||
        ((found->attributes & attribute::read_only) != 0 && access != access::read)) {
        return fail(entry, DosError::access_denied);
    }
    if (access != access::read) {
        // The caller sees plain access denied either way; the more exact reason goes along as the
        // extended error. Opening for reading skips this test, so a locked file can still be read.
        if (const auto refused = refusal_to_write(*found)) {
            return fail(entry, DosError::access_denied, *refused);
        }
    } else {
        // An older record of the same path goes first, so each path keeps one record, that of its
        // latest opening for reading. It holds the change count at that moment, which store and
        // cut_at_position raise later.
        std::erase_if(read_files_, [&](const ReadFile& r) { return r.path == parsed.text(); });
        read_files_.push_back({parsed.text(), found->file, found->file->changes});
    }
    return answer(entry, install_file(parsed, *found, access));
}

// Nothing is changed here, so create can give up after a refusal with the old file intact. A null
// existing means that the name is new.
Status SimulatedDos::check_creatable(LoggedCall& entry, const Located& where, const Entry* existing,
                                     std::uint8_t attributes) {
    if (!where.path.last_valid || names::has_wildcards(where.path.last)) {
        return fail(entry, DosError::path_not_found);
    }
    if ((attributes & (attribute::directory | attribute::volume_label)) != 0) {
        return fail(entry, DosError::access_denied);
    }
    if (!existing) {
        // Only a new name needs a slot; an existing file can be emptied even in a full directory.
        if (where.directory->full()) {
            return fail(entry, DosError::access_denied, extended::cannot_make_directory_entry);
        }
        return {};
    }
    if (existing->directory || (existing->attributes & attribute::read_only) != 0) {
        return fail(entry, DosError::access_denied);
    }
    // Creating over a file destroys its contents, so it meets the same refusals as opening it for
    // writing.
    if (const auto refused = refusal_to_write(*existing)) {
        return fail(entry, DosError::access_denied, *refused);
    }
    return {};
}

Entry& SimulatedDos::empty_or_make(const Located& where, Entry* existing, std::uint8_t attributes) {
    // The archive bit is added whatever the caller asked for: read-only, 0x01, becomes 0x21.
    const auto new_attributes = static_cast<std::uint8_t>(attributes | attribute::archive);
    if (!existing) {
        return where.directory->add(Entry{where.path.last, new_attributes, time_, date_, std::make_shared<FileData>(), nullptr});
    }
    where.drive->bytes_free += existing->file->bytes.size();
    // The size must be given back to the drive before this clear, since afterwards it would count
    // as 0: a 300-byte file frees 300 bytes. The data is emptied in place, so handles already open
    // on the file see it empty too.
    existing->file->bytes.clear();
    existing->attributes = new_attributes;
    return *existing;
}

Handle SimulatedDos::install_file(const DosPath& path, const Entry& found, std::uint8_t access) {
    auto file = std::make_shared<OpenFile>();
    // The handle refers to the same file data as the directory entry, which is how writes reach
    // the file and how same_file recognises it.
    file->file = found.file;
    file->path = path.text();
    file->drive = path.drive;
    file->access = access;
    return install(std::move(file));
}

Result<Handle> SimulatedDos::create(std::string_view path, std::uint8_t attributes) {
    LoggedCall& entry = note(DosCall::create, path, {}, attributes);
    if (const auto* fault = fault_for(DosCall::create, {matching_name(path)})) {
        return injected(entry, *fault);
    }
    if (!free_handle()) {
        return fail(entry, DosError::too_many_open_files);
    }
    auto where = locate(entry, path, Access::writing);
    if (!where) {
        return std::unexpected(where.error());
    }
    if (where->path.last.empty()) {
        return fail(entry, DosError::access_denied);
    }
    if (const auto device = names::device_name(where->path.last)) {
        // A device takes neither the attributes nor a place on the disk, so the checks below are
        // skipped.
        return answer(entry, install(device_file(*device, access::read_write)));
    }
    Entry* existing = where->named_entry();
    if (const auto creatable = check_creatable(entry, *where, existing, attributes); !creatable) {
        return std::unexpected(creatable.error());
    }
    // Both checks must pass before empty_or_make, which cannot be undone. The entry is judged
    // first, so a read-only file on a write-protected disk gives access denied from the entry.
    if (const auto writable = check_writable(entry, *where->drive); !writable) {
        return std::unexpected(writable.error());
    }
    const Entry& created = empty_or_make(*where, existing, attributes);
    // The handle may write even when the file was just made read-only; the attribute only counts
    // at later openings.
    return answer(entry, install_file(where->path, created, access::read_write));
}

bool SimulatedDos::same_file(std::string_view path, Handle handle) {
    LoggedCall& entry = note(DosCall::same_file, path, handle);
    const OpenFile* file = open_file(handle);
    const Entry* found = entry_at(path);
    bool same = false;
    // An open handle without file data is a device, so it is compared by device name rather than
    // by directory entry.
    if (file && !file->file) {
        const auto parsed = parse(path);
        same = parsed && names::device_name(parsed->last) == file->device;
    } else if (file) {
        // The data itself is compared, not the path text, so different spellings of one path
        // match. A closed handle leaves the answer false.
        same = found && found->file == file->file;
    }
    return answer(entry, same);
}

}  // namespace korvelin::platform
