/*
 * Compares the names a DOS program types with host names, and recognises device names and wildcard
 * patterns. Lookups work on text: a component is tried as it stands, then against the dotted 8.3
 * form that short_form derives from the host name. Searches work on eleven blank-padded
 * characters, which padded_pattern and padded_name build with the same filler so that
 * wildcard_match can compare them position by position. Nothing is kept between calls.
 */
#include "platform/host/dos_names.h"

#include <algorithm>

namespace korvelin::platform::host {

namespace {

// Only a to z change, whatever the locale; bytes above 0x7F, as in UTF-8 names, pass through as
// they are.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return upper(x) == upper(y);
           });
}

// A trailing dot is an empty extension, the same as none.
std::string_view without_trailing_dot(std::string_view name) {
    // The size check keeps "." whole, and one dot at most is dropped: "A.." becomes "A.".
    if (name.size() > 1 && name.back() == '.' && name != "..") name.remove_suffix(1);
    return name;
}

struct DeviceEntry {
    std::string_view name;
    DeviceKind kind;
};

constexpr DeviceEntry devices[] = {
    {"NUL", DeviceKind::nul},   {"CON", DeviceKind::con},     {"AUX", DeviceKind::aux},  {"PRN", DeviceKind::prn},
    {"COM1", DeviceKind::com},  {"COM2", DeviceKind::com},    {"COM3", DeviceKind::com}, {"COM4", DeviceKind::com},
    {"LPT1", DeviceKind::lpt},  {"LPT2", DeviceKind::lpt},    {"LPT3", DeviceKind::lpt}, {"CLOCK$", DeviceKind::clock},
};

}  // namespace

std::optional<std::string> short_form(std::string_view host_name) {
    if (host_name.empty() || host_name == "." || host_name == "..") return std::nullopt;
    std::string form;
    std::size_t base = 0;
    std::size_t extension = 0;
    bool in_extension = false;
    for (const char c : host_name) {
        if (c == '.') {
            // A leading dot, or a second extension, is a name the rules refuse.
            if (form.empty() || in_extension) return std::nullopt;
            in_extension = true;
            form += '.';
        } else if (in_extension) {
            // Extension characters after the third are dropped: "page.html" gives "PAGE.HTM".
            if (extension < 3) {
                form += upper(c);
                ++extension;
            }
        } else if (base < 8) {
            form += upper(c);
            ++base;
        } else {
            // The ninth character of the base starts the extension by itself.
            form += '.';
            // "longfilename" gives "LONGFILE.NAM", but in "longfilename.txt" the real dot then
            // counts as a second extension and the name is refused.
            form += upper(c);
            in_extension = true;
            extension = 1;
        }
    }
    // The form cannot be empty here: the first character was either stored or a dot that returned
    // early.
    if (form.back() == '.') form.pop_back();
    return form;
}

bool names_match(std::string_view component, std::string_view host_name) {
    if (component == host_name || equal_ignoring_case(component, host_name)) return true;
    const auto form = short_form(host_name);
    // The component is not shortened itself, so "LONGFILE.NAM" finds "longfilename" here, while
    // "LONGFILENAME" finds it by the comparison above.
    return form && equal_ignoring_case(without_trailing_dot(component), *form);
}

std::string name_to_create(std::string_view component) {
    std::string name(without_trailing_dot(component));
    std::transform(name.begin(), name.end(), name.begin(), upper);
    return name;
}

bool creatable(std::string_view component) {
    if (component.empty() || component == "." || component == ".." || has_wildcard(component)) return false;
    // Without the cast, a signed char above 0x7F would be negative and pass for a control byte.
    return std::none_of(component.begin(), component.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool has_wildcard(std::string_view component) { return component.find_first_of("*?") != std::string_view::npos; }

DeviceName device_named(std::string_view component) {
    // Without a dot, find gives npos and substr keeps the whole component; "nul.txt" is cut to
    // "nul".
    const std::string_view base = component.substr(0, component.find('.'));
    for (const DeviceEntry& device : devices) {
        if (equal_ignoring_case(base, device.name)) {
            DeviceName found{device.kind};
            // The rest of the field keeps its blanks; the longest name in the table has six
            // characters, so eight are enough.
            std::copy(device.name.begin(), device.name.end(), found.name.begin());
            return found;
        }
    }
    return {};
}

namespace {

// Fills one field (base or extension) of a padded name from the text before the next dot.
std::string_view fill_field(std::string_view text, char* field, std::size_t width, bool pattern) {
    std::size_t used = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != '.'; ++i) {
        if (pattern && text[i] == '*') {
            std::fill(field + used, field + width, '?');
            // The field is now full, so text between the star and the dot is ignored: "A*B.C"
            // reads as "A*.C".
            used = width;
        } else if (used < width) {
            field[used++] = upper(text[i]);
        }
    }
    return text.substr(i);
}

PaddedName padded(std::string_view text, bool pattern) {
    PaddedName result;
    result.fill(' ');
    std::string_view rest = fill_field(text, result.data(), 8, pattern);
    // The rest begins with the dot, which is skipped. Without one the extension stays blank, so
    // "*" matches only names that have no extension, unlike "*.*".
    if (!rest.empty()) fill_field(rest.substr(1), result.data() + 8, 3, pattern);
    return result;
}

}  // namespace

PaddedName padded_pattern(std::string_view pattern) { return padded(pattern, true); }

PaddedName padded_name(std::string_view short_name) { return padded(short_name, false); }

bool wildcard_match(const PaddedName& pattern, const PaddedName& name) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    }
    return true;
}

}  // namespace korvelin::platform::host
