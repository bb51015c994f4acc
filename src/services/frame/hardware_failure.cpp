#include "services/frame/hardware_failure.h"

#include <algorithm>

#include "platform/current.h"
#include "services/frame/action_lists.h"
#include "services/frame/platform_state.h"
#include "services/frame/run_state.h"

namespace korvelin::frame::detail {

namespace {

using platform::failure_code::not_ready;
using platform::failure_code::out_of_paper;
using platform::failure_code::write_fault;
using platform::failure_code::write_protected;
constexpr std::uint8_t unit_not_recognised = platform::failure_code::unknown_unit;
constexpr std::uint8_t medium_not_recognised = platform::failure_code::unknown_medium;

// What failed: a disk, or a character device such as a printer or a serial port.
enum class Device : std::uint8_t { disk,
                                   character };

// The run error of a failure that no sharing rule made.
Failure run_error_for(const platform::HardwareFailure& failure, Device device) {
    switch (failure.code) {
        case write_protected: return Failure::permission_denied;
        case unit_not_recognised: return Failure::device_unavailable;
        case out_of_paper: return Failure::out_of_paper;
        case write_fault: return Failure::device_fault;
        default: break;
    }
    if (device == Device::character) return failure.code == not_ready ? Failure::device_timeout : Failure::device_io_error;
    if (failure.code == not_ready) return Failure::disk_not_ready;
    if (failure.code == medium_not_recognised) return Failure::disk_media_error;
    return Failure::device_io_error;
}

}  // namespace

void hardware_failure_handler(const platform::HardwareFailure& failure) {
    platform::Dos& dos = platform::dos();
    // A block device is a disk, whatever MS-DOS calls the failure.
    const Device device = failure.reported_as_disk || failure.block_device ? Device::disk : Device::character;
    if (device == Device::disk) {
        run.device = {failure.drive, ':'};
        run.device_length = 2;
    } else {
        std::copy(failure.device_name.begin(), failure.device_name.end(), run.device.begin());
        run.device_length = static_cast<std::uint8_t>(run.device.size());
    }
    // A write-protected disk has its buffers written out (dropped), so that none is left half-done.
    if (failure.code == write_protected) dos.disk_reset();
    // The extended error tells a sharing failure from the rest, on MS-DOS 3 and later.
    const bool sharing =
        platform::has_extended_errors(platform_state.version) && platform::extended::sharing_failure(dos.extended_error());
    // Any MS-DOS call that the critical-error path allows takes MS-DOS out of its
    // critical-error state; the version call is the cheapest.
    (void)dos.version();
    // A close that the failure interrupted is finished: handle closed, record freed.
    run_hardware_failure_actions();
    // The system call is abandoned; the run error takes its place.
    raise_run_error(sharing ? Failure::permission_denied : run_error_for(failure, device));
}

}  // namespace korvelin::frame::detail
