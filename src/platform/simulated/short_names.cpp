/*
 * Brings path components into their 8.3 form and compares them with search patterns. Names become
 * text such as "NOTES.TXT" for storing, and fixed fields of 8 and 3 characters for matching, where
 * blanks stand for the places not used. Paths are split at either separator, and each component is
 * then spelt by the same rules, so that names typed in different ways compare equal.
 */
#include "platform/simulated/short_names.h"

#include <algorithm>

namespace korvelin::platform::names {

namespace {

constexpr std::array<std::string_view, 11> devices{"NUL",  "CON",  "AUX",  "PRN",  "COM1",  "COM2",
                                                   "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
constexpr std::string_view clock_device = "CLOCK$";

bool valid_name_character(char c) {
    // As a signed char, a byte from 80h up would be negative and fall under the limit for control
    // characters. Blanks, "*" and "?" pass too, since wildcards are kept.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
        return false;
    }
    return std::string_view{"\"+,./:;<=>[\\]|"}.find(c) == std::string_view::npos;
}

std::string_view trim_trailing_spaces(std::string_view text) {
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

// Upper-cases the field and cuts it to its width; false when a character is not allowed.
bool fill_field(std::string_view text, std::size_t width, std::string& out) {
    // The whole text is checked before it is cut, so a forbidden character past the width still
    // refuses the name.
    for (char c : text) {
        if (!valid_name_character(c)) {
            return false;
        }
    }
    // Cutting comes before trimming, because the cut can leave blanks at the end: "ABCDEF  XY" is
    // cut to "ABCDEF  " and stored as "ABCDEF".
    text = trim_trailing_spaces(text.substr(0, std::min(width, text.size())));
    for (char c : text) {
        out += upper_case(c);
    }
    return true;
}

// The field must already hold blanks: places that the text does not reach are left as they are,
// and characters past the width are dropped.
void fill_pattern_field(std::string_view text, char* field, std::size_t width) {
    std::size_t at = 0;
    for (char c : text) {
        if (at == width) {
            break;
        }
        // The rest of the text is ignored after a star: "A*B" in a field of 8 gives "A" and seven
        // "?".
        if (c == '*') {
            std::fill(field + at, field + width, '?');
            return;
        }
        field[at++] = upper_case(c);
    }
}

}  // namespace

std::optional<std::string> short_form(std::string_view component) {
    const std::size_t dot = component.find('.');
    const std::string_view base = component.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : component.substr(dot + 1);
    // A base of blanks alone counts as empty. The extension starts after the first dot, so a dot
    // found in it is the second one.
    if (trim_trailing_spaces(base).empty() || extension.find('.') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string result;
    if (!fill_field(base, 8, result)) {
        return std::nullopt;
    }
    std::string tail;
    if (!fill_field(extension, 3, tail)) {
        return std::nullopt;
    }
    // The dot is stored only with an extension, which makes "NAME." and "NAME" the same name.
    if (!tail.empty()) {
        result += '.';
        result += tail;
    }
    return result;
}

bool has_wildcards(std::string_view component) { return component.find_first_of("*?") != std::string_view::npos; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

char upper_case(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper_case(std::string_view text) {
    std::string result;
    for (char c : text) {
        result += is_separator(c) ? '\\' : upper_case(c);
    }
    return result;
}

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The loop runs one step past the end to add the last component, so an empty path gives one
    // empty component. The views point into the caller's text, which must outlive them.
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
        // A component that has no 8.3 form, such as "C:" or the empty one before a leading
        // backslash, is only upper-cased, so that full paths can be compared as well.
        const auto short_name = short_form(parts[i]);
        tail += (i == 0 ? "" : "\\") + (short_name ? *short_name : upper_case(parts[i]));
    }
    if (tail == full_path) {
        return true;
    }
    // A tail must begin at a separator: "TMP" fits "C:\\WORK\\TMP" but not "C:\\OLDTMP".
    return full_path.size() > tail.size() && full_path.ends_with(tail) &&
           (full_path[full_path.size() - tail.size() - 1] == '\\' || tail.front() == '\\');
}

std::optional<std::string> device_name(std::string_view component) {
    std::string base;
    // The extension plays no part, because a device name keeps its meaning whatever follows the
    // dot.
    for (char c : component.substr(0, component.find('.'))) {
        base += upper_case(c);
    }
    base = std::string{trim_trailing_spaces(base)};
    if (base == clock_device || std::find(devices.begin(), devices.end(), base) != devices.end()) {
        return base;
    }
    return std::nullopt;
}

PaddedName padded_pattern(std::string_view pattern) {
    PaddedName padded;
    padded.fill(' ');
    const std::size_t dot = pattern.find('.');
    fill_pattern_field(pattern.substr(0, dot), padded.data(), 8);
    if (dot != std::string_view::npos) {
        std::string_view extension = pattern.substr(dot + 1);
        // Text from a second dot on is left out. "*.C" becomes eight "?" and then "C" with two
        // blanks.
        fill_pattern_field(extension.substr(0, extension.find('.')), padded.data() + 8, 3);
    }
    return padded;
}

PaddedName padded_name(std::string_view short_name) {
    PaddedName padded;
    padded.fill(' ');
    const std::size_t dot = short_name.find('.');
    const std::string_view base = short_name.substr(0, dot);
    // The limits keep a name that was not cut before from running into the next field or past the
    // array.
    std::copy_n(base.begin(), std::min<std::size_t>(base.size(), 8), padded.begin());
    if (dot != std::string_view::npos) {
        const std::string_view extension = short_name.substr(dot + 1);
        std::copy_n(extension.begin(), std::min<std::size_t>(extension.size(), 3), padded.begin() + 8);
    }
    return padded;
}

bool matches(const PaddedName& pattern, std::string_view short_name) {
    const PaddedName name = padded_name(short_name);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A "?" also accepts a blank, so "A?" finds "A" as well as "AB". Any other place must be
        // equal, blanks included.
        if (pattern[i] != '?' && pattern[i] != name[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace korvelin::platform::names
