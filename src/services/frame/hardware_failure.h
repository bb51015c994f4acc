// The run's critical-error handler: a hardware failure that MS-DOS reports becomes a run error.
#pragma once

#include "platform/dos.h"

namespace korvelin::frame::detail {

// Never asks the user and never returns to MS-DOS: it notes the device, finishes a half-done
// close and raises the run error that the failure's kind gives.
[[noreturn]] void hardware_failure_handler(const platform::HardwareFailure& failure);

}  // namespace korvelin::frame::detail
