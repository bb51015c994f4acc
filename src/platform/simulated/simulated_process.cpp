// The state of the process: the version, the current drive and directory, memory, Ctrl+Break checking, the critical-error handler and the end of the program.
#include "platform/simulated/simulated_dos.h"

namespace korvelin::platform {

using simulated::Drive;

Version SimulatedDos::version() {
    LoggedCall& entry = note(DosCall::version);
    // MS-DOS 1 has no function 30h: it answers with a major version of 0.
    const Version answered = version_.major < 2 ? Version{0, 0} : version_;
    // The log packs the major version into the high byte: 3.30 becomes 3 * 256 + 30, or 798.
    entry.answer = static_cast<std::uint32_t>(answered.major << 8 | answered.minor);
    return answered;
}

std::uint8_t SimulatedDos::current_drive() {
    // Drives count from 0 here, so C is 2. current_directory counts from 1, because its 0 means
    // the current drive.
    return answer(note(DosCall::current_drive), static_cast<std::uint8_t>(current_drive_ - 'A'));
}

Result<std::string> SimulatedDos::current_directory(std::uint8_t drive) {
    LoggedCall& entry = note(DosCall::current_directory, {}, {}, drive);
    if (const auto* fault = fault_for(DosCall::current_directory, {})) {
        return injected(entry, *fault);
    }
    const char letter = drive == 0 ? current_drive_ : static_cast<char>('A' + drive - 1);
    // The limit keeps numbers past Z from turning into other characters: 33 would otherwise look
    // up 'a'.
    const Drive* found = drive <= 26 ? drive_of(letter) : nullptr;
    if (!found) {
        return fail(entry, DosError::invalid_drive);
    }
    std::string text;
    for (const auto& name : found->current) {
        // The text has no drive letter and no leading backslash: DOS and then GAMES give
        // "DOS\GAMES", and the root gives an empty string.
        text += (text.empty() ? "" : "\\") + name;
    }
    return text;
}

std::uint16_t SimulatedDos::extended_error() {
    LoggedCall& entry = note(DosCall::extended_error);
    // MS-DOS 2 has no function 59h; it leaves the registers alone.
    return answer(entry, has_extended_errors(version_) ? last_extended_ : std::uint16_t{0});
}

Status SimulatedDos::resize_memory(std::uint32_t bytes) {
    LoggedCall& entry = note(DosCall::resize_memory, {}, {}, bytes);
    if (const auto* fault = fault_for(DosCall::resize_memory, {})) {
        return injected(entry, *fault);
    }
    // Asking for exactly the available memory succeeds; only more than that fails.
    if (bytes > start_state_.memory_after_program) {
        return fail(entry, DosError::not_enough_memory);
    }
    entry.answer = bytes;
    return {};
}

bool SimulatedDos::break_checking() { return answer(note(DosCall::break_checking), break_checking_); }

void SimulatedDos::set_break_checking(bool on) {
    note(DosCall::set_break_checking, {}, {}, on ? 1 : 0);
    break_checking_ = on;
}

void SimulatedDos::disk_reset() {
    note(DosCall::disk_reset);
    ++disk_resets_;
}

void SimulatedDos::end_program(std::uint8_t exit_code) {
    note(DosCall::end_program, {}, {}, exit_code);
    // The end is recorded before the throw, so it can still be read after the exception is caught.
    // The throw keeps the caller's next statements from running, as the real call does not return.
    program_end_ = ProgramEnded{exit_code};
    throw ProgramEnded{exit_code};
}

void SimulatedDos::end_program_without_code() {
    note(DosCall::end_program_without_code);
    // The empty code keeps this ending apart from one with exit code 0.
    program_end_ = ProgramEnded{std::nullopt};
    throw ProgramEnded{std::nullopt};
}

CriticalErrorHandler SimulatedDos::critical_error_handler() {
    note(DosCall::critical_error_handler);
    return critical_error_handler_;
}

void SimulatedDos::set_critical_error_handler(CriticalErrorHandler handler) {
    note(DosCall::set_critical_error_handler);
    // The previous handler is not handed back, so a caller that wants to restore it must ask
    // critical_error_handler first.
    critical_error_handler_ = handler;
}

}  // namespace korvelin::platform
