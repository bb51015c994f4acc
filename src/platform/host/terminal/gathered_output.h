// The screen's one-byte writes to a standard output that no display shows, held for one host write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvelin::platform::host {

// One fixed buffer for the process, since there is one standard output. Only the converter's
// thread adds and takes; a signal handler that ends the process may take what is there.
inline constexpr std::size_t gathered_output_room = 4096;

// Adds the byte; false when the buffer is full and the byte was not taken.
[[nodiscard]] bool gather_output_byte(std::uint8_t byte) noexcept;
// Adds as many of the bytes as there is room for, in order; how many it took.
[[nodiscard]] std::size_t gather_output_bytes(std::span<const std::uint8_t> bytes) noexcept;
// What is gathered, in order, and an empty buffer from now on. The bytes stay valid until the
// next byte is gathered.
[[nodiscard]] std::span<const std::uint8_t> take_gathered_output() noexcept;
[[nodiscard]] bool output_gathered() noexcept;
// Writes what is gathered to standard output as far as it goes: for a handler that ends the
// process, which must not leave behind bytes that the per-byte writes would already have written.
// Safe in a signal handler.
void write_gathered_output_now() noexcept;

}  // namespace korvelin::platform::host
