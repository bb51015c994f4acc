// The faults that tests make the simulation answer: errors, hardware failures and short writes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/simulated/call_log.h"

namespace korvelin::platform {

// Makes a call fail. A call matches when it is of the given function and, where given, names the
// file (the full path "C:\WORK\TMP", or its tail "WORK\TMP" or "TMP", in any spelling MS-DOS
// accepts; for a call on a handle, the file or device the handle is open on; for a rename, either
// name; calls that take no name, such as find_next, match on the function alone) and is made on
// the handle. The nth matching call fails, or every one from the nth on when repeat is set.
// The failure is an error code with its extended error (the code itself when none is given),
// or a hardware failure that goes to the critical-error handler. A failed call has no effect.
// Calls that the critical-error handler makes are never failed: they tidy up after the failure.
struct InjectedFault {
    DosCall call{};
    std::string name{};
    std::optional<Handle> handle{};
    unsigned nth = 1;
    bool repeat = false;
    DosError error = DosError::access_denied;
    std::optional<std::uint16_t> extended{};
    std::optional<HardwareFailure> hardware{};
};

// Lets writes to the named file (or on the handle) store only `after_bytes` bytes in all, counted
// from now on; a write that reaches the limit stores what fits and answers the shorter count.
struct WriteLimit {
    std::string name{};
    std::optional<Handle> handle{};
    std::uint32_t after_bytes = 0;
};

// The hardware failures that MS-DOS hands to the critical-error handler.
[[nodiscard]] HardwareFailure disk_failure(char drive, std::uint8_t code, Transfer transfer = Transfer::reading);
[[nodiscard]] HardwareFailure device_failure(std::string_view device, std::uint8_t code,
                                             Transfer transfer = Transfer::reading);

// The extended error that MS-DOS reports for a hardware failure: 13h plus its code.
[[nodiscard]] constexpr std::uint16_t extended_error_of(const HardwareFailure& failure) {
    return static_cast<std::uint16_t>(0x13 + failure.code);
}

namespace simulated {

// The faults and write limits that a test set, each with what it has met so far.
class FaultPlan {
public:
    void inject(InjectedFault fault);
    void limit_writes(WriteLimit limit);
    void clear();

    // The fault that the call meets, if any: the call is counted by every fault that it matches,
    // and the first whose turn it is fires.
    [[nodiscard]] const InjectedFault* fault_for(DosCall call, std::initializer_list<std::string_view> names,
                                                 std::optional<Handle> handle);
    // How many of the bytes wanted a write to the file on the handle stores within the limits; each
    // limit that applies counts them.
    std::uint32_t stored_by_limits(std::string_view path, Handle handle, std::uint32_t wanted);

private:
    struct ActiveFault {
        InjectedFault fault;
        unsigned seen = 0;
    };
    struct ActiveLimit {
        WriteLimit limit;
        std::uint32_t written = 0;
    };

    std::vector<ActiveFault> faults_;
    std::vector<ActiveLimit> limits_;
};

}  // namespace simulated

}  // namespace korvelin::platform
