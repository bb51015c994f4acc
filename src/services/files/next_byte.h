// Handing out a reading channel's bytes one at a time from its buffer, refilled 512 bytes a time.
#pragma once

#include <array>
#include <span>

#include "platform/text_codes.h"
#include "services/files/channel_record.h"
#include "services/files/line_bytes.h"

namespace korvelin::files {

inline constexpr int end_of_data = -1;
inline constexpr int no_byte_ahead = -1;

// Reads the next block into the buffer with one system read. False, and the channel at its end,
// when no byte arrives; a read error raises its run error and leaves the channel open.
[[nodiscard]] bool refill(ChannelRecord& record);

// A byte 0 to 255, or end_of_data. A 1Ah byte ends the data of a file but is ordinary data on a
// character device; it stays in the buffer, undelivered.
[[nodiscard]] inline int next_byte(ChannelRecord& record) {
    if (!record.has(channel_flag::not_at_end)) [[unlikely]]
        return end_of_data;
    if (record.position == record.byte_count) [[unlikely]] {
        if (!refill(record)) return end_of_data;
    }
    const std::uint8_t byte = record.buffer()[record.position];
    if (byte == platform::text::end_of_file_mark && !record.has(channel_flag::character_device)) [[unlikely]] {
        record.flags &= static_cast<std::uint8_t>(~channel_flag::not_at_end);
        return end_of_data;
    }
    ++record.position;
    return byte;
}

// Only right after next_byte delivered a byte, which is then still in the buffer.
inline void push_back(ChannelRecord& record) noexcept { --record.position; }

}  // namespace korvelin::files

namespace korvelin::files {

// Next byte and push back for the length of one read line, with the buffer position held in a
// local: the record's position is brought up to date before every refill and when the cursor goes.
// A position that has to take the slow way (buffer used up, end of the data met) stops the fast
// one by making the buffer look used up.
class ByteCursor {
public:
    explicit ByteCursor(ChannelRecord& record) noexcept
        : record_(record),
          buffer_(record.buffer()),
          position_(record.position),
          count_(record.has(channel_flag::not_at_end) ? record.byte_count : record.position),
          ends_at_1a_(!record.has(channel_flag::character_device)) {}
    ~ByteCursor() { record_.position = position_; }
    ByteCursor(const ByteCursor&) = delete;
    ByteCursor& operator=(const ByteCursor&) = delete;

    [[nodiscard]] int next() {
        if (position_ == count_) [[unlikely]]
            return next_the_slow_way();
        const std::uint8_t byte = buffer_[position_];
        if (byte == platform::text::end_of_file_mark && ends_at_1a_) [[unlikely]]
            return next_the_slow_way();
        ++position_;
        return byte;
    }
    void push_back() noexcept { --position_; }

    // The byte `distance` places past the position as it lies in the buffer, without taking it,
    // or no_byte_ahead when the buffer does not hold it (or the data ended before it).
    [[nodiscard]] int ahead(std::uint16_t distance) const noexcept {
        return position_ + distance < count_ ? buffer_[position_ + distance] : no_byte_ahead;
    }
    // Past bytes that ahead() showed.
    void skip(std::uint16_t count) noexcept { position_ = static_cast<std::uint16_t>(position_ + count); }

    // The bytes from the position up to the next one that the line reader must look at on its
    // own (CR, LF, 00h, 1Ah) or the end of the buffer; the position moves past them.
    [[nodiscard]] std::span<const std::uint8_t> plain_run() noexcept {
        const std::uint8_t* start = buffer_ + position_;
        const std::uint8_t* end = first_looked_at(start, buffer_ + count_);
        position_ = static_cast<std::uint16_t>(end - buffer_);
        return {start, end};
    }

private:
    int next_the_slow_way() {
        record_.position = position_;
        const int byte = next_byte(record_);
        position_ = record_.position;
        count_ = record_.has(channel_flag::not_at_end) ? record_.byte_count : position_;
        return byte;
    }

    ChannelRecord& record_;
    const std::uint8_t* buffer_;
    std::uint16_t position_;
    std::uint16_t count_;
    bool ends_at_1a_;
};

}  // namespace korvelin::files
