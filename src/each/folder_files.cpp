#include "each/folder_files.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>

namespace korvelin::each {

namespace host = platform::host;

namespace {

// The kind of each entry of the folder, from its record where the file system gives it there, else
// from a look at the entry, which is not followed when it is a link; an entry gone since it was
// listed is passed over.
template <class Each>
host::Sys<void> for_each_entry(int directory, const char* folder, Each&& each) {
    auto opened = host::open_at(directory, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (!opened) return std::unexpected(opened.error());
    const int fd = opened->get();
    return host::read_directory(fd, host::ReadFrom::where_it_stands, [&](const host::DirectoryRecords& records) {
        records.for_each_name([&](const host::DirectoryName& listed) {
            if (listed.type == DT_REG) {
                each(listed.name, host::FileType::regular);
            } else if (listed.type == DT_DIR) {
                each(listed.name, host::FileType::directory);
            } else if (listed.type == DT_UNKNOWN) {
                const std::string name(listed.name);
                const auto status = host::status_at(fd, name.c_str(), host::Follow::no_links);
                if (status) each(listed.name, status->type);
            }
        });
    });
}

}  // namespace

host::Sys<FolderFiles> regular_files_in(int directory, const char* folder) {
    FolderFiles files;
    auto read = for_each_entry(directory, folder, [&](std::string_view name, host::FileType type) {
        if (type != host::FileType::regular) return;
        files.starts_.push_back(static_cast<std::uint32_t>(files.names_.size()));
        files.names_ += name;
        files.names_ += '\0';
    });
    if (!read) return std::unexpected(read.error());
    const char* const names = files.names_.data();
    std::sort(files.starts_.begin(), files.starts_.end(),
              [names](std::uint32_t a, std::uint32_t b) { return std::string_view(names + a) < std::string_view(names + b); });
    return files;
}

host::Sys<FolderEntries> entries_of(int directory, const char* folder) {
    FolderEntries entries;
    auto read = for_each_entry(directory, folder, [&](std::string_view name, host::FileType type) {
        if (type == host::FileType::regular) ++entries.files;
        if (type == host::FileType::directory) entries.folders.emplace_back(name);
    });
    if (!read) return std::unexpected(read.error());
    std::sort(entries.folders.begin(), entries.folders.end());
    return entries;
}

}  // namespace korvelin::each
