#include "platform/dos_names.h"

#include <algorithm>

#include "platform/dos.h"

namespace korvelin::platform::names {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper_case(x) == upper_case(y); });
}

std::string_view without_trailing_blanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

enum class Field : std::uint8_t { base,
                                  extension };

// Puts a field into its place, upper-cased; false when it is too long for it.
bool put_field(std::string_view text, PaddedName& padded, Field field) {
    const std::size_t start = field == Field::base ? 0 : base_width;
    const std::size_t width = field == Field::base ? base_width : extension_width;
    text = without_trailing_blanks(text);
    if (text.size() > width) return false;
    for (std::size_t i = 0; i < text.size(); ++i) padded[start + i] = upper_case(text[i]);
    return true;
}

struct DeviceEntry {
    std::string_view name;
    DeviceKind kind;
};

constexpr DeviceEntry devices[] = {
    {"NUL", DeviceKind::nul},
    {"CON", DeviceKind::con},
    {"AUX", DeviceKind::aux},
    {"PRN", DeviceKind::prn},
    {"COM1", DeviceKind::com},
    {"COM2", DeviceKind::com},
    {"COM3", DeviceKind::com},
    {"COM4", DeviceKind::com},
    {"LPT1", DeviceKind::lpt},
    {"LPT2", DeviceKind::lpt},
    {"LPT3", DeviceKind::lpt},
    {"CLOCK$", DeviceKind::clock},
};

}  // namespace

std::string upper_case(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](char c) { return upper_case(c); });
    return result;
}

bool has_wildcards(std::string_view component) { return std::any_of(component.begin(), component.end(), is_wildcard); }

bool valid_name_characters(std::string_view component) {
    return std::all_of(component.begin(), component.end(),
                       [](char c) { return !is_separator(c) && valid_name_character(static_cast<std::uint8_t>(c)); });
}

std::optional<PaddedName> padded_name(std::string_view component) {
    // A trailing dot is an empty extension, the same as none.
    if (component.size() > 1 && component.back() == '.') component.remove_suffix(1);
    const std::size_t dot = component.find('.');
    const std::string_view base = component.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : component.substr(dot + 1);
    if (without_trailing_blanks(base).empty() || extension.find('.') != std::string_view::npos) return std::nullopt;
    PaddedName padded;
    padded.fill(' ');
    if (!put_field(base, padded, Field::base) || !put_field(extension, padded, Field::extension)) {
        return std::nullopt;
    }
    return padded;
}

PaddedName padded_pattern(std::string_view pattern) {
    PaddedName padded;
    padded.fill(' ');
    const auto fill = [](std::string_view text, char* field, std::size_t width) {
        for (std::size_t at = 0; at < text.size() && at < width; ++at) {
            if (text[at] == '*') {
                std::fill(field + at, field + width, '?');
                return;
            }
            field[at] = upper_case(text[at]);
        }
    };
    const std::size_t dot = pattern.find('.');
    fill(pattern.substr(0, dot), padded.data(), base_width);
    if (dot != std::string_view::npos) {
        const std::string_view extension = pattern.substr(dot + 1);
        fill(extension.substr(0, extension.find('.')), padded.data() + base_width, extension_width);
    }
    return padded;
}

bool wildcard_match(const PaddedName& pattern, const PaddedName& name) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    }
    return true;
}

std::string text_of(const PaddedName& name) {
    std::string text(without_trailing_blanks(std::string_view(name.data(), base_width)));
    const std::string_view extension = without_trailing_blanks(std::string_view(name.data() + base_width, extension_width));
    if (!extension.empty()) {
        text += '.';
        text += extension;
    }
    return text;
}

