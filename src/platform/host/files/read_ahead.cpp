/*
 * Holds the result of one host read and answers later reads from it by position. A refill goes in
 * the order space, host read, filled: space makes the old bytes unservable, and only filled makes
 * the buffer valid again.
 */
#include "platform/host/files/read_ahead.h"

#include <algorithm>

namespace korvelin::platform::host {

std::optional<std::span<const std::uint8_t>> ReadAhead::serve(std::uint64_t position, std::size_t wanted) const {
    if (!valid_ || position < start_ || position > start_ + length_) return std::nullopt;
    const std::size_t offset = static_cast<std::size_t>(position - start_);
    const std::size_t available = length_ - offset;
    if (available >= wanted) return std::span<const std::uint8_t>(data_.get() + offset, wanted);
    // At the very end of the buffered data only the host can say whether the file has grown.
    if (reached_end_ && available > 0) return std::span<const std::uint8_t>(data_.get() + offset, available);
    return std::nullopt;
}

void ReadAhead::fit_to(std::uint64_t size) noexcept {
    if (data_) return;
    constexpr std::uint64_t page = 4096;
    // A file of 4096 bytes gets two pages, 8192, so that its first read comes back short and marks
    // the end; from 61440 bytes on the buffer has the full 65536.
    capacity_ = static_cast<std::size_t>(std::min<std::uint64_t>(largest, (size / page + 1) * page));
}

std::span<std::uint8_t> ReadAhead::space() {
    if (!data_) data_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
    valid_ = false;
    return {data_.get(), capacity_};
}

void ReadAhead::filled(std::uint64_t position, std::size_t count) {
    start_ = position;
    length_ = count;
    reached_end_ = count < capacity_;
    valid_ = true;
}

}  // namespace korvelin::platform::host
