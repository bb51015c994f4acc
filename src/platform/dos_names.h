// MS-DOS name forms shared by both faces: padded 8 + 3 fields, the 8.3 form of a host name, wildcards, devices.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvelin::platform::names {

// a-z upper-cased, as MS-DOS upper-cases names; every other byte, 80h to FFh included, unchanged.
[[nodiscard]] inline char upper_case(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
[[nodiscard]] std::string upper_case(std::string_view text);

[[nodiscard]] bool is_separator(char c);
[[nodiscard]] bool has_wildcards(std::string_view component);
// No byte below 20h and none of the characters that no name may hold.
[[nodiscard]] bool valid_name_characters(std::string_view component);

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
