// The date and time of a directory entry in MS-DOS's packed form.
#pragma once

#include <cstdint>
#include <ctime>

namespace korvelin::platform::host {

struct DosStamp {
    std::uint16_t time = 0;  // hours << 11 | minutes << 5 | seconds / 2
    std::uint16_t date = 0;  // (year - 1980) << 9 | month << 5 | day
};

// A time outside 1980 to 2107, which the packed form cannot hold, is given as the nearest end.
[[nodiscard]] constexpr DosStamp dos_stamp(const std::tm& local) {
    const int year = local.tm_year + 1900;
    if (year < 1980) return {0, (1 << 5) | 1};
    if (year > 2107) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    return {static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
            static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday)};
}

}  // namespace korvelin::platform::host
