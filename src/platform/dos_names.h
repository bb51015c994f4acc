// MS-DOS name forms shared by both faces: padded 8 + 3 fields, the 8.3 form of a host name, wildcards, devices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text_codes.h"

namespace korvelin::platform::names {

// a-z upper-cased, as MS-DOS upper-cases names; every other byte, 80h to FFh included, unchanged.
[[nodiscard]] constexpr char upper_case(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
[[nodiscard]] std::string upper_case(std::string_view text);

// Either slash separates the components of a path.
[[nodiscard]] constexpr bool is_separator(char c) noexcept { return c == '\\' || c == '/'; }
// "*" and "?" stand for characters of a name in a search pattern.
[[nodiscard]] constexpr bool is_wildcard(char c) noexcept { return c == '*' || c == '?'; }
[[nodiscard]] bool has_wildcards(std::string_view component);

// The drive letter that a path starts with, upper-cased ("c:x" is C), or none when it names no drive.
[[nodiscard]] constexpr std::optional<char> drive_of(std::string_view path) noexcept {
    if (path.size() < 2 || path[1] != ':') return std::nullopt;
    return upper_case(path[0]);
}

// Whether a byte may stand in a name beside the separators: none below 20h and none of the
// characters that no name may hold (the colon only after a drive letter, which the drive rule takes).
[[nodiscard]] constexpr bool valid_name_character(std::uint8_t c) noexcept {
    if (c < text::first_printable) return false;
    switch (c) {
        case '"':
        case '+':
        case ',':
        case ':':
        case ';':
        case '<':
        case '=':
        case '>':
        case '[':
        case ']':
        case '|':
            return false;
        default:
            return true;
    }
}
// No separator, and only bytes that a name may hold.
[[nodiscard]] bool valid_name_characters(std::string_view component);

// The fields of an 8.3 name.
inline constexpr std::size_t base_width = 8;
inline constexpr std::size_t extension_width = 3;

// The shortening of a name into the 8.3 fields, one character at a time: the base keeps eight
// characters, a ninth starts the extension by itself, and the extension keeps three. The name
// rules shorten a typed name this way, and a host name gets its 8.3 form the same way.
class Shortening {
public:
    enum class Place : std::uint8_t {
        base,              // the next place of the base
        extension,         // the next place of the extension
        starts_extension,  // the ninth character of the base: the first place of the extension
        dropped,           // past the third character of the extension
    };

    // Where a character other than the dot goes.
    [[nodiscard]] constexpr Place take_character() noexcept {
        if (in_extension_) {
            if (extension_ == extension_width) return Place::dropped;
            ++extension_;
            return Place::extension;
        }
        if (base_ < base_width) {
            ++base_;
            return Place::base;
        }
        in_extension_ = true;
        by_ninth_ = true;
        extension_ = 1;
        return Place::starts_extension;
    }
    // A dot starts the extension; false when an extension has begun already, which no dot starts again.
    [[nodiscard]] constexpr bool take_dot() noexcept {
        if (in_extension_) return false;
        in_extension_ = true;
        return true;
    }

    [[nodiscard]] constexpr std::size_t base_size() const noexcept { return base_; }
    [[nodiscard]] constexpr std::size_t extension_size() const noexcept { return extension_; }
    // Whether a ninth character of the base, not a dot, started the extension.
    [[nodiscard]] constexpr bool extension_by_ninth() const noexcept { return by_ninth_; }

private:
    std::size_t base_ = 0;
    std::size_t extension_ = 0;
    bool in_extension_ = false;
    bool by_ninth_ = false;
};

// A name in the eleven bytes of a directory entry: the base padded with blanks to eight, the
// extension to three. Blanks at the end of either field are padding, so "X .TXT" is "X.TXT".
using PaddedName = std::array<char, 11>;

// The padded form of a name that fits the fields: a non-blank base of at most eight characters,
// at most one dot, an extension of at most three; a trailing dot is an empty extension. None
// for anything else (".profile", "a.b.c", "longfilename"). Wildcards are kept as they stand.
[[nodiscard]] std::optional<PaddedName> padded_name(std::string_view component);
// A search pattern: "*" fills the rest of its field with "?", longer fields are cut.
[[nodiscard]] PaddedName padded_pattern(std::string_view pattern);
// "?" matches any byte, the padding included.
[[nodiscard]] bool wildcard_match(const PaddedName& pattern, const PaddedName& name);
// The name as MS-DOS spells it from an entry: the fields without their padding, "NAME.EXT" or "NAME".
[[nodiscard]] std::string text_of(const PaddedName& name);

// The 8.3 form of a host name, shortened exactly as the name rules shorten a typed name (the base
// cut to eight, a ninth character starting the extension, the extension cut to three); none for
// a name those rules refuse (".profile", "a.b.c", "longfilename.txt").
[[nodiscard]] std::optional<PaddedName> short_form(std::string_view host_name);

// A component whose base is blanks alone (" ", "  .txt") is all padding: an empty name, which
// names no entry and can be given to none.
[[nodiscard]] bool blank_base(std::string_view component);

// A path component names a host entry with the same bytes, the same letters ignoring a-z case,
// or an 8.3 form equal to the component, field by field; a blank base names nothing.
[[nodiscard]] bool names_match(std::string_view component, std::string_view host_name);

// Whether short_form(host_name) is `form`, without making the form: it stops at the first byte
// that differs.
[[nodiscard]] bool short_form_is(std::string_view host_name, const PaddedName& form);
// Whether the host name has an 8.3 form and the search pattern takes it, as wildcard_match would,
// the same way without making the form.
[[nodiscard]] bool short_form_fits(std::string_view host_name, const PaddedName& pattern);

// The same comparison with the component's padded form at hand, as padded_name gives it.
[[nodiscard]] bool names_match(std::string_view component, const std::optional<PaddedName>& component_form,
                               std::string_view host_name);

// The spelling of a new entry for a component: its padded form spelt out, or else the
// component upper-cased.
[[nodiscard]] std::string name_to_create(std::string_view component);

enum class DeviceKind : std::uint8_t { none,
                                       nul,
                                       con,
                                       aux,
                                       prn,
                                       com,
                                       lpt,
                                       clock };

struct DeviceName {
    DeviceKind kind = DeviceKind::none;
    std::array<char, 8> name{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};  // as a device header spells it
    [[nodiscard]] std::string text() const;                            // without its padding: "NUL", "CLOCK$"
};

// A device named by a last component, in any case, with or without an extension, blanks at the
// end of its base being padding ("nul", "NUL .TXT", "clock$.x").
[[nodiscard]] DeviceName device_named(std::string_view component);

// What function 4400h answers for a device, before the raw-mode bit.
[[nodiscard]] std::uint16_t device_information_word(DeviceKind kind);

}  // namespace korvelin::platform::names
