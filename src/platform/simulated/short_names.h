// MS-DOS names in the simulation: the 8.3 form of a path component, device names and wildcard matching.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::platform::names {

// The 11 bytes of a directory entry's name: the base padded to 8, the extension padded to 3.
using PaddedName = std::array<char, 11>;

// The form in which MS-DOS stores and compares a name: a-z upper-cased, the base cut to eight
// characters and the extension to three, trailing spaces dropped ("notes.txt" gives "NOTES.TXT",
// "name." gives "NAME"). Wildcards are kept. nullopt when MS-DOS would refuse the component: empty,
// starting with a dot, a second dot, or a character that no name may hold.
[[nodiscard]] std::optional<std::string> short_form(std::string_view component);

[[nodiscard]] bool has_wildcards(std::string_view component);

[[nodiscard]] bool is_separator(char c);
// a-z upper-cased, as MS-DOS and the name rules upper-case names; separators become backslashes.
[[nodiscard]] char upper_case(char c);
[[nodiscard]] std::string upper_case(std::string_view text);
// The components between separators, empty ones included: "\\A\\" gives "", "A", "".
[[nodiscard]] std::vector<std::string_view> split_path(std::string_view path);
// Whether a name given by a test ("TMP", "WORK/TMP", "C:\\WORK\\TMP") is the full path or its tail,
// component by component, each spelt as MS-DOS stores it.
[[nodiscard]] bool is_path_or_tail(std::string_view name, std::string_view full_path);

// The character device that a last component names, with or without an extension ("nul.txt" gives
// "NUL"), or nullopt.
[[nodiscard]] std::optional<std::string> device_name(std::string_view component);

// A search pattern as MS-DOS expands it: "*" fills the rest of its field with "?", so "A*B.T*"
// matches as "A*.T*" and "*" alone only matches names without an extension.
[[nodiscard]] PaddedName padded_pattern(std::string_view pattern);
[[nodiscard]] PaddedName padded_name(std::string_view short_name);
[[nodiscard]] bool matches(const PaddedName& pattern, std::string_view short_name);

}  // namespace korvelin::platform::names