namespace {

// The walk of a host name into the 8.3 fields, shared by the form's making and its comparison:
// `put(position, byte)` takes each byte where the form holds it and can end the walk early by
// answering false. Whether the name has a form at all, with the sizes of both fields.
struct FieldSizes {
    std::size_t base = 0;
    std::size_t extension = 0;
};
template <typename Put>
std::optional<FieldSizes> walk_short_form(std::string_view host_name, Put&& put) {
    Shortening shortening;
    for (const char c : host_name) {
        if (c == '.') {
            // A leading dot, or a second extension, is a name the rules refuse.
            if (shortening.base_size() == 0 || !shortening.take_dot()) return std::nullopt;
            continue;
        }
        std::size_t at = 0;
        switch (shortening.take_character()) {
            case Shortening::Place::base: at = shortening.base_size() - 1; break;
            case Shortening::Place::extension:
            case Shortening::Place::starts_extension: at = base_width + shortening.extension_size() - 1; break;
            case Shortening::Place::dropped: continue;
        }
        if (!put(at, upper_case(c))) return std::nullopt;
    }
    if (shortening.base_size() == 0) return std::nullopt;
    return FieldSizes{shortening.base_size(), shortening.extension_size()};
}

bool form_base_blank(const PaddedName& form) {
    return std::all_of(form.begin(), form.begin() + base_width, [](char c) { return c == ' '; });
}

}  // namespace

std::optional<PaddedName> short_form(std::string_view host_name) {
    // One pass straight into the fields: the fields start blank, so blanks at the end of either
    // are padding, as the name rules have it.
    PaddedName padded;
    padded.fill(' ');
    const auto sizes = walk_short_form(host_name, [&padded](std::size_t at, char c) {
        padded[at] = c;
        return true;
    });
    if (!sizes || form_base_blank(padded)) return std::nullopt;
    return padded;
}

namespace {

// Whether the host name's 8.3 form is the form, or with `wildcards` fits it as a search pattern
// ("?" takes any byte, the padding included). Every byte the name puts must be the form's, and
// the places it leaves blank must be blank in the form: most names of a folder differ from it
// within their first bytes.
template <bool wildcards>
bool short_form_fits_form(std::string_view host_name, const PaddedName& form) {
    const auto takes = [&form](std::size_t at, char c) { return form[at] == c || (wildcards && form[at] == '?'); };
    bool base_written = false;  // a byte other than a blank put into the base
    const auto sizes = walk_short_form(host_name, [&](std::size_t at, char c) {
        if (at < base_width && c != ' ') base_written = true;
        return takes(at, c);
    });
    if (!sizes || !base_written) return false;
    for (std::size_t at = sizes->base; at < base_width; ++at) {
        if (!takes(at, ' ')) return false;
    }
    for (std::size_t at = base_width + sizes->extension; at < base_width + extension_width; ++at) {
        if (!takes(at, ' ')) return false;
    }
    return true;
}

}  // namespace

bool short_form_is(std::string_view host_name, const PaddedName& form) { return short_form_fits_form<false>(host_name, form); }

bool short_form_fits(std::string_view host_name, const PaddedName& pattern) {
    return short_form_fits_form<true>(host_name, pattern);
}

bool names_match(std::string_view component, std::string_view host_name) {
    return names_match(component, padded_name(component), host_name);
}

bool blank_base(std::string_view component) {
    const std::string_view base = component.substr(0, component.find('.'));
    return !base.empty() && without_trailing_blanks(base).empty();
}

bool names_match(std::string_view component, const std::optional<PaddedName>& component_form, std::string_view host_name) {
    // A component with a form has a base that is not blank.
    if (!component_form && blank_base(component)) return false;
    if (equal_ignoring_case(component, host_name)) return true;
    return component_form && short_form_is(host_name, *component_form);
}

std::string name_to_create(std::string_view component) {
    if (const auto padded = padded_name(component)) return text_of(*padded);
    return upper_case(component);
}

std::string DeviceName::text() const { return std::string(without_trailing_blanks(std::string_view(name.data(), name.size()))); }

DeviceName device_named(std::string_view component) {
    const std::string_view base = without_trailing_blanks(component.substr(0, component.find('.')));
    for (const DeviceEntry& device : devices) {
        if (equal_ignoring_case(base, device.name)) {
            DeviceName found{device.kind};
            std::copy(device.name.begin(), device.name.end(), found.name.begin());
            return found;
        }
    }
    return {};
}

std::uint16_t device_information_word(DeviceKind kind) {
    // Bit 6 says that input has not reached its end: the null device is always at its end.
    constexpr std::uint16_t character = device_info::character_device | device_info::not_at_end;
    switch (kind) {
        case DeviceKind::con: return character | device_info::console_input | device_info::console_output;
        case DeviceKind::nul: return device_info::character_device | device_info::null_device;
        case DeviceKind::clock: return character | device_info::clock_device;
        default: return character;
    }
}

}  // namespace korvelin::platform::names
