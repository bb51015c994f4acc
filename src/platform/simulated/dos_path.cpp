/*
 * Takes a path apart one component at a time and joins it up again as text. A refused directory
 * step leaves the list as it was, while the last component is kept even when it is no valid name.
 */
#include "platform/simulated/dos_path.h"

#include "platform/simulated/path_text.h"

namespace korvelin::platform::simulated {

std::string DosPath::text() const {
    std::string result{drive};
    result += ":\\";
    for (std::size_t i = 0; i < directories.size(); ++i) {
        // The root already ends in a backslash, so the first name gets none: WORK and SUB give
        // "C:\WORK\SUB".
        result += (i == 0 ? "" : "\\") + directories[i];
    }
    if (!last.empty()) {
        result += (directories.empty() ? "" : "\\") + last;
    }
    return result;
}

Status DosPath::enter_directory(std::string_view component) {
    const auto short_name = names::stored_name(component);
    if (!short_name || names::has_wildcards(*short_name)) {
        return std::unexpected(DosError::path_not_found);
    }
    directories.push_back(*short_name);
    return {};
}

Status DosPath::leave_directory() {
    if (directories.empty()) {
        return std::unexpected(DosError::path_not_found);
    }
    directories.pop_back();
    return {};
}

// A last component that is no valid name is kept as typed, upper-cased, for the call to refuse.
void DosPath::name_last(std::string_view component) {
    const auto short_name = names::stored_name(component);
    last_valid = short_name.has_value();
    last = short_name ? *short_name : names::upper_case_path(component);
}

// The root counts 0, and WORK with SUB counts 5 + 4 = 9; drive and colon are left out.
std::size_t DosPath::directory_length() const {
    std::size_t length = 0;
    for (const auto& name : directories) {
        length += 1 + name.size();
    }
    return length;
}

}  // namespace korvelin::platform::simulated
