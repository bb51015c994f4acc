// A channel's record in the data area, and the table of channel numbers 1 to 255 that finds it.
#pragma once

#include <array>
#include <cstdint>

#include "platform/dos.h"
#include "services/files/device_names.h"
#include "services/frame/print_target.h"

namespace korvelin::files {

inline constexpr std::int16_t highest_channel = 255;
inline constexpr std::uint16_t default_buffer_size = 512;
inline constexpr std::uint8_t unlimited_width = 255;

namespace channel_flag {
inline constexpr std::uint8_t not_at_end = 0x01;
inline constexpr std::uint8_t character_device = 0x02;
inline constexpr std::uint8_t console_input = 0x04;   // copied from the device information
inline constexpr std::uint8_t console_output = 0x08;  // copied from the device information
inline constexpr std::uint8_t truncate_pending = 0x10;
// A close of this channel failed and left it open; passes that close every channel skip it, so
// that an end of the run that begins again does not meet the same failure without end.
inline constexpr std::uint8_t close_failed = 0x20;
// The handle is not the channel's own (the keyboard reads standard input; the screen has none):
// closing the channel leaves it alone.
inline constexpr std::uint8_t borrowed_handle = 0x40;
// A file's channel that is no character device: its lines are read from and printed to its buffer
// straight where nothing can fail.
inline constexpr std::uint8_t plain_file = 0x80;
}  // namespace channel_flag

// The fields in their order, the print target's part first (the buffer's size, the position and
// the column); the buffer follows the record at once, then the normalised path with its zero byte.
// Records never move, so the table keeps a plain pointer to each.
struct [[gnu::packed]] ChannelRecord : frame::ChannelBuffer {
    std::uint8_t mode = 0;  // the mode code of the open: read or write
    platform::Handle handle = 0;
    DeviceCode device = DeviceCode::file;
    std::uint8_t width = 0;
    std::uint8_t flags = 0;
    std::uint16_t byte_count = 0;  // valid bytes in the buffer from the last system read
    // The room made for the buffer at open: a character device cuts buffer_size to 1, and the
    // path stays where it was copied.
    std::uint16_t buffer_room = 0;

    [[nodiscard]] std::uint8_t* buffer() noexcept { return reinterpret_cast<std::uint8_t*>(this) + sizeof(ChannelRecord); }
    [[nodiscard]] const char* path() const noexcept {
        return reinterpret_cast<const char*>(this) + sizeof(ChannelRecord) + buffer_room;
    }
    [[nodiscard]] bool has(std::uint8_t flag) const noexcept { return (flags & flag) != 0; }
    [[nodiscard]] bool reading() const noexcept { return mode == 1; }
    [[nodiscard]] bool writing() const noexcept { return mode == 2; }
};

// A record takes as many bytes of the data area as it always did.
static_assert(sizeof(ChannelRecord) == 15);

// How a channel's lines may go straight through its buffer where nothing can fail: a plain
// file's channel, read or written. Both are fixed when the channel opens, so the slot keeps them
// beside the record and the fast ways ask one byte that they load with the record's pointer.
enum class BufferedWay : std::uint8_t { none,
                                        reading,
                                        writing };

struct ChannelSlot {
    ChannelRecord* record = nullptr;
    std::uint16_t offset = 0;  // of the record in the data area, for giving it back
    BufferedWay buffered = BufferedWay::none;
};

namespace detail {
extern std::array<ChannelSlot, highest_channel + 1> channel_table;
// One past the highest channel number that has a record: a run holds a few channels, and the
// passes over the table stop there.
extern std::int16_t channel_table_end;
}  // namespace detail

// The open channel of that number, or nullptr (also for numbers outside 1 to 255).
[[nodiscard]] inline ChannelRecord* channel_record(std::int16_t channel) noexcept {
    if (channel < 1 || channel > highest_channel) return nullptr;
    return detail::channel_table[static_cast<std::size_t>(channel)].record;
}

// The slot of an open channel whose lines go through its buffer that way, or nullptr.
[[nodiscard]] inline const ChannelSlot* buffered_slot(std::int16_t channel, BufferedWay way) noexcept {
    if (channel < 1 || channel > highest_channel) return nullptr;
    const ChannelSlot& slot = detail::channel_table[static_cast<std::size_t>(channel)];
    return slot.buffered == way ? &slot : nullptr;
}

// Frees the channel number and gives the record back to the data area. The handle is the caller's.
void release_channel(std::int16_t channel);

}  // namespace korvelin::files
