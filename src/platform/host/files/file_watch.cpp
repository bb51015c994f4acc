/*
 * Detects other programs' access to a watched file through a kernel lease or, where none is
 * granted, a sum of its bytes. watch_file resets the descriptor's slot in a shared table before
 * asking for the lease; after that the break handler and end_lease compete to change the slot, and
 * the first one decides what lease_broken reports. Without a lease the caller feeds the sum in
 * file order, and touched_by_others reads the file again to compare.
 */
#include "platform/host/files/file_watch.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

namespace korvelin::platform::host {

namespace {

// A lease break is told with a real-time signal, which carries the descriptor.
int lease_signal() { return SIGRTMIN + 4; }

// The descriptors whose lease the kernel broke, one flag each; descriptors past the table take
// no lease, so that none goes unheard.
constexpr std::size_t watched_descriptors = 1024;
constexpr std::uint8_t watching = 0;
constexpr std::uint8_t broken_by_another = 1;
constexpr std::uint8_t given_back = 2;
std::array<std::atomic<std::uint8_t>, watched_descriptors> broken{};

// The opener is not kept waiting: the lease goes back at once, and the break is remembered.
void on_break(int fd) noexcept {
    if (fd < 0 || static_cast<std::size_t>(fd) >= watched_descriptors) return;
    std::uint8_t expected = watching;
    // Only a slot still at watching changes, so a break that arrives after end_lease is not put
    // down to another program.
    broken[static_cast<std::size_t>(fd)].compare_exchange_strong(expected, broken_by_another, std::memory_order_relaxed);
    give_lease_back(fd);
}

constexpr std::uint64_t mix_factor = 0xFF51AFD7ED558CCDULL;

std::uint64_t mixed(std::uint64_t state, std::uint64_t word) {
    state ^= word;
    state *= mix_factor;
    return state ^ (state >> 29);
}

}  // namespace

void ContentSum::add(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    if (!in_order_ || bytes.empty()) return;
    // With 10 bytes summed, only offset 10 continues the sum; 4 or 12 ends it until a cut to zero.
    if (offset != length_) {
        in_order_ = false;
        return;
    }
    for (const std::uint8_t byte : bytes) {
        // Bytes 01 02 give 0x0201. The partial word carries over between calls, so how the bytes
        // are split does not alter the sum.
        pending_ |= std::uint64_t{byte} << (8 * pending_count_);
        if (++pending_count_ == 8) {
            state_ = mixed(state_, pending_);
            pending_ = 0;
            pending_count_ = 0;
        }
    }
    length_ += bytes.size();
}

void ContentSum::cut(std::uint64_t length) {
    // Emptied, the file starts again; cut anywhere else, its sum no longer covers it.
    if (length == 0) {
        *this = ContentSum{};
    } else if (length != length_) {
        in_order_ = false;
    }
}

std::uint64_t ContentSum::value() const {
    // The length tells apart 41 and 41 00, whose pending words are both 0x41.
    return mixed(mixed(state_, pending_), length_);
}

Sys<std::optional<std::uint64_t>> sum_of_file(int fd, std::uint64_t length) {
    ContentSum sum;
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t offset = 0;
    while (offset < length) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - offset));
        auto got = read_at(fd, std::span(buffer.data(), want), offset);
        if (!got) return std::unexpected(got.error());
        // The file ended before `length`, which touched_by_others counts as touched.
        if (*got == 0) return std::nullopt;
        sum.add(std::span<const std::uint8_t>(buffer.data(), *got), offset);
        offset += *got;
    }
    return sum.value();
}

FileWatch watch_file(int fd, Watching how) {
    static const bool catching = [] {
        catch_lease_breaks(lease_signal(), on_break);
        return true;
    }();
    (void)catching;
    FileWatch watch;
    watch.fd = fd;
    if (fd >= 0 && static_cast<std::size_t>(fd) < watched_descriptors) {
        // Descriptor numbers are reused, so an earlier watch's mark must go; clearing it after
        // taking the lease could erase a fresh break.
        broken[static_cast<std::size_t>(fd)].store(watching, std::memory_order_relaxed);
        const LeaseType type = how == Watching::reading ? LeaseType::reading : LeaseType::writing;
        watch.leased = take_file_lease(fd, type, lease_signal()).has_value();
    }
    if (!watch.leased) watch.sum = std::make_shared<ContentSum>();
    return watch;
}

bool lease_broken(const FileWatch& watch) {
    // watch_file sets `leased` only for descriptors inside the table, which keeps this index in
    // range.
    return watch.broken_before ||
           (watch.leased && broken[static_cast<std::size_t>(watch.fd)].load(std::memory_order_relaxed) == broken_by_another);
}

void end_lease(const FileWatch& watch) {
    if (!watch.leased) return;
    std::uint8_t expected = watching;
    // Marked before the lease goes back; a break already recorded stays and is still reported.
    broken[static_cast<std::size_t>(watch.fd)].compare_exchange_strong(expected, given_back, std::memory_order_relaxed);
    give_lease_back(watch.fd);
}

Sys<bool> touched_by_others(const FileWatch& watch, int fd) {
    if (watch.leased || watch.broken_before) return lease_broken(watch);
    if (!watch.sum || !watch.sum->in_order()) return false;
    auto now = sum_of_file(fd >= 0 ? fd : watch.fd, watch.sum->length());
    if (!now) return std::unexpected(now.error());
    return !*now || **now != watch.sum->value();
}

}  // namespace korvelin::platform::host
