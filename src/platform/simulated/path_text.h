// How the simulation spells paths and stores names: components, 8.3 entries, names that tests give.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_names.h"

namespace korvelin::platform::names {

// The name under which the simulated disk stores a component, as MS-DOS stores it: the base cut
// to eight characters and the extension to three, then compared as padded fields ("notes.txt"
// gives "NOTES.TXT", "name." and "name ." give "NAME"). Wildcards are kept. None when MS-DOS
// would refuse the component: an empty base, a leading dot, a second dot, a character that no
// name may hold.
[[nodiscard]] std::optional<std::string> stored_name(std::string_view component);

// a-z upper-cased and separators turned into backslashes.
[[nodiscard]] std::string upper_case_path(std::string_view text);
// The components between separators, empty ones included: "\\A\\" gives "", "A", "".
[[nodiscard]] std::vector<std::string_view> split_path(std::string_view path);
// Whether a name given by a test ("TMP", "WORK/TMP", "C:\\WORK\\TMP") is the full path or its tail,
// component by component, each spelt as MS-DOS stores it.
[[nodiscard]] bool is_path_or_tail(std::string_view name, std::string_view full_path);

// The character device that a last component names ("nul.txt" and "NUL " give "NUL"), or none.
[[nodiscard]] std::optional<std::string> device_name(std::string_view component);

}  // namespace korvelin::platform::names
