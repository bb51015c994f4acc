#include "platform/host/files/deletion_memory.h"

#include <algorithm>

#include "platform/dos_names.h"

namespace korvelin::platform::host {

namespace {

bool same_entry(const DeletedFile& a, const DeletedFile& b) { return a.directory == b.directory && a.host_name == b.host_name; }

}  // namespace

void DeletionMemory::remember(DeletedFile file) {
    // A file deleted again under the same name is another file: the earlier one is gone.
    forget(file);
    if (files_.size() >= capacity) {
        // The oldest file that only lends its name makes room.
        const auto oldest = std::find_if(files_.begin(), files_.end(), [](const DeletedFile& f) { return !f.withheld; });
        if (oldest != files_.end()) files_.erase(oldest);
    }
    if (file.withheld) ++withheld_count_;
    files_.push_back(std::move(file));
}

std::optional<DeletedFile> DeletionMemory::find(const FileIdentity& directory, std::string_view component) const {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
        if (it->directory == directory && names::names_match(component, it->host_name)) return *it;
    }
    return std::nullopt;
}

std::optional<DeletedFile> DeletionMemory::find_by_path(std::string_view path) const {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
        if (it->path == path) return *it;
    }
    return std::nullopt;
}

void DeletionMemory::forget(const DeletedFile& file) {
    std::erase_if(files_, [&](const DeletedFile& f) {
        if (!same_entry(f, file)) return false;
        if (f.withheld) --withheld_count_;
        return true;
    });
}

const Withheld* DeletionMemory::withheld(const FileIdentity& directory, std::string_view host_name) const {
    if (withheld_count_ == 0) return nullptr;
    for (const DeletedFile& f : files_) {
        if (f.withheld && f.directory == directory && f.host_name == host_name) return &*f.withheld;
    }
    return nullptr;
}

void DeletionMemory::release(const DeletedFile& file) {
    for (DeletedFile& f : files_) {
        if (f.withheld && same_entry(f, file)) {
            f.withheld.reset();
            --withheld_count_;
        }
    }
}

std::vector<DeletedFile> DeletionMemory::all_withheld() const {
    std::vector<DeletedFile> withheld;
    for (const DeletedFile& f : files_) {
        if (f.withheld) withheld.push_back(f);
    }
    return withheld;
}

}  // namespace korvelin::platform::host
