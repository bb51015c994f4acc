// The run's one data area: fixed data, the stack, and the heap with texts low and channel records high.
#pragma once

#include <cstdint>

namespace korvelin::frame {

inline constexpr std::uint32_t fixed_data_bytes = 2944;
inline constexpr std::uint32_t stack_bytes = 2046;
inline constexpr std::uint32_t full_data_area_bytes = 0x10000;
inline constexpr std::uint32_t full_heap_bytes = 60544;

// The bytes at an offset of the data area. Records never move; texts move when the string space compacts.
[[nodiscard]] std::uint8_t* data_at(std::uint16_t offset);

// A record at the high end of the heap, zero-filled, with size marks at both of its ends.
// Raises 7 "Out of memory" when no room is left between the string space and the other records.
[[nodiscard]] std::uint16_t allocate_record(std::uint16_t size);
// The same, answering 0 instead of raising when no room is left.
[[nodiscard]] std::uint16_t allocate_record_if_room(std::uint16_t size);
// Gives a record back; raises "String space corrupt" when its two size marks disagree.
void release_record(std::uint16_t offset);

}  // namespace korvelin::frame
