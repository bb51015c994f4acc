#include "platform/host/files/run_files.h"

#include <algorithm>

#include "platform/dos_names.h"

namespace korvelin::platform::host {

namespace {

// Enough for what a run opens or writes; the oldest note goes first.
constexpr std::size_t most_reads = 32;

}  // namespace

bool RunFiles::holds_lock(const FileIdentity& file) const { return lock_descriptor(file) >= 0; }

void RunFiles::hold_lock(const FileIdentity& file, UniqueFd descriptor) {
    locks_.push_back({file, std::move(descriptor), std::nullopt});
}

int RunFiles::lock_descriptor(const FileIdentity& file) const {
    const auto lock = std::find_if(locks_.begin(), locks_.end(), [&](const Lock& l) { return l.file == file; });
    return lock != locks_.end() ? lock->descriptor.get() : -1;
}

FileWatch RunFiles::writer_watch(const FileIdentity& file) {
    const auto lock = std::find_if(locks_.begin(), locks_.end(), [&](const Lock& l) { return l.file == file; });
    if (lock == locks_.end()) return watch_file(-1, Watching::writing);
    if (!lock->watch) {
        lock->watch = watch_file(lock->descriptor.get(), Watching::writing);
        const auto moved = std::find_if(handed_on_.begin(), handed_on_.end(), [&](const auto& h) { return h.first == file; });
        if (moved != handed_on_.end()) {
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

void RunFiles::give_up_read_leases(const FileIdentity& file) {
    for (const Read& read : reads_) {
        if (read.note.version.identity == file) end_lease(read.note.watch);
    }
}

bool RunFiles::hand_lock_on(const FileIdentity& file) {
    const auto lock = std::find_if(locks_.begin(), locks_.end(), [&](const Lock& l) { return l.file == file; });
    if (lock == locks_.end()) return false;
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

void RunFiles::note_read(FileNote file, UniqueFd held) {
    std::erase_if(reads_, [&](const Read& r) {
        return r.note.folder->identity() == file.folder->identity() && r.note.host_name == file.host_name;
    });
    if (reads_.size() == most_reads) reads_.erase(reads_.begin());
    reads_.push_back({std::move(file), std::move(held)});
}

const FileNote* RunFiles::read_note(const FileIdentity& directory, std::string_view host_name) const {
    for (const Read& read : reads_) {
        if (read.note.folder->identity() == directory && read.note.host_name == host_name) return &read.note;
    }
    return nullptr;
}

const FileNote* RunFiles::read_by_path(std::string_view path) const {
    for (const Read& read : reads_) {
        if (read.note.path == path) return &read.note;
    }
    return nullptr;
}

void RunFiles::note_written(FileNote file) {
    forget_written(file.folder->identity(), file.host_name);
    if (writes_.size() == most_reads) writes_.erase(writes_.begin());
    writes_.push_back(std::move(file));
}

void RunFiles::forget_written(const FileIdentity& directory, std::string_view host_name) {
    std::erase_if(writes_, [&](const FileNote& w) { return w.folder->identity() == directory && w.host_name == host_name; });
}

const FileNote* RunFiles::written_note(const FileIdentity& directory, std::string_view host_name) const {
    for (const FileNote& written : writes_) {
        if (written.folder->identity() == directory && written.host_name == host_name) return &written;
    }
    return nullptr;
}

const FileNote* RunFiles::written_by_path(std::string_view path) const {
    for (const FileNote& written : writes_) {
        if (written.path == path) return &written;
    }
    return nullptr;
}

namespace {

bool still_as_written(const FileNote& written) {
    auto now = status_at(written.folder->fd(), written.host_name.c_str(), Follow::no_links);
    return now && unwritten_since(written.version, *now);
}

}  // namespace

bool RunFiles::holds_written_files() const { return std::any_of(writes_.begin(), writes_.end(), still_as_written); }

bool RunFiles::holds_durable_write_on(dev_t device) const {
    return std::any_of(writes_.begin(), writes_.end(), [&](const FileNote& written) {
        return written.version.identity.device == device && still_as_written(written);
    });
}

void RunFiles::note_new_entry(std::shared_ptr<Folder> directory) {
    // A folder noted once is synced once.
    if (std::find(new_entries_.begin(), new_entries_.end(), directory) == new_entries_.end()) {
        new_entries_.push_back(std::move(directory));
    }
}

std::vector<std::shared_ptr<Folder>> RunFiles::take_new_entry_directories() { return std::exchange(new_entries_, {}); }

}  // namespace korvelin::platform::host
