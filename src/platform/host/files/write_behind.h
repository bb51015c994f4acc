// Gathering one handle's writes inside a disk-space reservation, so that the kernel receives them
// in large pieces while a full disk, a quota or a size limit still meets the very write it would meet.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/host/system/host_calls.h"

namespace korvelin::platform::host {

class WriteBehind {
public:
    // Space is reserved ahead of the writes in steps of this size; what is gathered goes to the
    // kernel in pieces of at most `capacity`.
    static constexpr std::uint64_t reservation_step = 1 << 20;
    static constexpr std::size_t capacity = 256 * 1024;
    // The first bytes of a file are written one host call each, as without gathering: a small
    // file's few writes cost less than a reservation would.
    static constexpr std::uint64_t written_directly_below = 64 * 1024;

    // Takes the write of `bytes` at `position` when a reservation covers it, reserving the next
    // step first where needed. False: nothing is held any more, and the caller writes the bytes
    // itself, with one host call, as if there were no write-behind. A reservation that fails once
    // ends gathering for the handle, and the space it may have taken beyond the data is given back.
    // A failure of handing gathered bytes over is the answer of this write.
    [[nodiscard]] Sys<bool> hold(int fd, std::uint64_t position, std::span<const std::uint8_t> bytes);

    // Hands what is gathered to the kernel. A failure is the caller's to report.
    [[nodiscard]] Sys<void> settle(int fd);
    // Settles for a call on another handle or on no handle: a failure is kept for the next call
    // on this handle, as MS-DOS's disk buffers would report it.
    void settle_quietly(int fd);
    // The failure that a quiet settle kept, once.
    [[nodiscard]] int take_late_error() noexcept;

    // Settles, then gives back the reserved space beyond the end of the file.
    [[nodiscard]] Sys<void> finish(int fd);

    // Start write-back of gathered bytes early, for a file that is synced at close.
    void write_back_early(bool on) noexcept { write_back_early_ = on; }
    [[nodiscard]] bool holding() const noexcept { return size_ != 0; }

private:
    [[nodiscard]] Sys<void> reserve(int fd, std::uint64_t position, std::size_t count);
    void give_back_beyond_the_data(int fd);

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint64_t start_ = 0;  // the file position of the first byte held
    std::size_t size_ = 0;
    std::uint64_t reserved_from_ = 0;
    std::uint64_t reserved_to_ = 0;  // none while equal to reserved_from_
    std::uint64_t written_back_to_ = 0;
    bool given_up_ = false;
    bool write_back_early_ = false;
    int late_error_ = 0;
};

}  // namespace korvelin::platform::host
