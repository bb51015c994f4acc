// The date and time of a directory entry in MS-DOS's packed form.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/dos.h"
#include "platform/host/system/host_calls.h"

namespace korvelin::platform::host {

// A time outside 1980 to 2107, which the packed form cannot hold, is given as the nearest end.
[[nodiscard]] constexpr FoundTime::Packed dos_stamp(const std::tm& local) {
    const int year = local.tm_year + 1900;
    if (year < 1980) return {0, (1 << 5) | 1};
    if (year > 2107) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    return {static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
            static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday)};
}

// A host time, in seconds, as the local date and time of a directory entry.
[[nodiscard]] inline FoundTime::Packed packed_local_time(std::int64_t seconds) {
    return dos_stamp(local_time(static_cast<std::time_t>(seconds)));
}

}  // namespace korvelin::platform::host
