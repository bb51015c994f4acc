// One state of a host file: which file it is, its length, and when its data and its status last changed.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/host/system/host_calls.h"

namespace korvelin::platform::host {

struct FileVersion {
    FileIdentity identity;
    std::uint64_t size = 0;
    timespec modified{};
    timespec changed{};
};

[[nodiscard]] inline FileVersion version_of(const FileStatus& status) {
    return {status.identity, status.size, status.modified, status.changed};
}

// Nothing of the file has changed: no write, no cut, no change of its mode, no other file put in
// its place.
[[nodiscard]] inline bool unchanged_since(const FileVersion& then, const FileStatus& now) {
    return then.identity == now.identity && then.size == now.size && same_time(then.modified, now.modified) &&
           same_time(then.changed, now.changed);
}

// The same file with the same data, though its status may have changed since: what a rename of
// its own leaves of a file, which stamps a new change time.
[[nodiscard]] inline bool same_data_since(const FileVersion& then, const FileStatus& now) {
    return then.identity == now.identity && then.size == now.size && same_time(then.modified, now.modified);
}

// Not written since: the same file, the same length, no change of any kind stamped on it. A
// write that puts back the modification time afterwards still stamps a change time.
[[nodiscard]] inline bool unwritten_since(const FileVersion& then, const FileStatus& now) {
    return then.identity == now.identity && then.size == now.size && same_time(then.changed, now.changed);
}

}  // namespace korvelin::platform::host
