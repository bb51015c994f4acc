// The layout of the data area and the bounds of its heap, for start-up, the string space and tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "services/frame/data_area.h"

namespace korvelin::frame {

inline constexpr std::uint32_t stack_top = fixed_data_bytes + stack_bytes;  // where the heap begins

// The data area of one run. Memory below 64 KB shortens it from the top:
//  - The stack is laid out from the end of the fixed data up to the last even address of the
//    data area, at most to the top of the stack. When not one 2-byte stack word fits above the
//    fixed data (2,946 bytes or less), the stack cannot be laid out at all: start-up fails with R6000.
//  - The heap reaches from the top of the stack to the last even address. When the data area
//    ends below the top of the stack (2,947 to 4,990 bytes) the stack is only partly there, and
//    start-up ends with the fatal "Out of memory" once it sets the heap bounds.
//  - From 4,991 bytes on the run starts, with a heap of (last even address - 4,990) bytes:
//    none at 4,991, and 60,544 at the full 64 KB.
struct DataAreaLayout {
    std::uint32_t area_bytes = 0;
    std::uint32_t last_even_address = 0;  // the heap's end, exclusive
    [[nodiscard]] bool stack_laid_out() const noexcept { return last_even_address > fixed_data_bytes; }
    [[nodiscard]] bool heap_in_bounds() const noexcept { return last_even_address >= stack_top; }
    [[nodiscard]] std::uint32_t heap_bytes() const noexcept { return heap_in_bounds() ? last_even_address - stack_top : 0; }
};

[[nodiscard]] constexpr DataAreaLayout layout_for(std::uint32_t memory_after_program) noexcept {
    const std::uint32_t area = memory_after_program < full_data_area_bytes ? memory_after_program : full_data_area_bytes;
    return {area, area == 0 ? 0 : (area - 1) & ~std::uint32_t{1}};
}

// Lays out the data area at start-up: every byte zero, no texts, no records, no heap yet.
void lay_out_data_area(const DataAreaLayout& layout) noexcept;
// Sets up the heap at start-up: the string space at its low end, the records at its high end.
void set_up_heap() noexcept;

[[nodiscard]] const DataAreaLayout& data_area_layout() noexcept;
// The heap's bounds and the two ends of its free middle.
[[nodiscard]] std::uint16_t heap_start() noexcept;
[[nodiscard]] std::uint16_t heap_end() noexcept;
[[nodiscard]] std::uint16_t string_space_top() noexcept;  // the first byte above the string space
[[nodiscard]] std::uint16_t records_bottom() noexcept;    // the lowest byte of the records
[[nodiscard]] inline std::uint32_t free_between() noexcept { return records_bottom() - string_space_top(); }

// Moves every live text down to the heap's start; raises "String space corrupt" on a block whose
// owner does not point back to it.
void compact_string_space();
// The bytes that texts could have after a compaction: the free middle and the holes in the string space.
[[nodiscard]] std::uint32_t string_space_free() noexcept;

namespace detail {

void set_records_bottom(std::uint16_t offset) noexcept;
void set_string_space_top(std::uint16_t offset) noexcept;
// Every descriptor loses its owner: a fresh data area holds no texts.
void forget_every_text() noexcept;

[[nodiscard]] inline std::uint16_t word_at(std::uint32_t offset) noexcept {
    std::uint16_t value;
    std::memcpy(&value, data_at(static_cast<std::uint16_t>(offset)), sizeof value);
    return value;
}
inline void put_word(std::uint32_t offset, std::uint16_t value) noexcept {
    std::memcpy(data_at(static_cast<std::uint16_t>(offset)), &value, sizeof value);
}

}  // namespace detail

}  // namespace korvelin::frame
