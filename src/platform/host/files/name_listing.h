// The names of a folder as its listing keeps them: each in a few bytes of its own, in blocks that
// never move, with its first eight bytes upper-cased in one word that lookups compare first. A
// folder of many names touches few pages: a name of twelve letters takes fourteen bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/system/directory_records.h"

namespace korvelin::platform::host {

// The first eight bytes of a name with a-z upper-cased, the first in the lowest byte, zeros after
// a shorter name.
[[nodiscard]] std::uint64_t folded_prefix_of(std::string_view name);
// The same of a name's first eight bytes taken as one word already.
[[nodiscard]] std::uint64_t folded_word(std::uint64_t first_bytes);

class NameListing {
public:
    // Where a name is kept: it stays there, and means that name, until the listing is cleared.
    // A block's number above an offset in it: room for some 250,000 blocks, far more than the
    // largest folders hold names for.
    using Position = std::uint32_t;

    // One kept name. Every name that matches a component by its letters shares the component's
    // folded prefix (and its length, where that is below eight), and every name whose 8.3 form is
    // the component's starts with the non-blank bytes that begin the form; the host's spelling
    // is put together again only for a name that one of those lets through.
    class Name {
    public:
        [[nodiscard]] std::uint64_t folded_prefix() const { return prefix_in(entry_); }
        [[nodiscard]] std::size_t size() const { return static_cast<std::uint8_t>(entry_[0]); }
        // The name as the host spells it.
        [[nodiscard]] std::string host_name() const;
        [[nodiscard]] Position position() const { return position_; }

    private:
        friend class NameListing;
        Name(const char* entry, Position position) : entry_(entry), position_(position) {}
        const char* entry_;
        Position position_;
    };

    // Each kept name whose folded prefix passes the test, in the order in which they were kept,
    // removed ones passed over. The test sees every name's prefix, so it is the whole cost of a
    // name that it turns away. `each` may forget the name that it is given.
    template <class Test, class Each>
    void for_each_name(Test&& test, Each&& each) const {
        for (std::size_t block = 0; block < blocks_.size(); ++block) {
            const char* const start = blocks_[block].bytes.get();
            const char* const end = block + 1 == blocks_.size() ? next_ : start + blocks_[block].used;
            for (const char* at = start; at != end; at += entry_size(at)) {
                const std::uint64_t prefix = prefix_in(at);
                if (prefix == 0 || !test(prefix)) continue;
                each(Name(at, position_of(block, static_cast<std::size_t>(at - start))));
            }
        }
    }

    [[nodiscard]] Name at(Position position) const { return {entry(position), position}; }

    // A name from a directory's records, whose bytes may be read in whole words past its end:
    // copied a word at a time, with no call per name.
    Position keep_listed(const DirectoryName& listed) {
        const std::size_t tail = tail_of(listed.name.size());
        const Entry kept = begin_entry(listed.name.size(), listed.first_bytes, tail_at + (tail + word - 1) / word * word);
        for (std::size_t i = 0; i < tail; i += word) std::memcpy(kept.at + tail_at + i, listed.name.data() + word + i, word);
        return kept.position;
    }
    // A name of the run's own making, kept after the others.
    Position keep(std::string_view name);
    // A name that the run removed: passed over from now on.
    void forget(Position position) {
        // The bytes are the listing's own, so the entry may be written through.
        char* const at = const_cast<char*>(entry(position));
        dotted_ -= (prefix_in(at) & 0xFF) == '.' ? 1 : 0;
        constexpr std::uint64_t gone = 0;
        std::memcpy(at + prefix_at, &gone, word);
    }
    // Whether any name still kept starts with a dot, as hidden names do.
    [[nodiscard]] bool any_dotted() const { return dotted_ != 0; }
    void clear();

private:
    static constexpr std::size_t word = sizeof(std::uint64_t);
    // A kept name: its length, which of its first eight bytes were lower case, its folded prefix,
    // and the bytes after the first eight. A folded prefix of zero (no name starts with a zero
    // byte) marks a name that is gone.
    static constexpr std::size_t prefix_at = 2;
    static constexpr std::size_t tail_at = prefix_at + word;
    static constexpr unsigned offset_bits = 14;
    // The blocks grow from a small one, so that a folder of a few names touches little memory;
    // the largest still has every offset in a position's low bits.
    static constexpr std::size_t first_block_size = 512;
    static constexpr std::size_t largest_block_size = std::size_t{1} << offset_bits;

    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t used = 0;  // once a later block is begun; the last one's ends at next_
    };

    struct Entry {
        char* at;
        Position position;
    };

    static std::size_t tail_of(std::size_t size) { return size > word ? size - word : 0; }
    // The place of a new name of `size` bytes whose bytes written take `room`, with its length,
    // its lowered bytes and its folded prefix written there; its tail is the caller's to copy.
    Entry begin_entry(std::size_t size, std::uint64_t first_bytes, std::size_t room) {
        if (room > static_cast<std::size_t>(limit_ - next_)) add_block(room);
        char* const at = next_;
        next_ = at + tail_at + tail_of(size);
        const std::uint64_t folded = folded_word(first_bytes);
        at[0] = static_cast<char>(size);
        at[1] = static_cast<char>(lowered_bytes(first_bytes, folded));
        std::memcpy(at + prefix_at, &folded, word);
        dotted_ += (folded & 0xFF) == '.' ? 1 : 0;
        return {at, last_block_ | static_cast<Position>(at - last_start_)};
    }
    static Position position_of(std::size_t block, std::size_t offset) {
        return static_cast<Position>(block << offset_bits | offset);
    }
    static std::size_t entry_size(const char* entry) { return tail_at + tail_of(static_cast<std::uint8_t>(entry[0])); }
    static std::uint64_t prefix_in(const char* entry) {
        std::uint64_t prefix = 0;
        std::memcpy(&prefix, entry + prefix_at, sizeof prefix);
        return prefix;
    }
    // One bit for each of the first eight bytes that folding upper-cased, the first lowest.
    static std::uint8_t lowered_bytes(std::uint64_t first_bytes, std::uint64_t folded) {
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        // Each byte's one bit gathered into the top byte, the first byte's lowest.
        return static_cast<std::uint8_t>(((((first_bytes ^ folded) >> 5) & ones) * 0x0102040810204080ull) >> 56);
    }
    [[nodiscard]] const char* entry(Position position) const {
        return blocks_[position >> offset_bits].bytes.get() + (position & ((Position{1} << offset_bits) - 1));
    }
    void add_block(std::size_t needed);

    std::vector<Block> blocks_;
    // The last block: where it starts, where its next name goes, where it ends, and the first
    // position in it.
    char* last_start_ = nullptr;
    char* next_ = nullptr;
    char* limit_ = nullptr;
    Position last_block_ = 0;
    std::size_t dotted_ = 0;  // names kept and not forgotten that start with a dot
};

}  // namespace korvelin::platform::host
