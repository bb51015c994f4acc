/*
 * Turns search records into bytes and back, with fixed offsets and 16-bit values stored low byte
 * first. The state of a search lives in the reserved bytes of the record itself, so find first
 * writes it there and find next needs nothing but the record. The second pair of functions lays
 * the whole record out for the default transfer area, and each writer has a reader that must use
 * the same offsets.
 */
#include "platform/simulated/search_record.h"

#include <algorithm>

namespace korvelin::platform::simulated {

namespace {

// The low byte goes first whatever the host's own order: 1234h is stored as 34h, 12h.
void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

// Byte 0 holds the drive, 1 to 11 the pattern, 12 the attributes, 13 and 14 the slot, 15 to 18 the
// directory. Clearing first leaves no remains of an earlier search behind them.
void write_search_state(const SearchState& state, FindRecord& record) {
    auto& bytes = record.reserved;
    bytes.fill(0);
    bytes[0] = static_cast<std::uint8_t>(state.drive);
    std::copy(state.pattern.begin(), state.pattern.end(), bytes.begin() + 1);
    bytes[12] = state.attributes;
    put16(bytes.data() + 13, state.next_slot);
    put16(bytes.data() + 15, static_cast<std::uint16_t>(state.directory & 0xFFFF));
    put16(bytes.data() + 17, static_cast<std::uint16_t>(state.directory >> 16));
}

SearchState read_search_state(const FindRecord& record) {
    const auto& bytes = record.reserved;
    SearchState state;
    state.drive = static_cast<char>(bytes[0]);
    std::copy_n(bytes.begin() + 1, state.pattern.size(), state.pattern.begin());
    state.attributes = bytes[12];
    state.next_slot = get16(bytes.data() + 13);
    // The high half is widened before the shift, so that no bit is lost: halves 0002h and 0001h
    // give 10002h.
    state.directory = get16(bytes.data() + 15) | (static_cast<std::uint32_t>(get16(bytes.data() + 17)) << 16);
    return state;
}

RecordBytes to_bytes(const FindRecord& record) {
    RecordBytes bytes{};
    std::copy(record.reserved.begin(), record.reserved.end(), bytes.begin());
    bytes[21] = record.attribute;
    put16(bytes.data() + 22, record.stamp.time());
    put16(bytes.data() + 24, record.stamp.date());
    put16(bytes.data() + 26, static_cast<std::uint16_t>(record.size & 0xFFFF));
    put16(bytes.data() + 28, static_cast<std::uint16_t>(record.size >> 16));
    // The name starts at byte 30, which leaves it 13 of the 43 bytes: twelve for an 8.3 name and
    // one for the closing zero.
    std::copy(record.name.begin(), record.name.end(), bytes.begin() + 30);
    return bytes;
}

FindRecord from_bytes(const RecordBytes& bytes) {
    FindRecord record;
    std::copy_n(bytes.begin(), record.reserved.size(), record.reserved.begin());
    record.attribute = bytes[21];
    record.stamp = FoundTime(get16(bytes.data() + 22), get16(bytes.data() + 24));
    record.size = get16(bytes.data() + 26) | (static_cast<std::uint32_t>(get16(bytes.data() + 28)) << 16);
    std::copy_n(bytes.begin() + 30, record.name.size(), record.name.begin());
    return record;
}

}  // namespace korvelin::platform::simulated
