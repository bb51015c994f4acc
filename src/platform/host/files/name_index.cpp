#include "platform/host/files/name_index.h"

#include <algorithm>
#include <cstring>

namespace korvelin::platform::host {

std::uint32_t key_hash(std::string_view key) {
    // Eight bytes at a time, each word mixed in by a multiply; the high half of the last mix, in
    // which every byte of the key has a part, is the hash.
    constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t mixed = key.size() * multiplier;
    for (std::size_t at = 0; at < key.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, key.data() + at, std::min(sizeof word, key.size() - at));
        mixed = (mixed ^ word) * multiplier;
        mixed ^= mixed >> 29;
    }
    return static_cast<std::uint32_t>((mixed * multiplier) >> 32);
}

void NameIndex::add(std::uint32_t hash, NameListing::Position position) {
    // At most half the slots are taken, so that a lookup ends at an empty one soon.
    if ((size_ + 1) * 2 > slots_.size()) grow();
    place({hash, position});
    ++size_;
}

void NameIndex::place(const Slot& slot) {
    std::size_t at = slot.hash & mask();
    while (slots_[at].position != empty) at = (at + 1) & mask();
    slots_[at] = slot;
}

void NameIndex::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? first_slots : old.size() * 2, Slot{});
    for (const Slot& slot : old) {
        if (slot.position != empty) place(slot);
    }
}

void NameIndex::remove(std::uint32_t hash, NameListing::Position position) {
    if (slots_.empty()) return;
    std::size_t gap = hash & mask();
    for (;; gap = (gap + 1) & mask()) {
        if (slots_[gap].position == empty) return;
        if (slots_[gap].hash == hash && slots_[gap].position == position) break;
    }
    // The slots after the gap that a lookup would no longer reach past it move into it, so that
    // no lookup meets an empty slot before the entry that it looks for.
    for (std::size_t next = (gap + 1) & mask(); slots_[next].position != empty; next = (next + 1) & mask()) {
        const std::size_t home = slots_[next].hash & mask();
        const bool reachable_past_gap = gap <= next ? (home > gap && home <= next) : (home > gap || home <= next);
        if (reachable_past_gap) continue;
        slots_[gap] = slots_[next];
        gap = next;
    }
    slots_[gap] = Slot{};
    --size_;
}

void NameIndex::clear() {
    slots_.clear();
    size_ = 0;
}

}  // namespace korvelin::platform::host
