// The file-name rules: a typed name made into the full path that every file service hands to MS-DOS.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvelin::files {

// The longest normalised path, before its zero byte.
inline constexpr std::size_t longest_path = 129;

// A full path: drive letter, colon, the directories from the root, an upper-cased 8.3 last part.
// Delete puts a found name in place of the last part, so the room goes beyond the limit by a name.
struct NormalisedPath {
    std::array<char, longest_path + 13 + 1> bytes{};  // zero-terminated
    std::uint8_t size = 0;
    bool wild = false;           // the last part holds "*" or "?"
    std::uint8_t last_part = 0;  // where the last part begins

    [[nodiscard]] std::string_view view() const noexcept { return {bytes.data(), size}; }
    [[nodiscard]] const char* c_str() const noexcept { return bytes.data(); }
    // Replaces the last part by a name, keeping the directories.
    void put_last_part(std::string_view name) noexcept;
};

// Raises 64 "Bad file name" for a name that the rules refuse, and 68 "Device unavailable" when
// the current directory of the name's drive cannot be read. Wildcards are no error here.
[[nodiscard]] NormalisedPath normalise_file_name(std::string_view name);

}  // namespace korvelin::files
