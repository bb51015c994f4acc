// The search record in memory: the state that find first leaves in its reserved bytes, and its layout.
#pragma once

#include <array>
#include <cstdint>

#include "platform/dos.h"
#include "platform/simulated/path_text.h"

namespace korvelin::platform::simulated {

// Where a search goes on: the drive, the directory, the next entry slot, the pattern and the
// attributes asked for. Kept in the record itself, as MS-DOS keeps it, so that two records
// search independently and a record that no search filled finds nothing.
struct SearchState {
    char drive = 0;
    names::PaddedName pattern{};
    std::uint8_t attributes = 0;
    std::uint16_t next_slot = 0;
    std::uint32_t directory = 0;
};

void write_search_state(const SearchState& state, FindRecord& record);
[[nodiscard]] SearchState read_search_state(const FindRecord& record);

// The 43 bytes of a search record as MS-DOS lays it out in the transfer area.
inline constexpr std::size_t record_bytes = 43;
using RecordBytes = std::array<std::uint8_t, record_bytes>;

[[nodiscard]] RecordBytes to_bytes(const FindRecord& record);
[[nodiscard]] FindRecord from_bytes(const RecordBytes& bytes);

}  // namespace korvelin::platform::simulated
