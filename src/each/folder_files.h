// The regular files of one folder in byte order, read by whoever converts them: the names are
// kept in one buffer, a few bytes beside each, and never in a second process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/system/host_calls.h"

namespace korvelin::each {

class FolderFiles {
public:
    [[nodiscard]] std::size_t size() const { return starts_.size(); }
    [[nodiscard]] std::string_view operator[](std::size_t at) const {
        const std::uint32_t start = starts_[at];
        return {names_.data() + start, names_.find('\0', start) - start};
    }

private:
    friend platform::host::Sys<FolderFiles> regular_files_in(int directory, const char* folder);
    std::string names_;  // each name followed by a zero byte
    std::vector<std::uint32_t> starts_;
};

// The regular files of the folder (symbolic links not followed), in byte order; a name that goes
// while the folder is read is left out.
[[nodiscard]] platform::host::Sys<FolderFiles> regular_files_in(int directory, const char* folder);

// What a walk of a folder needs of its entries: how many regular files, and the folders in it.
struct FolderEntries {
    std::uint64_t files = 0;
    std::vector<std::string> folders;  // in byte order
};
[[nodiscard]] platform::host::Sys<FolderEntries> entries_of(int directory, const char* folder);

}  // namespace korvelin::each
