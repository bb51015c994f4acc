// Every text of the run lives in the string space, at the low end of the heap.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace korvelin::frame {

// The owner of one string in the string space (a string descriptor). The string's block
// points back at its owner, so compaction can move blocks and tell their owners.
class Text {
public:
    Text() noexcept = default;  // the empty string; owns no block
    // A new string holding a copy of the bytes; raises 14 "Out of string space" when it finds
    // no room even after compaction.
    explicit Text(std::string_view bytes);
    Text(Text&& other) noexcept;
    Text& operator=(Text&& other) noexcept;  // the previous value is released
    // As `*this = Text(bytes)`: the new string is made while the old one still stands, and the
    // old one is released after.
    void assign(std::string_view bytes);
    // The same where the free middle of the string space holds the new string and a descriptor is
    // free, so that nothing is compacted and nothing can fail; false, with nothing changed, where
    // it does not. The bytes must not lie in the string space.
    [[nodiscard]] bool assign_if_room(std::string_view bytes) noexcept;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text();

    [[nodiscard]] std::size_t size() const noexcept;
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    // Valid until the next allocation in the string space.
    [[nodiscard]] std::string_view view() const noexcept;
    operator std::string_view() const noexcept { return view(); }
    // The bytes, to be changed in place; the length never changes.
    [[nodiscard]] std::span<std::uint8_t> bytes() noexcept;

    // A new string of this one followed by more. While it is built the old string and the
    // new, longer one exist together; the caller releases the old one by assigning the result.
    [[nodiscard]] Text joined(std::string_view more) const;

private:
    std::uint16_t descriptor_ = 0;  // offset of the descriptor in the data area; 0 = none
};

// The longest string the string space holds: one byte less makes a line readable.
inline constexpr std::size_t longest_string = 32766;

}  // namespace korvelin::frame
