/*
 * Brings names and paths as a caller may spell them into the stored form, so that they can be
 * compared as plain text. is_path_or_tail combines the others: it splits a name, normalises each
 * component and compares the rebuilt path.
 */
#include "platform/simulated/path_text.h"

#include <algorithm>

namespace korvelin::platform::names {

std::optional<std::string> stored_name(std::string_view component) {
    if (!valid_name_characters(component)) return std::nullopt;
    const std::size_t dot = component.find('.');
    // Overlong parts are cut, not refused: "LONGFILENAME.TEXT" goes on as "LONGFILE.TEX". A second
    // dot gives no name at all.
    std::string cut(component.substr(0, std::min(dot, base_width)));
    if (dot != std::string_view::npos) {
        const std::string_view extension = component.substr(dot + 1);
        if (extension.find('.') != std::string_view::npos) return std::nullopt;
        cut += '.';
        cut += extension.substr(0, extension_width);
    }
    const auto padded = padded_name(cut);
    if (!padded) return std::nullopt;
    return text_of(*padded);
}

std::string upper_case_path(std::string_view text) {
    std::string result;
    for (char c : text) result += is_separator(c) ? '\\' : upper_case(c);
    return result;
}

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Running one step past the end delivers the last component too. Leading, trailing or doubled
    // separators yield empty parts, and the views stay valid only as long as the caller's text.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_separator(path[i])) {
            parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool is_path_or_tail(std::string_view name, std::string_view full_path) {
    std::string tail;
    const std::vector<std::string_view> parts = split_path(name);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto stored = stored_name(parts[i]);
        tail += (i == 0 ? "" : "\\") + (stored ? *stored : upper_case_path(parts[i]));
    }
    if (tail == full_path) return true;
    // The tail has to begin at a component boundary: for "C:\WORK\TMP", "TMP" matches because a
    // backslash precedes it, but "MP" does not.
    return full_path.size() > tail.size() && full_path.ends_with(tail) &&
           (full_path[full_path.size() - tail.size() - 1] == '\\' || tail.front() == '\\');
}

std::optional<std::string> device_name(std::string_view component) {
    const DeviceName device = device_named(component);
    if (device.kind == DeviceKind::none) return std::nullopt;
    return device.text();
}

}  // namespace korvelin::platform::names
