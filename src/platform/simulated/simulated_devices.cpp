// The character devices: their information word, the console output of 06h and the first printer.
#include "platform/simulated/simulated_dos.h"

#include "platform/simulated/path_text.h"

namespace korvelin::platform {

using simulated::device_bits;
using simulated::OpenFile;

Result<std::uint16_t> SimulatedDos::device_information(Handle handle) {
    LoggedCall& entry = note(DosCall::device_information, {}, handle);
    OpenFile* file = open_file(handle);
    // The fault is looked up before the handle is checked, so a handle that is not open can meet
    // one too.
    if (const auto* fault = fault_for(DosCall::device_information, {file ? file->path : ""}, handle)) {
        return injected(entry, *fault);
    }
    if (!file) {
        return fail(entry, DosError::invalid_handle);
    }
    if (!file->file) {
        return answer(entry, device_bits(*file));
    }
    // A: counts as 0, so a file on C: gives 2. The not-at-end bit is added until the file has been
    // written through this entry; after that the answer is the bare 2.
    const auto drive_number = static_cast<std::uint16_t>(file->drive - 'A');
    return answer(entry, static_cast<std::uint16_t>(drive_number | (file->written ? 0 : device_info::not_at_end)));
}

Status SimulatedDos::set_device_information(Handle handle, std::uint16_t information) {
    LoggedCall& entry = note(DosCall::set_device_information, {}, handle, information);
    OpenFile* file = open_file(handle);
    if (const auto* fault = fault_for(DosCall::set_device_information, {file ? file->path : ""}, handle)) {
        return injected(entry, *fault);
    }
    if (!file) {
        return fail(entry, DosError::invalid_handle);
    }
    // Only a character device takes device information, and its high byte must be 0.
    if (file->file || (information & 0xFF00) != 0) {
        return fail(entry, DosError::invalid_function);
    }
    // Of the low byte only the raw-mode bit is kept. It belongs to the open file, not the handle,
    // so setting it through handle 1 also shows on 0 and 2 while they share the entry.
    file->raw = (information & device_info::raw_mode) != 0;
    return {};
}

void SimulatedDos::console_output(std::uint8_t character) {
    note(DosCall::console_output, {}, {}, character);
    // DL = FFh asks function 06h for a key instead: nothing is written.
    if (character == 0xFF) {
        // The call returns nothing, so the waiting key is taken and dropped; with no key waiting,
        // nothing happens.
        if (!type_ahead_.empty()) {
            type_ahead_.pop_front();
        }
        return;
    }
    // Recorded before the handle is looked at, so the byte counts as standard output even when
    // handle 1 is closed or its disk stores nothing.
    standard_output_ += static_cast<char>(character);
    if (OpenFile* out = open_file(standard_output)) {
        store(*out, standard_output, std::span{&character, 1});
    }
}

Status SimulatedDos::printer_output(std::span<const std::uint8_t> bytes) {
    LoggedCall& entry = note(DosCall::printer_output, "LPT1", {}, static_cast<std::uint32_t>(bytes.size()));
    if (printer_not_ready_) {
        HardwareFailure failure;
        failure.code = 2;
        failure.reported_as_disk = false;
        failure.block_device = false;
        failure.writing = true;
        failure.device_name = {'L', 'P', 'T', '1', ' ', ' ', ' ', ' '};
        return hardware(entry, failure);
    }
    // Reached only when the printer is ready, so a failed call leaves nothing for close_printer to
    // count. An empty span still opens the printer.
    printer_open_ = true;
    printer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    entry.answer = static_cast<std::uint32_t>(bytes.size());
    return {};
}

Status SimulatedDos::close_printer() {
    note(DosCall::close_printer, "LPT1");
    // Only a close that follows output counts: two closes in a row add one, though both are
    // logged.
    if (printer_open_) ++printer_closes_;
    printer_open_ = false;
    return {};
}

}  // namespace korvelin::platform
