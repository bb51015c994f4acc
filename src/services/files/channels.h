// Numbered file channels: opening one, and closing channels.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "services/frame/run_error.h"

namespace korvelin::files {

enum class ChannelMode : std::uint16_t { read = 1,
                                         write = 2 };

inline constexpr std::int16_t default_record_length = -1;

// Opens a file or a reserved device as a channel (1 to 255).
void open_channel(std::string_view name, std::int16_t channel, std::int16_t record_length, ChannelMode mode,
                  const frame::Site& site = frame::Site::current());

// Closes the listed channels in order; channels that are not open are skipped.
void close_channels(std::initializer_list<std::int16_t> channels, const frame::Site& site = frame::Site::current());
// Closes every open channel (a count of 0); also the end of the run's action. A channel whose
// close failed once and left it open is skipped, so an end of the run that begins again ends.
void close_all_channels(const frame::Site& site = frame::Site::current());

// For the hardware-failure handler, before it raises: a channel that was being closed has its
// handle closed and its record freed, and a bare handle that an open was closing is closed.
void release_half_done_close() noexcept;

// Forgets every channel, the print target and any half-done close without a system call: a new
// run's data area holds no channel record. For a process that runs more than once.
void forget_channels() noexcept;

}  // namespace korvelin::files
