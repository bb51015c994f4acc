// The names of a kept listing found by a key in a constant time: a table of the keys' hashes,
// each beside the position of a name that has that key, for a folder whose listing many runs
// look up in turn. The table is a filter: what it finds is checked against the name itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/host/files/name_listing.h"

namespace korvelin::platform::host {

// The hash of a name's key: its bytes, as the key spells them.
[[nodiscard]] std::uint32_t key_hash(std::string_view key);

class NameIndex {
public:
    void add(std::uint32_t hash, NameListing::Position position);
    // The entry of this hash and position goes; the others stay where a lookup finds them.
    void remove(std::uint32_t hash, NameListing::Position position);
    void clear();
    [[nodiscard]] std::size_t size() const { return size_; }

    // Each position kept under the hash, in no order.
    template <class Each>
    void for_each(std::uint32_t hash, Each&& each) const {
        if (slots_.empty()) return;
        for (std::size_t at = hash & mask(); slots_[at].position != empty; at = (at + 1) & mask()) {
            if (slots_[at].hash == hash) each(slots_[at].position);
        }
    }

private:
    // No position is this one: it would be the last byte of the largest block, where no name fits.
    static constexpr NameListing::Position empty = ~NameListing::Position{0};
    static constexpr std::size_t first_slots = 256;

    struct Slot {
        std::uint32_t hash = 0;
        NameListing::Position position = empty;
    };

    [[nodiscard]] std::size_t mask() const { return slots_.size() - 1; }
    void place(const Slot& slot);
    void grow();

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace korvelin::platform::host
