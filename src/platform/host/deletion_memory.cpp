#include "platform/host/deletion_memory.h"

#include "platform/dos_names.h"

namespace korvelin::platform::host {

void DeletionMemory::remember(DeletedFile file) {
    if (files_.size() == capacity) files_.pop_front();
    files_.push_back(std::move(file));
}

std::optional<DeletedFile> DeletionMemory::find(const FileIdentity& directory, std::string_view component) const {
    // Newest first, since several host names can match one component: "abcdefgh.txt1" and
    // "abcdefgh.txt2" both shorten to ABCDEFGH.TXT.
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
        if (it->directory == directory && names::names_match(component, it->host_name)) return *it;
    }
    return std::nullopt;
}

void DeletionMemory::forget(const DeletedFile& file) {
    std::erase_if(files_, [&](const DeletedFile& f) { return f.directory == file.directory && f.host_name == file.host_name; });
}

}  // namespace korvelin::platform::host
