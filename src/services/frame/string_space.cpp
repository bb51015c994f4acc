#include "services/frame/string_space.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "services/frame/heap.h"
#include "services/frame/run_error.h"

namespace korvelin::frame {

namespace {

using detail::put_word;
using detail::word_at;

// Descriptors live in the fixed data: the string's length, then the offset of its bytes. Each
// block in the string space starts with a back pointer, the offset of its descriptor; a block
// of a released string holds its own size with bit 0 set instead, which no descriptor offset has.
constexpr std::uint16_t descriptors_start = 0x0040;
constexpr std::size_t descriptor_count = 256;
constexpr std::uint16_t descriptor_bytes = 4;
constexpr std::uint16_t descriptors_end = descriptors_start + descriptor_count * descriptor_bytes;
static_assert(descriptors_end <= fixed_data_bytes);
constexpr std::uint16_t released_bit = 1;

// Which Text owns each descriptor. A Text that outlives its run (a converter's variable when
// tests start one run after another) finds another owner, or none, and holds no string.
std::array<const Text*, descriptor_count> owners{};

constexpr std::uint32_t even(std::uint32_t n) { return (n + 1) & ~std::uint32_t{1}; }
constexpr std::uint32_t block_size(std::uint32_t length) { return 2 + even(length); }

std::size_t slot_of(std::uint16_t descriptor) { return (std::size_t{descriptor} - descriptors_start) / descriptor_bytes; }
std::uint16_t length_of(std::uint16_t descriptor) { return word_at(descriptor); }
std::uint16_t bytes_of(std::uint16_t descriptor) { return word_at(descriptor + 2u); }

bool is_descriptor(std::uint16_t offset) {
    return offset >= descriptors_start && offset < descriptors_end && (offset - descriptors_start) % descriptor_bytes == 0;
}

// Why a string found no room, in a user's words: in this program the strings are its lines.
constexpr std::string_view no_room =
    "a line longer than the string space holds (about 29,800 bytes, about half that after a long line)";

[[noreturn]] void corrupt() { raise_run_error(Failure::string_space_corrupt); }

// A text handed to an allocation that may lie in the string space itself: compaction moves it,
// so it is found again through the descriptor of the block that holds it.
struct Source {
    std::string_view* bytes;
    std::uint16_t descriptor = 0;
    std::uint32_t from_start = 0;
};

void find_owner_block(Source& source) {
    const auto* first = data_at(0);
    const auto* p = reinterpret_cast<const std::uint8_t*>(source.bytes->data());
    if (source.bytes->empty() || p < first + heap_start() || p >= first + string_space_top()) return;
    const auto at = static_cast<std::uint32_t>(p - first);
    for (std::uint32_t block = heap_start(); block < string_space_top();) {
        const std::uint16_t header = word_at(block);
        const std::uint32_t size = (header & released_bit) ? header & ~released_bit : block_size(length_of(header));
        if ((header & released_bit) == 0 && at >= block + 2 && at < block + size) {
            source.descriptor = header;
            source.from_start = at - (block + 2);
            return;
        }
        if (size == 0) return;
        block += size;
    }
}

void find_again(const Source& source) {
    if (source.descriptor == 0) return;
    const auto* moved = reinterpret_cast<const char*>(data_at(bytes_of(source.descriptor))) + source.from_start;
    *source.bytes = std::string_view(moved, source.bytes->size());
}

// Room for a string of `length` bytes: compacts when the free middle is too small, and raises
// "Out of string space" when it still is. The sources are found again after a compaction.
void make_room(std::uint32_t length, std::span<Source> sources) {
    if (free_between() >= block_size(length)) return;
    for (Source& source : sources) find_owner_block(source);
    compact_string_space();
    for (const Source& source : sources) find_again(source);
    if (free_between() < block_size(length)) raise_run_error(Failure::out_of_string_space, no_room);
}

// A descriptor that no text owns, or 0.
std::uint16_t free_descriptor_if_any() noexcept {
    for (std::size_t slot = 0; slot < descriptor_count; ++slot) {
        if (owners[slot] == nullptr) return static_cast<std::uint16_t>(descriptors_start + slot * descriptor_bytes);
    }
    return 0;
}

std::uint16_t free_descriptor() {
    const std::uint16_t descriptor = free_descriptor_if_any();
    if (descriptor == 0) raise_run_error(Failure::out_of_string_space, no_room);
    return descriptor;
}

// The block of a new string of `length` bytes at the top of the string space, which has room for
// it, under a free descriptor, owned by `owner`; the bytes are the caller's to fill.
std::uint16_t place_string(const Text* owner, std::uint16_t descriptor, std::uint32_t length) noexcept {
    const std::uint16_t block = string_space_top();
    put_word(block, descriptor);
    put_word(descriptor, static_cast<std::uint16_t>(length));
    put_word(descriptor + 2u, static_cast<std::uint16_t>(block + 2));
    owners[slot_of(descriptor)] = owner;
    detail::set_string_space_top(static_cast<std::uint16_t>(block + block_size(length)));
    return descriptor;
}

// A new block of `length` bytes, owned by `owner`; the bytes are the caller's to fill.
std::uint16_t new_string(const Text* owner, std::uint32_t length, std::span<Source> sources) {
    if (length > longest_string) raise_run_error(Failure::illegal_function_call);
    make_room(length, sources);
    return place_string(owner, free_descriptor(), length);
}

// The same where the free middle holds the block and a descriptor is free, or 0.
std::uint16_t new_string_if_room(const Text* owner, std::uint32_t length) noexcept {
    if (length > longest_string || free_between() < block_size(length)) return 0;
    const std::uint16_t descriptor = free_descriptor_if_any();
    if (descriptor == 0) return 0;
    return place_string(owner, descriptor, length);
}

// A new string holding a copy of the bytes, owned by `owner`; 0 for no bytes.
std::uint16_t copy_of(const Text* owner, std::string_view bytes) {
    if (bytes.empty()) return 0;
    Source source{&bytes};
    const std::uint16_t descriptor = new_string(owner, bytes.size(), std::span(&source, 1));
    std::memmove(data_at(bytes_of(descriptor)), bytes.data(), bytes.size());
    return descriptor;
}

// Gives back the block of a string that `owner` holds under `descriptor`, and the descriptor.
void release(const Text* owner, std::uint16_t descriptor) noexcept {
    if (descriptor == 0 || owners[slot_of(descriptor)] != owner) return;
    const std::uint16_t bytes = bytes_of(descriptor);
    const std::uint32_t block = bytes - 2u;
    // A block whose back pointer is broken is left as it is: the next compaction reports it.
    if (word_at(block) == descriptor) {
        const std::uint32_t size = block_size(length_of(descriptor));
        if (block + size == string_space_top()) {
            detail::set_string_space_top(static_cast<std::uint16_t>(block));
        } else {
            put_word(block, static_cast<std::uint16_t>(size | released_bit));
        }
    }
    owners[slot_of(descriptor)] = nullptr;
    put_word(descriptor, 0);
    put_word(descriptor + 2u, 0);
}

}  // namespace

void compact_string_space() {
    const std::uint32_t top = string_space_top();
    std::uint32_t to = heap_start();
    for (std::uint32_t from = heap_start(); from < top;) {
        const std::uint16_t header = word_at(from);
        if (header & released_bit) {
            const std::uint32_t size = header & ~released_bit;
            if (size < 2 || from + size > top) corrupt();
            from += size;
            continue;
        }
        if (!is_descriptor(header) || owners[slot_of(header)] == nullptr || bytes_of(header) != from + 2) corrupt();
        const std::uint32_t size = block_size(length_of(header));
        if (from + size > top) corrupt();
        if (to != from) {
            std::memmove(data_at(static_cast<std::uint16_t>(to)), data_at(static_cast<std::uint16_t>(from)), size);
            put_word(header + 2u, static_cast<std::uint16_t>(to + 2));
        }
        to += size;
        from += size;
    }
    detail::set_string_space_top(static_cast<std::uint16_t>(to));
}

std::uint32_t string_space_free() noexcept {
    std::uint32_t holes = 0;
    for (std::uint32_t block = heap_start(); block < string_space_top();) {
        const std::uint16_t header = word_at(block);
        const std::uint32_t size = (header & released_bit) ? header & ~released_bit : block_size(length_of(header));
        if (size == 0) break;
        if (header & released_bit) holes += size;
        block += size;
    }
    return free_between() + holes;
}

namespace detail {
void forget_every_text() noexcept { owners.fill(nullptr); }
}  // namespace detail

Text::Text(std::string_view bytes) : descriptor_(copy_of(this, bytes)) {}

void Text::assign(std::string_view bytes) {
    // A descriptor left from an earlier run may be the one that the new string gets: only one that
    // this Text still owns is released.
    const std::uint16_t old = descriptor_ != 0 && owners[slot_of(descriptor_)] == this ? descriptor_ : 0;
    const std::uint16_t made = copy_of(this, bytes);
    release(this, old);
    descriptor_ = made;
}

bool Text::assign_if_room(std::string_view bytes) noexcept {
    const std::uint16_t old = descriptor_ != 0 && owners[slot_of(descriptor_)] == this ? descriptor_ : 0;
    std::uint16_t made = 0;
    if (!bytes.empty()) {
        made = new_string_if_room(this, bytes.size());
        if (made == 0) return false;
        std::memcpy(data_at(bytes_of(made)), bytes.data(), bytes.size());
    }
    if (old != 0) release(this, old);
    descriptor_ = made;
    return true;
}

Text::Text(Text&& other) noexcept {
    if (other.descriptor_ != 0 && owners[slot_of(other.descriptor_)] == &other) {
        descriptor_ = other.descriptor_;
        owners[slot_of(descriptor_)] = this;
    }
    other.descriptor_ = 0;
}

Text& Text::operator=(Text&& other) noexcept {
    if (this == &other) return *this;
    Text old(std::move(*this));
    if (other.descriptor_ != 0 && owners[slot_of(other.descriptor_)] == &other) {
        descriptor_ = other.descriptor_;
        owners[slot_of(descriptor_)] = this;
    }
    other.descriptor_ = 0;
    return *this;
}

Text::~Text() { release(this, descriptor_); }

std::size_t Text::size() const noexcept {
    if (descriptor_ == 0 || owners[slot_of(descriptor_)] != this) return 0;
    return length_of(descriptor_);
}

std::string_view Text::view() const noexcept {
    const std::size_t length = size();
    if (length == 0) return {};
    return {reinterpret_cast<const char*>(data_at(bytes_of(descriptor_))), length};
}

std::span<std::uint8_t> Text::bytes() noexcept {
    const std::size_t length = size();
    if (length == 0) return {};
    return {data_at(bytes_of(descriptor_)), length};
}

Text Text::joined(std::string_view more) const {
    const std::size_t old_length = size();
    const std::size_t length = old_length + more.size();
    if (length > longest_string) raise_run_error(Failure::illegal_function_call);
    Text result;
    if (length == 0) return result;
    std::string_view old = view();
    std::array<Source, 2> sources{Source{&old}, Source{&more}};
    result.descriptor_ = new_string(&result, length, sources);
    auto* to = data_at(bytes_of(result.descriptor_));
    if (old_length != 0) std::memmove(to, old.data(), old_length);
    if (!more.empty()) std::memmove(to + old_length, more.data(), more.size());
    return result;
}

}  // namespace korvelin::frame
