// The read-ahead of one open file: 64 KiB read at once, handed out as single reads would return it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace korvelin::platform::host {

class ReadAhead {
public:
    static constexpr std::size_t capacity = 64 * 1024;

    // The bytes that one host read of `wanted` bytes at `position` returns, when the buffer holds
    // all of them: a read that the buffer covers, or the short read that ends the file.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> serve(std::uint64_t position, std::size_t wanted) const;

    // Room for one host read of `capacity` bytes; then `filled` with what it returned.
    [[nodiscard]] std::span<std::uint8_t> space();
    void filled(std::uint64_t position, std::size_t count);

    // After a write or a truncation of the file through any handle the bytes may be stale.
    void forget() { valid_ = false; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::uint64_t start_ = 0;
    std::size_t length_ = 0;
    bool valid_ = false;
    bool reached_end_ = false;  // the host read that filled it returned less than asked: the file ends there
};

}  // namespace korvelin::platform::host
