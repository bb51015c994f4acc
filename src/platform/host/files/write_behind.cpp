#include "platform/host/files/write_behind.h"

#include <algorithm>
#include <cstring>

#include "platform/host/system/host_errors.h"

namespace korvelin::platform::host {

namespace {

std::uint64_t round_up(std::uint64_t n, std::uint64_t step) { return (n + step - 1) / step * step; }

}  // namespace

Sys<bool> WriteBehind::hold(int fd, std::uint64_t position, std::span<const std::uint8_t> bytes) {
    const bool follows = size_ == 0 || position == start_ + size_;
    const bool covered = position >= reserved_from_ && position + bytes.size() <= reserved_to_;
    if (given_up_ || bytes.empty() || bytes.size() > capacity || !follows ||
        position + bytes.size() <= written_directly_below) {
        if (auto settled = settle(fd); !settled) return std::unexpected(settled.error());
        return false;
    }
    if (!covered) {
        if (auto reserved = reserve(fd, position, bytes.size()); !reserved) return std::unexpected(reserved.error());
        if (given_up_) return false;
    }
    if (size_ + bytes.size() > capacity) {
        if (auto settled = settle(fd); !settled) return std::unexpected(settled.error());
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (size_ == 0) start_ = position;
    std::memcpy(buffer_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
}

Sys<void> WriteBehind::reserve(int fd, std::uint64_t position, std::size_t count) {
    const bool joins = reserved_to_ > reserved_from_ && position >= reserved_from_ && position <= reserved_to_;
    // A reservation elsewhere in the file (after a move of the pointer) is given back first.
    if (!joins) give_back_beyond_the_data(fd);
    const std::uint64_t from = joins ? reserved_to_ : position;
    // A size limit is not checked by a reservation that keeps the size: a write that would cross
    // it is never gathered, so that it meets the limit itself.
    const std::uint64_t end = position + count;
    const std::uint64_t limit = file_size_limit();
    const std::uint64_t to = std::min(round_up(end, reservation_step), limit);
    if (end <= limit && to > from) {
        const bool reserved = reserve_space(fd, from, to - from);
        // A failed reservation may still have taken part of the space: it is given back below.
        if (!joins) reserved_from_ = from;
        reserved_to_ = to;
        if (reserved) return {};
    }
    // From here on every write is one host call, on a disk that holds exactly the file's data.
    if (auto settled = settle(fd); !settled) return std::unexpected(settled.error());
    given_up_ = true;
    give_back_beyond_the_data(fd);
    return {};
}

Sys<void> WriteBehind::settle(int fd) {
    if (late_error_ != 0) return std::unexpected(std::exchange(late_error_, 0));
    std::size_t done = 0;
    while (done < size_) {
        auto put = write_at(fd, std::span(buffer_.get() + done, size_ - done), start_ + done);
        if (!put) {
            size_ = 0;
            return std::unexpected(put.error());
        }
        if (*put == 0) {
            size_ = 0;
            return std::unexpected(full_disk_error());
        }
        done += *put;
    }
    const std::uint64_t end = start_ + size_;
    size_ = 0;
    if (write_back_early_ && end >= written_back_to_ + reservation_step) {
        start_write_back(fd, written_back_to_, end - written_back_to_);
        written_back_to_ = end;
    }
    return {};
}

void WriteBehind::settle_quietly(int fd) {
    if (size_ == 0) return;
    if (auto settled = settle(fd); !settled && late_error_ == 0) late_error_ = settled.error();
}

int WriteBehind::take_late_error() noexcept { return std::exchange(late_error_, 0); }

void WriteBehind::give_back_beyond_the_data(int fd) {
    if (reserved_to_ <= reserved_from_) return;
    auto status = status_of(fd);
    if (status) {
        const std::uint64_t from = std::max(reserved_from_, status->size);
        if (reserved_to_ > from) release_space(fd, from, reserved_to_ - from);
    }
    reserved_from_ = reserved_to_ = 0;
}

Sys<void> WriteBehind::finish(int fd) {
    auto settled = settle(fd);
    give_back_beyond_the_data(fd);
    return settled;
}

}  // namespace korvelin::platform::host
