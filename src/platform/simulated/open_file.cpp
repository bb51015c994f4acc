/*
 * Makes the open-file record of a device, its name serving as the path too, and works out its
 * information word from the device's kind and the record's own raw flag.
 */
#include "platform/simulated/open_file.h"

#include "platform/simulated/path_text.h"

namespace korvelin::platform::simulated {

std::shared_ptr<OpenFile> device_file(std::string_view device, std::uint8_t access) {
    auto file = std::make_shared<OpenFile>();
    file->device = device;
    file->path = device;
    file->access = access;
    return file;
}

std::uint16_t device_bits(const OpenFile& file) {
    const std::uint16_t word = names::device_information_word(names::device_named(file.device).kind);
    return static_cast<std::uint16_t>(word | (file.raw ? device_info::raw_mode : 0));
}

}  // namespace korvelin::platform::simulated
