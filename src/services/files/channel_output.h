// Handing a writing channel's bytes to MS-DOS: put bytes into its buffer, and flush it.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "services/files/channel_record.h"

namespace korvelin::files {

enum class FlushDuring : std::uint8_t { print,
                                        close };

// The truncate-pending empty write first, then the waiting bytes. A short write closes the handle,
// releases the channel and raises 61 "Disk full"; a write error raises 70 or 75, and during a
// close the handle is closed and the channel released first.
void flush(std::int16_t channel, ChannelRecord& record, FlushDuring during);

// The buffer goes to MS-DOS only when a byte arrives at a full buffer, never as soon as it fills.
inline void put_bytes(std::int16_t channel, ChannelRecord& record, std::string_view bytes) {
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    // The common case: the bytes fit in the room that the buffer has left.
    if (left <= std::size_t{record.buffer_size} - record.position) {
        std::uint8_t* to = record.buffer() + record.position;
        // A line end, or a line of a few bytes, is cheaper to copy here than through a call.
        if (left <= 4) {
            for (std::size_t i = 0; i < left; ++i) to[i] = static_cast<std::uint8_t>(next[i]);
        } else {
            std::memcpy(to, next, left);
        }
        record.position = static_cast<std::uint16_t>(record.position + left);
        return;
    }
    while (left != 0) {
        if (record.position == record.buffer_size) flush(channel, record, FlushDuring::print);
        const std::size_t n = std::min<std::size_t>(left, record.buffer_size - record.position);
        std::memcpy(record.buffer() + record.position, next, n);
        record.position = static_cast<std::uint16_t>(record.position + n);
        next += n;
        left -= n;
    }
}

}  // namespace korvelin::files
