/*
 * Builds the hardware failure records that tests inject, one kind for a disk drive and one for a
 * character device.
 */
#include "platform/simulated/faults.h"

#include <algorithm>

#include "platform/simulated/path_text.h"

namespace korvelin::platform {

HardwareFailure disk_failure(char drive, std::uint8_t code, Transfer transfer) {
    HardwareFailure failure;
    failure.code = code;
    failure.drive = names::upper_case(drive);
    failure.writing = transfer == Transfer::writing;
    return failure;
}

HardwareFailure device_failure(std::string_view device, std::uint8_t code, Transfer transfer) {
    HardwareFailure failure;
    failure.code = code;
    failure.reported_as_disk = false;
    failure.block_device = false;
    failure.writing = transfer == Transfer::writing;
    const std::string name = names::upper_case(device);
    // A name longer than the field is cut to its size; after a shorter one the remaining
    // characters keep the values that HardwareFailure starts with.
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), failure.device_name.size()), failure.device_name.begin());
    return failure;
}

}  // namespace korvelin::platform
