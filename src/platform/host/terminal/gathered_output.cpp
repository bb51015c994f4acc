#include "platform/host/terminal/gathered_output.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "platform/host/system/host_calls.h"

namespace korvelin::platform::host {

namespace {

std::array<std::uint8_t, gathered_output_room> bytes{};
// A byte is stored before the length that covers it, so a handler that interrupts an addition
// sees only bytes that are there; taking empties the buffer at once, so a handler that
// interrupts the hand-over never writes its bytes a second time.
std::atomic<std::size_t> length{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

}  // namespace

bool gather_output_byte(std::uint8_t byte) noexcept {
    const std::size_t n = length.load(std::memory_order_relaxed);
    if (n == bytes.size()) return false;
    bytes[n] = byte;
    length.store(n + 1, std::memory_order_release);
    return true;
}

std::size_t gather_output_bytes(std::span<const std::uint8_t> from) noexcept {
    const std::size_t n = length.load(std::memory_order_relaxed);
    const std::size_t count = std::min(from.size(), bytes.size() - n);
    std::copy_n(from.begin(), count, bytes.begin() + static_cast<std::ptrdiff_t>(n));
    length.store(n + count, std::memory_order_release);
    return count;
}

std::span<const std::uint8_t> take_gathered_output() noexcept {
    return {bytes.data(), length.exchange(0, std::memory_order_acq_rel)};
}

bool output_gathered() noexcept { return length.load(std::memory_order_relaxed) != 0; }

void write_gathered_output_now() noexcept {
    const std::span<const std::uint8_t> pending = take_gathered_output();
    if (!pending.empty()) write_fully(1, reinterpret_cast<const char*>(pending.data()), pending.size());
}

}  // namespace korvelin::platform::host
