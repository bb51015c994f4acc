#include "services/screen/printer_echo.h"

#include <span>

#include "platform/current.h"
#include "services/frame/keyboard_requests.h"
#include "services/frame/run_error.h"

namespace korvelin::screen {

namespace {
bool printer_reached = false;
}

void echo_to_printer(std::uint8_t byte) {
    if (!frame::printer_echo()) return;
    printer_reached = true;
    // A printer that is not ready goes through the hardware-failure handler, which raises; a
    // failure that comes back all the same is a device that failed.
    if (!platform::dos().printer_output(std::span(&byte, 1))) frame::raise_run_error(frame::Failure::device_io_error);
}

void close_printer_echo() {
    if (!printer_reached) return;
    printer_reached = false;
    if (!platform::dos().close_printer()) frame::raise_run_error(frame::Failure::device_io_error);
}

void forget_printer_echo() noexcept { printer_reached = false; }

}  // namespace korvelin::screen
