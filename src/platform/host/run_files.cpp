/*
 * Keeps a run's records about files in small vectors searched from the front. Locks go by file
 * identity, while the read and written versions go by directory identity and exact host name, in
 * two separate lists. Folders with new entries collect until they are taken for syncing.
 */
#include "platform/host/run_files.h"

#include <algorithm>

namespace korvelin::platform::host {

namespace {

// Enough for what a run opens or writes; the oldest note goes first.
constexpr std::size_t most_reads = 32;

}  // namespace

bool RunFiles::holds_lock(const FileIdentity& file) const { return lock_descriptor(file) >= 0; }

void RunFiles::hold_lock(const FileIdentity& file, UniqueFd descriptor) {
    locks_.push_back({file, std::move(descriptor)});
}

int RunFiles::lock_descriptor(const FileIdentity& file) const {
    const auto lock = std::find_if(locks_.begin(), locks_.end(), [&](const Lock& l) { return l.file == file; });
    // The descriptor stays owned by the list, so it must not be used after release_lock().
    return lock != locks_.end() ? lock->descriptor.get() : -1;
}

void RunFiles::release_lock(const FileIdentity& file) {
    std::erase_if(locks_, [&](const Lock& lock) { return lock.file == file; });
}

void RunFiles::note_read(ReadFile file) {
    // Dropping the name's older note first keeps one note per name and moves it to the back, so
    // the front is the oldest. It also means that noting a known name again in a full list pushes
    // out no other: only a 33rd name does.
    std::erase_if(reads_, [&](const ReadFile& r) { return r.directory == file.directory && r.host_name == file.host_name; });
    if (reads_.size() == most_reads) reads_.erase(reads_.begin());
    reads_.push_back(std::move(file));
}

std::optional<FileVersion> RunFiles::read_version(const FileIdentity& directory, std::string_view host_name) const {
    for (const ReadFile& read : reads_) {
        if (read.directory == directory && read.host_name == host_name) return read.version;
    }
    return std::nullopt;
}

void RunFiles::note_written(ReadFile file) {
    std::erase_if(writes_, [&](const ReadFile& w) { return w.directory == file.directory && w.host_name == file.host_name; });
    if (writes_.size() == most_reads) writes_.erase(writes_.begin());
    writes_.push_back(std::move(file));
}

void RunFiles::forget_written(const FileIdentity& directory, std::string_view host_name) {
    // Without this, written_version() would go on giving the old file's version for a new file of
    // the same name.
    std::erase_if(writes_, [&](const ReadFile& w) { return w.directory == directory && w.host_name == host_name; });
}

std::optional<FileVersion> RunFiles::written_version(const FileIdentity& directory, std::string_view host_name) const {
    for (const ReadFile& written : writes_) {
        if (written.directory == directory && written.host_name == host_name) return written.version;
    }
    return std::nullopt;
}

void RunFiles::note_new_entry(std::shared_ptr<Folder> directory) {
    // A folder noted once is synced once.
    if (std::find(new_entries_.begin(), new_entries_.end(), directory) == new_entries_.end()) {
        // Sharing ownership keeps the folder's descriptor open until the sync.
        new_entries_.push_back(std::move(directory));
    }
}

// Leaves the list empty, so the caller now holds the only record of these folders.
std::vector<std::shared_ptr<Folder>> RunFiles::take_new_entry_directories() { return std::exchange(new_entries_, {}); }

}  // namespace korvelin::platform::host
