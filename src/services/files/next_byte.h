// Handing out a reading channel's bytes one at a time from its buffer, refilled 512 bytes a time.
#pragma once

#include "services/files/channel_record.h"

namespace korvelin::files {

inline constexpr int end_of_data = -1;

// Reads the next block into the buffer with one system read. False, and the channel at its end,
// when no byte arrives; a read error raises its run error and leaves the channel open.
[[nodiscard]] bool refill(ChannelRecord& record);

// A byte 0 to 255, or end_of_data. A 1Ah byte ends the data of a file but is ordinary data on a
// character device; it stays in the buffer, undelivered.
[[nodiscard]] inline int next_byte(ChannelRecord& record) {
    if (!record.has(channel_flag::not_at_end)) [[unlikely]] return end_of_data;
    if (record.position == record.byte_count) [[unlikely]] {
        if (!refill(record)) return end_of_data;
    }
    const std::uint8_t byte = record.buffer()[record.position];
    if (byte == 0x1A && !record.has(channel_flag::character_device)) [[unlikely]] {
        record.flags &= static_cast<std::uint8_t>(~channel_flag::not_at_end);
        return end_of_data;
    }
    ++record.position;
    return byte;
}

// Only right after next_byte delivered a byte, which is then still in the buffer.
inline void push_back(ChannelRecord& record) noexcept { --record.position; }

}  // namespace korvelin::files
