// The host platform's functions on names: open, create, delete, rename, search, and same_file.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/host/files/file_moves.h"
#include "platform/host/files/hand_over.h"
#include "platform/host/host_dos.h"
#include "platform/host/system/host_calls.h"
#include "platform/text_codes.h"

namespace korvelin::platform {

using namespace host;

namespace {

constexpr mode_t private_mode = 0600;
constexpr mode_t owner_write = S_IWUSR;

constexpr std::string_view an_output_file = "standard output or standard error writes to this file";
constexpr std::string_view changed_by_another = "changed by another program since this run read it";
constexpr std::string_view moved_away =
    "a folder on its path was renamed or re-pointed since this run read it, so the name leads to another file";
constexpr std::string_view no_plain_file = "not a regular file (a pipe, a socket or a device)";

// Only a regular file of the user running the program with a single link is written: a file that
// another user planted (and could read or rewrite), or a second name of another file, never is.
bool writable_file(const FileStatus& status, uid_t user) {
    return status.type == FileType::regular && (status.mode & owner_write) != 0 && status.owner == user && status.links == 1;
}

// Why a file is not one that the program writes.
std::string_view why_not_writable(const FileStatus& status, uid_t user) {
    if (status.type == FileType::symbolic_link) return "a symbolic link, which is never written through";
    if (status.type == FileType::directory) return "a folder";
    if (status.type != FileType::regular) return no_plain_file;
    if ((status.mode & owner_write) == 0) return "read-only";
    if (status.owner != user) return "the file of another user";
    if (status.links != 1) return "a file with more than one name (hard link)";
    return "written by another program meanwhile";
}

// A file system that keeps no locks cannot show another run's either: writing goes on without one.
Sys<void> lock_where_possible(int fd) {
    auto locked = lock_exclusively(fd);
    if (!locked && no_locks_here(locked.error())) return {};
    return locked;
}

// Why a name that is a device's, with any extension, is neither deleted nor renamed.
std::string device_named_here(const DeviceName& device) {
    return "the name is the device " + device.text() + " (with any extension), which no search finds and MS-DOS never deletes or renames";
}

bool control_code(char c) { return static_cast<std::uint8_t>(c) < text::first_printable; }

// A host name that a search could report, and that would name the same entry again.
bool reportable(std::string_view short_name) {
    const bool odd = std::any_of(short_name.begin(), short_name.end(), [](char c) {
        return c == '\\' || names::is_wildcard(c) || control_code(c);
    });
    return !odd && names::device_named(short_name).kind == DeviceKind::none;
}

// Whether a new entry may take that name: no wildcards, no control bytes, not "." or "..", not a
// base of blanks alone.
bool creatable(std::string_view component) {
    if (component.empty() || component == "." || component == ".." || names::has_wildcards(component) ||
        names::blank_base(component)) {
        return false;
    }
    return std::none_of(component.begin(), component.end(), control_code);
}

}  // namespace

HostDos::Opened HostDos::open_for_reading(const Place& place, std::string_view path) {
    // A file that this run writes is watched by a lease that its own open would break.
    if (run_files_.holds_any_lock()) {
        if (auto seen = status_at(place.directory(), place.host_name.c_str(), Follow::links)) run_files_.give_up_lease(seen->identity);
    }
    // Reading follows links. Without O_NONBLOCK a pipe without a writer would hold the open.
    UniqueFd fd = HOST_TRY(open_at(place.directory(), place.host_name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK));
    const FileStatus status = HOST_TRY(status_of(fd.get()));
    // A drive holds files and directories only: the devices are reached by their names. A host
    // pipe, socket or device reached by a path is refused like a directory, since reading one
    // could wait for ever (a pipe, /dev/zero) or fill the disk with "TMP" (/dev/urandom).
    if (status.type != FileType::regular) {
        return denied(status.type == FileType::directory ? "a folder" : no_plain_file);
    }
    // Output redirected into the file would be read back into the conversion and then lost with it.
    if (is_standard_output_file(status.identity)) return denied(an_output_file);
    // O_NONBLOCK stays: it means nothing for the reads and writes of a regular file.
    // What the open found, so that a delete can tell whether another program changed the file
    // since; a descriptor of the note's own keeps the lease that tells of any writer.
    UniqueFd held = HOST_TRY(duplicate(fd.get()));
    const FileWatch watch = watch_file(held.get(), Watching::reading);
    run_files_.note_read({folded_path(path), place.folder, place.host_name, version_of(status), watch}, std::move(held));

    auto entry = std::make_unique<OpenHandle>();
    entry->read_sum = watch.sum;
    entry->identity = status.identity;
    entry->channel = Channel::file;
    entry->read_ahead.fit_to(status.size);
    entry->fd = fd.get();
    entry->owned = std::move(fd);
    return entry;
}

HostDos::Opened HostDos::open_for_writing(const Place& place, std::string_view path, std::uint8_t access) {
    const int directory = place.directory();
    const char* name = place.host_name.c_str();
    // Links, directories, pipes and devices are never written through a file name; the look
    // before the open keeps the open from touching them at all.
    const FileStatus seen = HOST_TRY(status_at(directory, name, Follow::no_links));
    if (!writable_file(seen, user_)) return denied(why_not_writable(seen, user_));
    if (is_standard_output_file(seen.identity)) return denied(an_output_file);

    // A file that this run holds already is opened again on the open file that holds its lock
    // and its lease, so that the run's own open breaks neither; any other is opened only when no
    // other process holds a lease on it, which an open would break: that is another run's TMP.
    run_files_.give_up_read_leases(seen.identity);
    const int held = run_files_.lock_descriptor(seen.identity);
    Sys<UniqueFd> fd = std::unexpected(0);
    if (held >= 0 && run_files_.lock_opened_for(seen.identity, access == access::read_write, true)) {
        fd = duplicate(held);
    } else if (held < 0 && leased_by_another_process(seen.identity)) {
        return host_fault(lock_held_error());
    } else {
        // The open file that this run holds cannot do what is asked: a new one takes over its
        // lock and its watch.
        if (held >= 0) (void)run_files_.hand_lock_on(seen.identity);
        const int how = access == access::write ? O_WRONLY : O_RDWR;
        fd = open_at(directory, name, how | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    }
    UniqueFd opened = HOST_TRY(std::move(fd));
    // What was opened is what was looked at: O_NOFOLLOW refused a link planted in between, and
    // anything else put there is refused here.
    const FileStatus status = HOST_TRY(status_of(opened.get()));
    if (status.identity != seen.identity || !writable_file(status, user_)) {
        return denied(why_not_writable(status, user_));
    }
    HOST_TRY(lock_for_writing(place, opened.get(), access == access::read_write, status));

    auto entry = std::make_unique<OpenHandle>();
    entry->channel = Channel::file;
    entry->readable = access == access::read_write;
    entry->writable = true;
    entry->sync_at_close = true;
    entry->identity = status.identity;
    entry->fd = opened.get();
    entry->owned = std::move(opened);
    note_writer(*entry, place, path);
    return entry;
}

void HostDos::note_writer(OpenHandle& entry, const Place& place, std::string_view path) {
    entry.directory = place.folder->identity();
    entry.folder = place.folder;
    entry.host_name = place.host_name;
    entry.path = folded_path(path);
    entry.watch = run_files_.writer_watch(*entry.identity);
}

HostDos::Opened HostDos::open_device(const DeviceName& device, std::uint8_t access) {
    auto entry = std::make_unique<OpenHandle>();
    entry->channel = Channel::device;
    entry->device = device;
    entry->readable = access != access::write;
    entry->writable = access != access::read;
    if (device.kind == DeviceKind::con) {
        // The console is the controlling terminal. Without one it is a console with nothing
        // attached: reading gives no data at once and writing is dropped, so that no run waits
        // for a keyboard that is not there and no text lands where the user did not send it.
        auto terminal = open_controlling_terminal(TerminalUse::reading_and_writing);
        if (terminal) {
            entry->fd = terminal->get();
            entry->owned = std::move(*terminal);
        } else if (meaning_of(terminal.error()).code == DosError::too_many_open_files) {
            return host_fault(terminal.error());
        }
    }
    return entry;
}

std::expected<void, Fault> HostDos::lock_for_writing(const Place& place, int fd, bool readable, const FileStatus& opened) {
    if (run_files_.holds_lock(opened.identity)) return {};
    HOST_TRY(lock_where_possible(fd));
    // The run that held the lock before may have renamed the file away meanwhile: the name must
    // still be this file, or it would be another file that was emptied.
    auto named = status_at(place.directory(), place.host_name.c_str(), Follow::no_links);
    if (!named || named->identity != opened.identity) return denied("renamed by another run meanwhile");
    run_files_.hold_lock(opened.identity, HOST_TRY(duplicate(fd)), readable, true);
    return {};
}

std::expected<void, Fault> HostDos::sync_new_entries() {
    for (const auto& directory : run_files_.take_new_entry_directories()) {
        HOST_TRY(sync_directory(directory->fd()));
    }
    return {};
}

std::expected<std::optional<DeletedFile>, Fault> HostDos::lender(const Place& place) const {
    if (deletions_.empty()) return std::nullopt;
    return deletions_.find(place.folder->identity(), place.component);
}

HostDos::Opened HostDos::create_new(const Place& place, std::string_view path, std::uint8_t attributes) {
    if (!creatable(place.component)) return std::unexpected(Fault::rule(DosError::path_not_found));
    const std::optional<DeletedFile> lent = HOST_TRY(lender(place));
    const std::string name = lent ? lent->host_name : names::name_to_create(place.component);
    // A deleted file still under the name goes first, as the delete said it went.
    if (lent && lent->withheld) HOST_TRY(carry_out(*lent));

    const int directory = place.directory();
    UniqueFd fd = HOST_TRY(open_at(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, private_mode));
    place.folder->added(name);
    // Another run that opened the new file before this one could lock it owns it now: it is left
    // alone, for that run to fill.
    HOST_TRY(lock_where_possible(fd.get()));
    // The file goes again unless the create gets as far as handing out its handle.
    NewEntry made({directory, name}, std::nullopt, place.folder.get());

    // The mode is set outright, whatever the umask: private, or that of the file whose name
    // this one takes again.
    mode_t mode = lent ? lent->mode : private_mode;
    if ((attributes & attribute::read_only) != 0) mode &= ~static_cast<mode_t>(0222);
    const FileStatus status = HOST_TRY(status_of(fd.get()));
    if (lent) {
        HOST_TRY(take_ownership(fd.get(), {lent->owner, lent->group, mode}, status));
    } else if (status.mode != mode) {
        // A file system that gives every file one mode leaves the new file as it gives it.
        auto owned = change_mode(fd.get(), mode);
        if (!owned && !mode_not_held_here(owned.error())) return host_fault(owned.error());
    }

    auto entry = std::make_unique<OpenHandle>();
    entry->channel = Channel::file;
    entry->writable = true;
    entry->sync_at_close = true;
    entry->identity = status.identity;
    UniqueFd held = HOST_TRY(duplicate(fd.get()));
    entry->fd = fd.get();
    entry->owned = std::move(fd);
    run_files_.hold_lock(*entry->identity, std::move(held), true, true);
    note_writer(*entry, place, path);
    entry->host_name = name;
    run_files_.note_new_entry(place.folder);
    made.keep();
    if (lent) deletions_.forget(*lent);
    return entry;
}

Result<Handle> HostDos::install(Opened opened, Transfer transfer) {
    if (!opened) return std::unexpected(answer(opened.error(), on_disk(transfer)));
    const auto handle = handles_.free_handle();
    if (!handle) return std::unexpected(refuse(DosError::too_many_open_files));
    handles_.put(*handle, std::move(*opened));
    return *handle;
}

Result<Handle> HostDos::open(std::string_view path, std::uint8_t access_and_sharing) {
    refusal_reason_.clear();
    settle_every_write();
    const std::uint8_t access = access_and_sharing & 0x07;
    const std::uint8_t sharing = (access_and_sharing >> 4) & 0x07;
    if (access > access::read_write || sharing > 4) return std::unexpected(refuse(DosError::invalid_access));
    const Transfer transfer = access != access::read ? Transfer::writing : Transfer::reading;
    if (!handles_.free_handle()) return std::unexpected(refuse(DosError::too_many_open_files));

    auto place = locate(folders_, deletions_, path);
    if (!place) return std::unexpected(answer(place.error(), on_disk(transfer)));
    switch (place->kind) {
        case LastPart::missing: return std::unexpected(refuse(DosError::file_not_found));
        case LastPart::ambiguous: return std::unexpected(refuse_ambiguous(*place));
        case LastPart::directory_itself: return std::unexpected(refuse(DosError::access_denied));
        case LastPart::device: return install(open_device(place->device, access), transfer);
        case LastPart::entry: break;
    }
    return install(transfer == Transfer::writing ? open_for_writing(*place, path, access) : open_for_reading(*place, path), transfer);
}

Result<Handle> HostDos::create(std::string_view path, std::uint8_t attributes) {
    refusal_reason_.clear();
    settle_every_write();
    if ((attributes & (attribute::volume_label | attribute::directory)) != 0) {
        return std::unexpected(refuse(DosError::access_denied));
    }
    if (!handles_.free_handle()) return std::unexpected(refuse(DosError::too_many_open_files));

    auto place = locate(folders_, deletions_, path);
    if (!place) return std::unexpected(answer(place.error(), on_disk(Transfer::writing)));
    switch (place->kind) {
        case LastPart::ambiguous: return std::unexpected(refuse_ambiguous(*place));
        case LastPart::directory_itself: return std::unexpected(refuse(DosError::access_denied));
        case LastPart::device: return install(open_device(place->device, access::read_write), Transfer::writing);
        case LastPart::missing: return install(create_new(*place, path, attributes), Transfer::writing);
        case LastPart::entry: break;
    }

    // Creating over a file empties it, under the same checks as opening it for writing.
    auto opened = open_for_writing(*place, path, access::read_write);
    if (opened) {
        OpenHandle& entry = **opened;
        if (auto cut = truncate_to(entry.fd, 0); !cut) {
            opened = host_fault(cut.error());
        } else {
            forget_read_aheads(*entry.identity);
            if (entry.watch.sum) entry.watch.sum->cut(0);
            entry.written = true;
            if ((attributes & attribute::read_only) != 0) {
                auto status = status_of(entry.fd);
                auto marked = status ? change_mode(entry.fd, status->mode & ~static_cast<mode_t>(0222))
                                     : Sys<void>(std::unexpected(status.error()));
                if (!marked) opened = host_fault(marked.error());
            }
        }
    }
    return install(std::move(opened), Transfer::writing);
}

Result<Place> HostDos::existing_file(std::string_view path) {
    auto place = locate(folders_, deletions_, path);
    if (!place) return std::unexpected(answer(place.error(), on_disk(Transfer::writing)));
    switch (place->kind) {
        case LastPart::missing: return std::unexpected(refuse(DosError::file_not_found));
        case LastPart::ambiguous: return std::unexpected(refuse_ambiguous(*place));
        case LastPart::device: return std::unexpected(refuse_because(DosError::access_denied, device_named_here(place->device)));
        case LastPart::directory_itself: return std::unexpected(refuse(DosError::access_denied));
        case LastPart::entry: break;
    }
    return std::move(*place);
}

Status HostDos::delete_file(std::string_view path) {
    refusal_reason_.clear();
    settle_every_write();
    auto place = existing_file(path);
    if (!place) return std::unexpected(place.error());
    const int directory = place->directory();
    const char* name = place->host_name.c_str();
    // A link is never followed here: deleting through it is refused, as are directories and
    // everything that is not a plain file, and read-only files even for root: another user's file
    // is one, since removing it would take it from its owner.
    auto seen = status_at(directory, name, Follow::no_links);
    if (!seen) return std::unexpected(answer(Fault::host(seen.error()), on_disk(Transfer::writing)));
    if (seen->type != FileType::regular || (seen->mode & owner_write) == 0 || seen->owner != user_) {
        return std::unexpected(refuse_because(DosError::access_denied, std::string(why_not_writable(*seen, user_))));
    }
    if (is_standard_output_file(seen->identity)) {
        return std::unexpected(refuse_because(DosError::access_denied, std::string(an_output_file)));
    }
    const FileIdentity folder = place->folder->identity();
    const std::string folded = folded_path(path);
    // The file that this run read by that path is the only one it may delete by it: a folder on
    // the way renamed or a link re-pointed since would lead to a file that the run never read.
    const FileNote* read = run_files_.read_note(folder, place->host_name);
    if (read == nullptr && run_files_.read_by_path(folded) != nullptr) {
        return std::unexpected(refuse_because(DosError::access_denied, std::string(moved_away)));
    }
    // What another program saved since this run read the file is kept.
    if (read != nullptr) {
        auto touched = touched_by_others(read->watch);
        if (!touched) return std::unexpected(answer(Fault::host(touched.error()), on_disk(Transfer::writing)));
        if (*touched || !unchanged_since(read->version, *seen)) {
            return std::unexpected(refuse_because(DosError::access_denied, std::string(changed_by_another)));
        }
    }
    // Held with the exclusive lock from now on, so that no other run writes the text this one
    // is about to remove while it is still there.
    if (auto locked = lock_deleted(*place, *seen); !locked) return std::unexpected(answer(locked.error(), on_disk(Transfer::writing)));
    // The name is gone for every call that follows, but the host file stays under it until a
    // rename gives the name to another file, which displaces it in one step, or the run ends.
    deletions_.remember({folder, place->host_name, folded, seen->mode & 0777, seen->owner, seen->group,
                         Withheld{place->folder, read != nullptr ? read->version : version_of(*seen),
                                  read != nullptr ? read->watch : FileWatch{}}});
    return {};
}

std::expected<void, Fault> HostDos::lock_deleted(const Place& place, const FileStatus& seen) {
    if (run_files_.holds_lock(seen.identity)) return {};
    UniqueFd fd = HOST_TRY(open_at(place.directory(), place.host_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    const FileStatus status = HOST_TRY(status_of(fd.get()));
    if (!unchanged_since(version_of(seen), status)) return denied(changed_by_another);
    HOST_TRY(lock_where_possible(fd.get()));
    run_files_.hold_lock(seen.identity, std::move(fd), true, false);
    return {};
}

void HostDos::stop_withholding(const DeletedFile& file) {
    run_files_.release_lock(file.withheld->version.identity);
    deletions_.release(file);
}

std::expected<void, Fault> HostDos::carry_out(const DeletedFile& file) {
    // The files this run made must be found after a power failure before one is deleted.
    HOST_TRY(sync_new_entries());
    auto removed = remove_withheld({file.withheld->folder->fd(), file.host_name}, file.withheld->version, file.withheld->watch);
    file.withheld->folder->changed();
    stop_withholding(file);
    if (!removed) return std::unexpected(Fault::host(removed.error()));
    return {};
}

void HostDos::carry_out_deletions() {
    if (!deletions_.withholds_any()) return;
    for (const DeletedFile& file : deletions_.all_withheld()) {
        // While files that the run wrote still hold their names (a TMP that no rename took), a
        // deleted file goes only where one of them is durable on its file system: a run that
        // failed after the delete leaves the text where the disk holds it, never only in a TMP on
        // another file system. A run whose written files all went on deletes as MS-DOS does.
        if (run_files_.holds_written_files() && !run_files_.holds_durable_write_on(file.withheld->version.identity.device)) {
            stop_withholding(file);
            continue;
        }
        // A failure leaves the file where it is: nothing is lost by that.
        if (!carry_out(file)) break;
    }
}

DosError HostDos::refuse_ambiguous(const Place& place) {
    return refuse_because(DosError::access_denied,
                          "'" + place.host_name + "' and '" + place.other_host_name + "' are one MS-DOS name");
}

bool HostDos::is_standard_output_file(const FileIdentity& file) const {
    return std::find(output_files_.begin(), output_files_.end(), file) != output_files_.end();
}

bool HostDos::written_here(const FileIdentity& file) {
    bool open = false;
    handles_.for_each([&](OpenHandle& entry) { open = open || (entry.writable && entry.identity == file); });
    return open;
}

Status HostDos::rename(std::string_view old_path, std::string_view new_path) {
    refusal_reason_.clear();
    settle_every_write();
    if (drive_of(old_path).value_or('C') != drive_of(new_path).value_or('C')) {
        return std::unexpected(refuse(DosError::not_same_device));
    }
    auto from = existing_file(old_path);
    if (!from) return std::unexpected(from.error());
    auto to = locate(folders_, deletions_, new_path);
    if (!to) return std::unexpected(answer(to.error(), on_disk(Transfer::writing)));
    if (auto free = new_name_free(*to, new_path); !free) return free;

    auto seen = status_at(from->directory(), from->host_name.c_str(), Follow::no_links);
    if (!seen) return std::unexpected(answer(Fault::host(seen.error()), on_disk(Transfer::writing)));
    if (seen->type == FileType::directory) return std::unexpected(refuse(DosError::access_denied));
    if (is_standard_output_file(seen->identity)) {
        return std::unexpected(refuse_because(DosError::access_denied, std::string(an_output_file)));
    }

    auto lent = lender(*to);
    if (!lent) return std::unexpected(answer(lent.error(), on_disk(Transfer::writing)));
    auto written = written_file_may_move(*from, old_path, *seen);
    if (!written) {
        // The deleted file whose name it was to take stays, as it is, for the run too.
        if (*lent && (*lent)->withheld) stop_withholding(**lent);
        return std::unexpected(written.error());
    }
    const Ownership ownership = *lent ? Ownership{(*lent)->owner, (*lent)->group, (*lent)->mode}
                                      : Ownership{seen->owner, seen->group, seen->mode};
    if (*lent && (*lent)->withheld) {
        if (seen->type == FileType::regular) return hand_over_in_place_of(**lent, *from, *to, *seen, *written, ownership);
        if (auto carried = carry_out(**lent); !carried) return std::unexpected(answer(carried.error(), on_disk(Transfer::writing)));
    }
    const std::string name = *lent ? (*lent)->host_name : names::name_to_create(to->component);
    if (*lent && seen->type == FileType::regular) take_ownership_before_move(*from, *seen, ownership);
    auto moved = move_and_list(*from, *to, name, *seen, ownership);
    if (!moved) return std::unexpected(answer(moved.error(), on_disk(Transfer::writing)));
    if (*lent) deletions_.forget(**lent);
    if (*moved == Moved::copied) return {};
    if (auto synced = sync_directory(to->directory()); !synced) {
        return std::unexpected(answer(Fault::host(synced.error()), on_disk(Transfer::writing)));
    }
    return {};
}

Status HostDos::new_name_free(const Place& to, std::string_view new_path) {
    // Rename never replaces: a new name that any entry matches is taken, the old file's own included.
    if (to.kind == LastPart::ambiguous) return std::unexpected(refuse_ambiguous(to));
    // A name whose file this run deleted is taken again only in the folder that held that file:
    // a folder on the way renamed or a link re-pointed since would lead elsewhere.
    if (const auto deleted = deletions_.find_by_path(folded_path(new_path));
        deleted && deleted->withheld && deleted->directory != to.folder->identity()) {
        stop_withholding(*deleted);
        return std::unexpected(refuse_because(DosError::access_denied, std::string(moved_away)));
    }
    if (to.kind != LastPart::missing) {
        // The file that this run deleted there shows again when another program changed it.
        const auto deleted = deletions_.find(to.folder->identity(), to.component);
        if (deleted && deleted->withheld) {
            return std::unexpected(refuse_because(DosError::access_denied, std::string(outgoing_changed)));
        }
        return std::unexpected(refuse_because(DosError::access_denied, "a file of that name is there, and a rename never replaces one"));
    }
    if (!creatable(to.component)) return std::unexpected(refuse(DosError::path_not_found));
    return {};
}

Result<const FileNote*> HostDos::written_file_may_move(const Place& from, std::string_view old_path, const FileStatus& seen) {
    // A file that this run wrote gives up its name only while it is exactly as the run left it,
    // and only in the folder that it was written in. One that a handle of the run still writes
    // is the run's own business.
    if (written_here(seen.identity)) return nullptr;
    const FileNote* written = run_files_.written_note(from.folder->identity(), from.host_name);
    if (written == nullptr) {
        if (run_files_.written_by_path(folded_path(old_path)) != nullptr) {
            return std::unexpected(refuse_because(DosError::access_denied, std::string(moved_away)));
        }
        return nullptr;
    }
    auto touched = touched_by_others(written->watch, run_files_.lock_descriptor(seen.identity));
    if (!touched) return std::unexpected(answer(Fault::host(touched.error()), on_disk(Transfer::writing)));
    if (*touched || !unwritten_since(written->version, seen)) {
        return std::unexpected(refuse_because(DosError::access_denied, std::string(incoming_written)));
    }
    return written;
}

Status HostDos::hand_over_in_place_of(const DeletedFile& gone, const Place& from, const Place& to, const FileStatus& seen,
                                      const FileNote* written, const Ownership& ownership) {
    // The end of a conversion: the file takes the deleted file's place in one step.
    remove_leftovers(*from.folder);
    if (to.folder != from.folder) remove_leftovers(*to.folder);
    const Incoming incoming{{from.directory(), from.host_name},
                            seen,
                            written != nullptr ? std::optional(written->version) : std::nullopt,
                            written != nullptr ? written->watch : FileWatch{},
                            ownership,
                            run_files_.lock_descriptor(seen.identity)};
    auto handed = hand_over(incoming, {{to.directory(), gone.host_name}, gone.withheld->version, gone.withheld->watch});
    if (!handed) {
        from.folder->changed();
        to.folder->changed();
        // Refused by a rule, both files stay as they are, the deleted one included.
        if (handed.error().is_rule()) stop_withholding(gone);
        return std::unexpected(answer(handed.error(), on_disk(Transfer::writing)));
    }
    // Handed over, the file's old name is gone and the deleted file's name holds it: the folder
    // that held the file lists the same names less that one, so that the next run of this process
    // in the folder need not read it again. A folder that only held the deleted name is read anew.
    from.folder->removed(from.host_name);
    if (to.folder != from.folder) to.folder->changed();
    run_files_.release_lock(seen.identity);
    run_files_.release_lock(gone.withheld->version.identity);
    run_files_.forget_written(from.folder->identity(), from.host_name);
    deletions_.forget(gone);
    return {};
}

void HostDos::take_ownership_before_move(const Place& from, const FileStatus& seen, const Ownership& ownership) {
    // The file takes the mode and owner of the file whose name it takes before that name appears,
    // so that no moment shows a private text under it with the wrong mode. It is opened for that,
    // and only a file that is still the one looked at is changed. Without the mode the file stays
    // as private as it was; that is no reason to fail the rename.
    if (auto fd = open_at(from.directory(), from.host_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK)) {
        if (auto opened = status_of(fd->get()); opened && opened->identity == seen.identity) {
            (void)take_ownership(fd->get(), ownership, *opened);
        }
    }
}

std::expected<Moved, Fault> HostDos::move_and_list(const Place& from, const Place& to, const std::string& name,
                                                   const FileStatus& seen, const Ownership& ownership) {
    auto moved = move_file({from.directory(), from.host_name}, seen, {to.directory(), name}, ownership);
    if (!moved || *moved == Moved::copied) {
        // A copy makes and removes names of its own; a failure may have left either.
        from.folder->changed();
        to.folder->changed();
    } else if (from.folder->identity() == to.folder->identity()) {
        // One directory, perhaps reached by two paths that each keep a listing of it: both must
        // hear of the whole rename, or the one would take the folder's new times as its own while
        // it still shows the old name or lacks the new one.
        from.folder->renamed(from.host_name, name);
        if (to.folder != from.folder) to.folder->renamed(from.host_name, name);
    } else {
        from.folder->removed(from.host_name);
        to.folder->added(name);
    }
    if (!moved) return moved;
    // Renamed, the file is no longer the one another run would open under the old name.
    run_files_.release_lock(seen.identity);
    run_files_.forget_written(from.folder->identity(), from.host_name);
    return moved;
}

Status HostDos::find_first(std::string_view pattern, std::uint8_t attributes) {
    refusal_reason_.clear();
    settle_every_write();
    auto place = locate(folders_, deletions_, pattern, LastAs::pattern);
    if (!place) return std::unexpected(answer(place.error(), on_disk(Transfer::reading)));
    if (place->kind == LastPart::directory_itself) return std::unexpected(refuse(DosError::no_more_files));

    const int directory = place->directory();
    auto names = place->folder->names();
    if (!names) return std::unexpected(answer(Fault::host(names.error()), on_disk(Transfer::reading)));
    const names::PaddedName wanted = names::padded_pattern(place->component);
    const FormPrefix starts(wanted);
    const bool with_directories = (attributes & attribute::directory) != 0;

    std::vector<FoundEntry> matches;
    // The names whose 8.3 form fits, gathered first. A pattern without wildcards is a name, and
    // every name whose form it is matches it: the folder's kept matches of it hold them all, in
    // the listing's order. Otherwise the rest of the folder is passed over by the prefix that the
    // pattern begins with.
    std::vector<std::string> fitting;
    const auto gather = [&](const NameListing::Name& name) {
        std::string host_name = name.host_name();
        if (names::short_form_fits(host_name, wanted)) fitting.push_back(std::move(host_name));
    };
    const auto form = names::padded_name(place->component);
    if (form && *form == wanted && std::find(wanted.begin(), wanted.end(), '?') == wanted.end()) {
        for (const NameListing::Position at : place->folder->matching(place->component)) gather((*names)->at(at));
    } else {
        (*names)->for_each_name([&starts](std::uint64_t prefix) { return starts.may_start(prefix); }, gather);
    }
    for (const std::string& host_name : fitting) {
        if (deleted_but_there(*place->folder, deletions_, host_name.c_str())) continue;
        const std::string reported = names::text_of(*names::short_form(host_name));
        if (!reportable(reported)) continue;
        auto status = status_at(directory, host_name.c_str(), Follow::links);
        if (!status) {
            // An entry that vanished, or a link that leads nowhere, is no file to report.
            if (meaning_of(status.error()).outcome != Outcome::hardware) continue;
            return std::unexpected(answer(Fault::host(status.error()), on_disk(Transfer::reading)));
        }
        FoundEntry found;
        if (status->type == FileType::regular) {
            found.attribute = (status->mode & owner_write) == 0 ? attribute::read_only : 0;
            found.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(status->size, 0xFFFFFFFF));
        } else if (status->type == FileType::directory && with_directories) {
            found.attribute = attribute::directory;
        } else {
            continue;
        }
        found.modified = status->modified.tv_sec;
        found.name = reported;
        matches.push_back(std::move(found));
    }
    if (matches.empty()) {
        // A device's name finds nothing: a search never reports a device.
        const DeviceName device = names::device_named(place->component);
        if (device.kind != DeviceKind::none) {
            return std::unexpected(refuse_because(DosError::no_more_files, device_named_here(device)));
        }
        return std::unexpected(refuse(DosError::no_more_files));
    }
    searches_.start(*transfer_area_, std::move(matches));
    return {};
}

Status HostDos::find_next() {
    settle_every_write();
    if (!searches_.next(*transfer_area_)) return std::unexpected(refuse(DosError::no_more_files));
    return {};
}

bool HostDos::same_file(std::string_view path, Handle handle) {
    settle_every_write();
    OpenHandle* entry = handles_.find(handle);
    if (entry == nullptr) return false;
    auto place = locate(folders_, deletions_, path);
    if (!place) return false;
    if (place->kind == LastPart::device) {
        return entry->channel == Channel::device && entry->device.kind == place->device.kind;
    }
    if (place->kind != LastPart::entry || entry->channel == Channel::device) return false;
    auto named = status_at(place->directory(), place->host_name.c_str(), Follow::links);
    if (!named) return false;
    if (entry->identity) return named->identity == *entry->identity;
    auto open = status_of(entry->fd);
    return open && open->identity == named->identity;
}

}  // namespace korvelin::platform
