// The reserved device names (KYBD: and the like) that open a channel on a device instead of a file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/dos_names.h"

namespace korvelin::files {

// The device code of a channel record: 0 for everything that the system's file services opened
// (files, and system devices such as CON or NUL opened by name), otherwise the reserved device.
enum class DeviceCode : std::uint8_t {
    file = 0,
    keyboard = 1,  // KYBD:
    screen,        // SCRN:
    console,       // CONS:
    serial_1,      // COM1:
    serial_2,      // COM2:
    printer_1,     // LPT1:
    printer_2,     // LPT2:
    printer_3,     // LPT3:
    pipe,          // PIPE:
};

struct ReservedDevice {
    std::string_view name;  // four characters, upper case, without the colon
    DeviceCode code;
};

// In the order in which the test compares them.
inline constexpr std::array<ReservedDevice, 9> reserved_devices{{
    {"KYBD", DeviceCode::keyboard},
    {"SCRN", DeviceCode::screen},
    {"CONS", DeviceCode::console},
    {"COM1", DeviceCode::serial_1},
    {"COM2", DeviceCode::serial_2},
    {"LPT1", DeviceCode::printer_1},
    {"LPT2", DeviceCode::printer_2},
    {"LPT3", DeviceCode::printer_3},
    {"PIPE", DeviceCode::pipe},
}};

// A reserved device name is one of the table's names in any case of a-z, then a colon, then
// anything at all (the device's settings, which stay with the name). CON: or NUL: are not.
[[nodiscard]] constexpr std::optional<DeviceCode> reserved_device(std::string_view name) {
    if (name.size() < 5 || name[4] != ':') return std::nullopt;
    std::array<char, 4> upper{};
    for (std::size_t i = 0; i < 4; ++i) upper[i] = platform::names::upper_case(name[i]);
    const std::string_view key(upper.data(), upper.size());
    for (const ReservedDevice& device : reserved_devices) {
        if (device.name == key) return device.code;
    }
    return std::nullopt;
}

}  // namespace korvelin::files
