/*
 * Remembers locks by file identity, notes of files read and written by folder and name, and
 * folders with new entries. A lock moves to another descriptor in two calls, hand_lock_on and then
 * hold_lock; whether the old watch was broken waits in between until writer_watch begins the new
 * one. Notes only record a state, so whether a written file is still there is asked of the host
 * anew. A pointer to a note holds only until the next put or forget of its kind.
 */
#include "platform/host/files/run_files.h"

#include <algorithm>

#include "platform/dos_names.h"

namespace korvelin::platform::host {

namespace {

// Enough for what a run opens or writes; the oldest note goes first.
constexpr std::size_t most_notes = 32;

}  // namespace

bool RunFiles::holds_lock(const FileIdentity& file) const { return lock_descriptor(file) >= 0; }

void RunFiles::hold_lock(const FileIdentity& file, UniqueFd descriptor, bool reads, bool writes) {
    locks_.push_back({file, std::move(descriptor), std::nullopt, reads, writes});
}

int RunFiles::lock_descriptor(const FileIdentity& file) const {
    const auto lock = std::find_if(locks_.begin(), locks_.end(), [&](const Lock& l) { return l.file == file; });
    return lock != locks_.end() ? lock->descriptor.get() : -1;
}

bool RunFiles::lock_opened_for(const FileIdentity& file, bool reading, bool writing) const {
    const auto lock = std::find_if(locks_.begin(), locks_.end(), [&](const Lock& l) { return l.file == file; });
    return lock != locks_.end() && (!reading || lock->reads) && (!writing || lock->writes);
}

// The watch is begun on the first request and a copy returned; give_up_lease and hand_lock_on act
// on the one stored with the lock. Without a lock the answer is a watch on descriptor -1, and
// nothing is stored.
FileWatch RunFiles::writer_watch(const FileIdentity& file) {
    const auto lock = std::find_if(locks_.begin(), locks_.end(), [&](const Lock& l) { return l.file == file; });
    if (lock == locks_.end()) return watch_file(-1, Watching::writing);
    if (!lock->watch) {
        lock->watch = watch_file(lock->descriptor.get(), Watching::writing);
        const auto moved = std::find_if(handed_on_.begin(), handed_on_.end(), [&](const auto& h) { return h.first == file; });
        if (moved != handed_on_.end()) {
            // Set before the copy goes out, and the entry is used up: a break heard before the
            // lock moved shows in the first watch begun after it.
            lock->watch->broken_before = moved->second;
            handed_on_.erase(moved);
        }
    }
    return *lock->watch;
}

void RunFiles::give_up_lease(const FileIdentity& file) {
    const auto lock = std::find_if(locks_.begin(), locks_.end(), [&](const Lock& l) { return l.file == file; });
    if (lock != locks_.end() && lock->watch) end_lease(*lock->watch);
}

// One file may have been read under several names, so each note with its identity gives up its
// lease.
void RunFiles::give_up_read_leases(const FileIdentity& file) {
    reads_.for_each([&](const FileNote& read) {
        if (read.version.identity == file) end_lease(read.watch);
    });
}

bool RunFiles::hand_lock_on(const FileIdentity& file) {
    const auto lock = std::find_if(locks_.begin(), locks_.end(), [&](const Lock& l) { return l.file == file; });
    if (lock == locks_.end()) return false;
    // The order counts: the break is asked about before the lease goes, and the lease goes before
    // the erase below destroys the lock's descriptor.
    const bool broken = lock->watch && lease_broken(*lock->watch);
    if (lock->watch && lock->watch->leased) give_lease_back(lock->watch->fd);
    std::erase_if(handed_on_, [&](const auto& h) { return h.first == file; });
    handed_on_.emplace_back(file, broken);
    locks_.erase(lock);
    return true;
}

void RunFiles::release_lock(const FileIdentity& file) {
    std::erase_if(locks_, [&](const Lock& lock) { return lock.file == file; });
}

std::string folded_path(std::string_view dos_path) {
    std::string folded(dos_path);
    for (char& c : folded) c = names::is_separator(c) ? '\\' : names::upper_case(c);
    return folded;
}

// The old note of the same name goes first, so that a renewed one moves to the newest end and a
// full list loses no other note for it. With 32 other names noted, a new one pushes out the front
// note, and with it the descriptor held for its watch.
void RunFiles::Notes::put(FileNote note, UniqueFd held) {
    forget(note.folder->identity(), note.host_name);
    if (notes_.size() == most_notes) notes_.erase(notes_.begin());
    notes_.push_back({std::move(note), std::move(held)});
}

const FileNote* RunFiles::Notes::find(const FileIdentity& directory, std::string_view host_name) const {
    const auto found = std::find_if(notes_.begin(), notes_.end(), [&](const Noted& n) {
        return n.note.folder->identity() == directory && n.note.host_name == host_name;
    });
    return found != notes_.end() ? &found->note : nullptr;
}

const FileNote* RunFiles::Notes::find_by_path(std::string_view path) const {
    const auto found = std::find_if(notes_.begin(), notes_.end(), [&](const Noted& n) { return n.note.path == path; });
    return found != notes_.end() ? &found->note : nullptr;
}

void RunFiles::Notes::forget(const FileIdentity& directory, std::string_view host_name) {
    std::erase_if(notes_, [&](const Noted& n) { return n.note.folder->identity() == directory && n.note.host_name == host_name; });
}

void RunFiles::note_read(FileNote file, UniqueFd held) { reads_.put(std::move(file), std::move(held)); }

const FileNote* RunFiles::read_note(const FileIdentity& directory, std::string_view host_name) const {
    return reads_.find(directory, host_name);
}

const FileNote* RunFiles::read_by_path(std::string_view path) const { return reads_.find_by_path(path); }

void RunFiles::note_written(FileNote file) { writes_.put(std::move(file), UniqueFd{}); }

void RunFiles::forget_written(const FileIdentity& directory, std::string_view host_name) { writes_.forget(directory, host_name); }

const FileNote* RunFiles::written_note(const FileIdentity& directory, std::string_view host_name) const {
    return writes_.find(directory, host_name);
}

const FileNote* RunFiles::written_by_path(std::string_view path) const { return writes_.find_by_path(path); }

namespace {

// The name is looked up again without following links; a status that fails, as for a deleted file,
// counts as no longer as written.
bool still_as_written(const FileNote& written) {
    auto now = status_at(written.folder->fd(), written.host_name.c_str(), Follow::no_links);
    return now && unwritten_since(written.version, *now);
}

}  // namespace

bool RunFiles::holds_written_files() const { return writes_.any(still_as_written); }

bool RunFiles::holds_durable_write_on(dev_t device) const {
    // The device is compared first, so that the host is asked only about files on that file
    // system.
    return writes_.any([&](const FileNote& written) { return written.version.identity.device == device && still_as_written(written); });
}

void RunFiles::note_new_entry(std::shared_ptr<Folder> directory) {
    // A folder noted once is synced once.
    if (std::find(new_entries_.begin(), new_entries_.end(), directory) == new_entries_.end()) {
        new_entries_.push_back(std::move(directory));
    }
}

// The list is emptied as it is handed over: a second call returns nothing until another folder is
// noted, and a folder that the caller could not sync must be noted again to be remembered.
std::vector<std::shared_ptr<Folder>> RunFiles::take_new_entry_directories() { return std::exchange(new_entries_, {}); }

}  // namespace korvelin::platform::host
