// The read-ahead of one open file: up to 64 KiB read at once, handed out as single reads would return it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace korvelin::platform::host {

class ReadAhead {
public:
    static constexpr std::size_t largest = 64 * 1024;

    // A file of `size` bytes when it was opened needs no more than its own pages and one more, so
    // that the first read also finds its end: a small file takes a small buffer.
    void fit_to(std::uint64_t size) noexcept;

    // The bytes that one host read of `wanted` bytes at `position` returns, when the buffer holds
    // all of them: a read that the buffer covers, or the short read that ends the file.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> serve(std::uint64_t position, std::size_t wanted) const;

    // Room for one host read of the buffer's size; then `filled` with what it returned.
    [[nodiscard]] std::span<std::uint8_t> space();
    void filled(std::uint64_t position, std::size_t count);

    // After a write or a truncation of the file through any handle the bytes may be stale.
    void forget() { valid_ = false; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = largest;
    std::uint64_t start_ = 0;
    std::size_t length_ = 0;
    bool valid_ = false;
    bool reached_end_ = false;  // the host read that filled it returned less than asked: the file ends there
};

}  // namespace korvelin::platform::host
