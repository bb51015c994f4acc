// A path taken apart as MS-DOS takes it, as every call of the simulation reads the paths it is given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace korvelin::platform::simulated {

// MS-DOS keeps a directory path of at most 64 characters after the drive, the leading backslash included.
inline constexpr std::size_t max_directory_length = 64;

// The drive, the directories from its root, and the last component (empty when the path names a
// directory itself).
struct DosPath {
    char drive = 'C';
    std::vector<std::string> directories;
    std::string last;         // upper-cased, in 8.3 form when it is a valid name
    bool last_valid = false;  // a valid name, wildcards allowed
    // The full path, e.g. "C:\WORK\NOTES.TXT".
    [[nodiscard]] std::string text() const;

    // The steps of taking a path apart, one component after another; a step that MS-DOS
    // refuses answers 3.
    [[nodiscard]] Status enter_directory(std::string_view component);
    [[nodiscard]] Status leave_directory();
    void name_last(std::string_view component);
    // The length of the directory path from the root, each name with its backslash.
    [[nodiscard]] std::size_t directory_length() const;
};

}  // namespace korvelin::platform::simulated
