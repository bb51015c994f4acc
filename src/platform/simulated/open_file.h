// What a handle of the simulation is open on: a file of the simulated disks or a character device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/simulated/file_tree.h"

namespace korvelin::platform::simulated {

// One entry of the system file table. The standard handles 0 to 2 share one, as they do after
// MS-DOS starts a program.
struct OpenFile {
    std::shared_ptr<FileData> file;  // null for a character device
    std::string device;              // "CON", "NUL", ... for a character device
    std::string path;                // the full path, or the device name
    char drive = 0;
    std::uint8_t access = access::read_write;
    std::uint32_t position = 0;
    bool written = false;
    bool raw = false;
};

// An entry open on the character device.
[[nodiscard]] std::shared_ptr<OpenFile> device_file(std::string_view device, std::uint8_t access);
// The device information word of a character device, with the raw-mode bit that 4401h set.
[[nodiscard]] std::uint16_t device_bits(const OpenFile& file);

}  // namespace korvelin::platform::simulated
