// One open MS-DOS handle of the host platform, and the table of them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/host/files/file_watch.h"
#include "platform/host/files/known_folders.h"
#include "platform/host/files/read_ahead.h"
#include "platform/host/files/write_behind.h"
#include "platform/host/system/host_calls.h"
#include "platform/host/system/unique_fd.h"

namespace korvelin::platform::host {

using names::DeviceKind;
using names::DeviceName;

enum class Channel : std::uint8_t {
    file,    // a regular file: reads and writes at the handle's own position, with a read-ahead
    stream,  // a standard handle, pipe or host character device: the host's own position
    device,  // an MS-DOS device name; a descriptor only for a console with a terminal behind it
};

struct OpenHandle {
    Channel channel = Channel::file;
    UniqueFd owned;  // empty for the standard handles, which stay the process's own
    int fd = -1;     // the descriptor that reads and writes go to; -1: nothing attached
    bool readable = true;
    bool writable = false;
    bool sync_at_close = false;  // a file opened for writing: made durable at close once written
    bool written = false;
    bool standard = false;  // one of the process's standard handles
    bool raw = false;       // set by 4401h
    std::uint64_t position = 0;
    std::optional<FileIdentity> identity;
    // For a file opened for writing or made: the directory and host name it was opened under, the
    // folded MS-DOS path that reached it, and the watch that tells of other programs' opens.
    std::optional<FileIdentity> directory;
    std::shared_ptr<Folder> folder;
    std::string host_name;
    std::string path;
    FileWatch watch;
    // For a file opened for reading where no lease watches it: the sum of what was read.
    std::shared_ptr<ContentSum> read_sum;
    bool shares_file = false;  // another open handle is on the same host file (kept by the table)
    DeviceName device;
    // A standard handle's descriptor as the run found it, which stays the same open file: none
    // for a file, a pipe or a socket, con for a terminal, nul for the null device, aux for any
    // other character device; or the error that its status gave.
    Sys<DeviceKind> stream_kind{DeviceKind::none};
    bool plain_stream = false;
    // For a standard handle: the file, pipe or device it writes to, which no function may touch.
    std::optional<FileIdentity> output_file;  // a standard handle on a regular file, a pipe, a socket or the null device
    ReadAhead read_ahead;
    WriteBehind write_behind;
};

// Handles 0 to 254, as many as an MS-DOS job file table can hold.
class HandleTable {
public:
    static constexpr std::size_t size = 255;
    static constexpr Handle first_free = 5;  // the handles below it are the standard ones a program starts with

    [[nodiscard]] OpenHandle* find(Handle handle) {
        return handle < size ? slots_[handle].get() : nullptr;
    }
    // The lowest free handle, or none when the table is full.
    [[nodiscard]] std::optional<Handle> free_handle() const {
        for (std::size_t h = first_free; h < end_; ++h) {
            if (!slots_[h]) return static_cast<Handle>(h);
        }
        const std::size_t next = std::max<std::size_t>(end_, first_free);
        if (next < size) return static_cast<Handle>(next);
        return std::nullopt;
    }
    void put(Handle handle, std::unique_ptr<OpenHandle> entry) {
        std::unique_ptr<OpenHandle> old = std::move(slots_[handle]);
        slots_[handle] = std::move(entry);
        if (slots_[handle] && handle >= end_) end_ = std::size_t{handle} + 1;
        if (old && old->identity) mark_sharing(*old->identity);
        if (slots_[handle] && slots_[handle]->identity) mark_sharing(*slots_[handle]->identity);
        shrink_end();
    }
    [[nodiscard]] std::unique_ptr<OpenHandle> take(Handle handle) {
        std::unique_ptr<OpenHandle> entry = std::move(slots_[handle]);
        if (entry && entry->identity) mark_sharing(*entry->identity);
        shrink_end();
        return entry;
    }

    template <class Visit>
    void for_each(Visit visit) {
        for (std::size_t h = 0; h < end_; ++h) {
            if (slots_[h]) visit(*slots_[h]);
        }
    }

private:
    // Whether each open handle on the file shares it with another, after one came or went.
    void mark_sharing(const FileIdentity& file) {
        std::size_t holders = 0;
        for (std::size_t h = 0; h < end_; ++h) {
            if (slots_[h] && slots_[h]->identity == file) ++holders;
        }
        for (std::size_t h = 0; h < end_; ++h) {
            if (slots_[h] && slots_[h]->identity == file) slots_[h]->shares_file = holders > 1;
        }
    }
    void shrink_end() {
        while (end_ > 0 && !slots_[end_ - 1]) --end_;
    }

    std::array<std::unique_ptr<OpenHandle>, size> slots_;
    // One past the highest handle in use: a run holds a handful, and the passes over the table
    // stop there.
    std::size_t end_ = 0;
};

}  // namespace korvelin::platform::host
