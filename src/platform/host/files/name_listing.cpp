#include "platform/host/files/name_listing.h"

#include <algorithm>
#include <bit>

namespace korvelin::platform::host {

namespace {

// A name's first eight bytes as one word, the first in the lowest byte, zeros after a shorter name.
std::uint64_t first_bytes_of(std::string_view name) {
    std::uint64_t word = 0;
    const std::size_t size = std::min<std::size_t>(name.size(), sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, name.data(), size);
    } else {
        for (std::size_t at = 0; at < size; ++at) word |= std::uint64_t{static_cast<std::uint8_t>(name[at])} << (8 * at);
    }
    return word;
}

}  // namespace

std::uint64_t folded_prefix_of(std::string_view name) { return folded_word(first_bytes_of(name)); }

std::uint64_t folded_word(std::uint64_t word) {
    // All eight bytes at once: a byte from 61h to 7Ah loses its 20h bit, every other one stays.
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t low_seven = word & (ones * 0x7F);
    const std::uint64_t from_a = low_seven + ones * (0x80 - 'a');      // top bit set from 'a' up
    const std::uint64_t past_z = low_seven + ones * (0x80 - 'z' - 1);  // top bit set past 'z'
    const std::uint64_t lower = from_a & ~past_z & ~word & (ones * 0x80);
    return word ^ (lower >> 2);
}

std::string NameListing::Name::host_name() const {
    const std::size_t length = size();
    std::string name(length, '\0');
    const std::uint64_t folded = folded_prefix();
    const auto lowered = static_cast<std::uint8_t>(entry_[1]);
    for (std::size_t at = 0; at < length && at < word; ++at) {
        auto byte = static_cast<std::uint8_t>(folded >> (8 * at));
        if ((lowered >> at & 1) != 0) byte |= 0x20;
        name[at] = static_cast<char>(byte);
    }
    if (length > word) std::memcpy(name.data() + word, entry_ + tail_at, length - word);
    return name;
}

NameListing::Position NameListing::keep(std::string_view name) {
    const std::size_t tail = tail_of(name.size());
    const Entry kept = begin_entry(name.size(), first_bytes_of(name), tail_at + tail);
    if (tail != 0) std::memcpy(kept.at + tail_at, name.data() + word, tail);
    return kept.position;
}

void NameListing::add_block(std::size_t needed) {
    // Host names are far shorter than a block; the longest still fits in the largest.
    const auto room = static_cast<std::size_t>(limit_ - last_start_);
    const std::size_t size = std::max(needed, room == 0 ? first_block_size : std::min(room * 2, largest_block_size));
    if (!blocks_.empty()) blocks_.back().used = static_cast<std::size_t>(next_ - last_start_);
    blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), 0});
    last_start_ = next_ = blocks_.back().bytes.get();
    limit_ = last_start_ + size;
    last_block_ = position_of(blocks_.size() - 1, 0);
}

void NameListing::clear() {
    blocks_.clear();
    last_start_ = next_ = limit_ = nullptr;
    last_block_ = 0;
    dotted_ = 0;
}

}  // namespace korvelin::platform::host
