/*
 * Turns a failure code into the text printed for it, by scanning one constant table from its
 * front. The enum overload casts its value to the number and uses the same lookup, so both forms
 * give the same text for the same failure. A code that is not in the table gets a fallback text
 * instead of an error. The views returned point at string literals, so they stay valid for the
 * whole run.
 */
#include "services/frame/message_table.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace korvelin::frame {

namespace {

struct Entry {
    std::uint16_t code;
    std::string_view text;
};

// Every failure that has a text. The numbered run errors that belong to features this system
// does not have are left out: they are never raised, and a code without an entry prints
// "Unprintable error".
constexpr std::array message_table{
    Entry{5, "Illegal function call"},
    Entry{6, "Overflow"},
    Entry{7, "Out of memory"},
    Entry{11, "Division by zero"},
    Entry{14, "Out of string space"},
    Entry{24, "Device timeout"},
    Entry{25, "Device fault"},
    Entry{27, "Out of paper"},
    Entry{52, "Bad file name or number"},
    Entry{53, "File not found"},
    Entry{54, "Bad file mode"},
    Entry{55, "File already open"},
    Entry{57, "Device I/O error"},
    Entry{58, "File already exists"},
    Entry{61, "Disk full"},
    Entry{62, "Input past end of file"},
    Entry{63, "Bad record number"},
    Entry{64, "Bad file name"},
    Entry{67, "Too many files"},
    Entry{68, "Device unavailable"},
    Entry{70, "Permission denied"},
    Entry{71, "Disk not ready"},
    Entry{72, "Disk-media error"},
    Entry{74, "Rename across disks"},
    Entry{75, "Path/File access error"},
    Entry{76, "Path not found"},
    Entry{255, "Unprintable error"},
    Entry{static_cast<std::uint16_t>(Failure::break_request), "*Break*"},
    Entry{static_cast<std::uint16_t>(Failure::string_space_corrupt), "String space corrupt"},
    Entry{static_cast<std::uint16_t>(Failure::requires_dos_2_10), "Requires DOS 2.10 or later"},
    Entry{static_cast<std::uint16_t>(Failure::out_of_memory_at_start), "Out of memory"},
    Entry{static_cast<std::uint16_t>(Failure::memory_arena_error), "DOS memory-arena error"},
    Entry{static_cast<std::uint16_t>(Failure::far_heap_corrupt), "Far heap corrupt"},
};

// Same words as the entry for 255, so the text alone cannot tell code 255 from a code that has no
// entry.
constexpr std::string_view unprintable = "Unprintable error";

}  // namespace

std::string_view message_of(std::uint16_t code) {
    // The search is linear, so entries may stand in any order; if a code were listed twice, the
    // first would win. Code 61 stops at "Disk full".
    const auto* found = std::find_if(message_table.begin(), message_table.end(),
                                     [code](const Entry& entry) { return entry.code == code; });
    return found == message_table.end() ? unprintable : found->text;
}

std::string_view message_of(Failure failure) { return message_of(static_cast<std::uint16_t>(failure)); }

}  // namespace korvelin::frame
