// How MS-DOS names meet host names: the 8.3 form, the three ways a name matches, devices, wildcards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvelin::platform::host {

// The 8.3 form of a host name, upper-cased and without a trailing dot ("notes." is "NOTES"),
// shortened exactly as the name rules shorten a typed name; none for a name those rules refuse
// (".profile", "a.b.c", "longfilename.txt").
[[nodiscard]] std::optional<std::string> short_form(std::string_view host_name);

// A path component matches a host name with the same bytes, the same letters ignoring a-z case,
// or an 8.3 form equal to the component.
[[nodiscard]] bool names_match(std::string_view component, std::string_view host_name);

// The host name for a component that matches nothing: upper case, without a trailing dot.
[[nodiscard]] std::string name_to_create(std::string_view component);
// Whether a new entry may take that name: no wildcards, no control bytes, not "." or "..".
[[nodiscard]] bool creatable(std::string_view component);

[[nodiscard]] bool has_wildcard(std::string_view component);

enum class DeviceKind : std::uint8_t { none, nul, con, aux, prn, com, lpt, clock };

struct DeviceName {
    DeviceKind kind = DeviceKind::none;
    std::array<char, 8> name{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};  // as a device header spells it
};

// A device name as a last component, with or without an extension, in any case.
[[nodiscard]] DeviceName device_named(std::string_view component);

// A name in the blank-padded eleven characters of a directory entry, base then extension.
using PaddedName = std::array<char, 11>;

// "*" fills the rest of the base or extension with "?"; "?" also matches the padding.
[[nodiscard]] PaddedName padded_pattern(std::string_view pattern);
[[nodiscard]] PaddedName padded_name(std::string_view short_name);
[[nodiscard]] bool wildcard_match(const PaddedName& pattern, const PaddedName& name);

}  // namespace korvelin::platform::host
