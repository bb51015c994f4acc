// What every call shares: its entry in the log, its answer, the fault it meets and the critical-error path.
#include "platform/simulated/simulated_dos.h"

namespace korvelin::platform {

using simulated::Drive;

namespace {

// Marks the time in which the critical-error handler runs, also when it leaves by throwing.
class CriticalErrorState {
public:
    explicit CriticalErrorState(bool& flag) : flag_(flag) { flag_ = true; }
    ~CriticalErrorState() { flag_ = false; }
    CriticalErrorState(const CriticalErrorState&) = delete;
    CriticalErrorState& operator=(const CriticalErrorState&) = delete;

private:
    bool& flag_;
};

}  // namespace

LoggedCall& SimulatedDos::note(DosCall call, std::string_view path, std::optional<Handle> handle, std::uint32_t asked) {
    LoggedCall& entry = log_.emplace_back();
    entry.call = call;
    entry.path = path;
    entry.handle = handle;
    entry.asked = asked;
    const std::size_t made = ++calls_made_.at(static_cast<std::size_t>(call));
    for (const ScheduledKey& scheduled : scheduled_keys_) {
        if (scheduled.call == call && scheduled.nth == made) press(scheduled.key, scheduled.character);
    }
    return entry;
}

std::unexpected<DosError> SimulatedDos::fail(LoggedCall& entry, DosError error, std::optional<std::uint16_t> extended) {
    entry.error = error;
    last_extended_ = extended.value_or(static_cast<std::uint16_t>(error));
    return std::unexpected(error);
}

const InjectedFault* SimulatedDos::fault_for(DosCall call, std::initializer_list<std::string_view> names,
                                             std::optional<Handle> handle) {
    // The handler's own calls tidy up after the failure; they are not failed again.
    if (in_critical_error_) {
        return nullptr;
    }
    return faults_.fault_for(call, names, handle);
}

std::unexpected<DosError> SimulatedDos::injected(LoggedCall& entry, const InjectedFault& fault) {
    if (fault.hardware) {
        return hardware(entry, *fault.hardware, fault.extended);
    }
    return fail(entry, fault.error, fault.extended);
}

std::unexpected<DosError> SimulatedDos::hardware(LoggedCall& entry, const HardwareFailure& failure,
                                                 std::optional<std::uint16_t> extended) {
    entry.hardware_failure = true;
    entry.error = DosError::general_failure;
    last_extended_ = extended.value_or(extended_error_of(failure));
    if (critical_error_handler_ && !in_critical_error_) {
        // The handler gets its own copy: the fault that it came from may be gone when it looks.
        const HardwareFailure handed = failure;
        const CriticalErrorState state{in_critical_error_};
        critical_error_handler_(handed);
    }
    return std::unexpected(DosError::general_failure);
}

std::optional<HardwareFailure> SimulatedDos::drive_failure(const Drive& drive, Access access) const {
    if (in_critical_error_) {
        return std::nullopt;
    }
    if (drive.not_ready) {
        return disk_failure(drive.letter, 2, access);
    }
    if (access == Access::writing && drive.write_protected) {
        return disk_failure(drive.letter, 0, Transfer::writing);
    }
    return std::nullopt;
}

Status SimulatedDos::check_writable(LoggedCall& entry, const Drive& drive) {
    if (const auto failure = drive_failure(drive, Access::writing)) {
        return hardware(entry, *failure);
    }
    return {};
}

}  // namespace korvelin::platform
