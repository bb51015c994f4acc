// The files deleted during the run, so that a file made again under one of their names takes its place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/host_calls.h"

namespace korvelin::platform::host {

struct DeletedFile {
    FileIdentity directory;
    std::string host_name;
    mode_t mode = 0;  // permission bits
    uid_t owner = 0;
    gid_t group = 0;
};

class DeletionMemory {
public:
    static constexpr std::size_t capacity = 32;

    void remember(DeletedFile file);
    // The latest file deleted in the directory under a name that the component matches.
    [[nodiscard]] std::optional<DeletedFile> find(const FileIdentity& directory, std::string_view component) const;
    // Once its name is taken again, a deleted file lends it no more.
    void forget(const DeletedFile& file);
    // Whether a call may need the directory's identity at all.
    [[nodiscard]] bool empty() const { return files_.empty(); }

private:
    std::deque<DeletedFile> files_;
};

}  // namespace korvelin::platform::host
