/*
 * Describes hardware failures and decides which calls fail and how many bytes a write stores. Each
 * fault and limit keeps a running count that a matching query advances, so asking twice about one
 * call counts it twice.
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
    // A name longer than the field is cut to fit.
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), failure.device_name.size()), failure.device_name.begin());
    return failure;
}

namespace simulated {

void FaultPlan::inject(InjectedFault fault) { faults_.push_back(ActiveFault{std::move(fault), 0}); }

void FaultPlan::limit_writes(WriteLimit limit) { limits_.push_back(ActiveLimit{std::move(limit), 0}); }

void FaultPlan::clear() {
    faults_.clear();
    limits_.clear();
}

// The result points into faults_, so a later inject() or clear() leaves it dangling.
const InjectedFault* FaultPlan::fault_for(DosCall call, std::initializer_list<std::string_view> names,
                                          std::optional<Handle> handle) {
    const InjectedFault* fired = nullptr;
    for (auto& active : faults_) {
        const InjectedFault& fault = active.fault;
        // A fault tied to a handle does not match a call made without one.
        if (fault.call != call || (fault.handle && fault.handle != handle)) {
            continue;
        }
        if (!fault.name.empty() &&
            std::none_of(names.begin(), names.end(), [&](std::string_view n) { return names::is_path_or_tail(fault.name, n); })) {
            continue;
        }
        // Counting goes on after a fault has fired, so that later matching faults keep their
        // place. With nth 2 the second match fires, and with repeat the third does too.
        ++active.seen;
        const unsigned nth = std::max(fault.nth, 1u);
        if (!fired && (active.seen == nth || (fault.repeat && active.seen > nth))) {
            fired = &fault;
        }
    }
    return fired;
}

std::uint32_t FaultPlan::stored_by_limits(std::string_view path, Handle handle, std::uint32_t wanted) {
    auto applies = [&](const WriteLimit& limit) {
        return (!limit.handle || *limit.handle == handle) && (limit.name.empty() || names::is_path_or_tail(limit.name, path));
    };
    std::uint32_t stored = wanted;
    for (const auto& active : limits_) {
        if (applies(active.limit)) {
            // Taking off the smaller value keeps the unsigned difference from wrapping: 10 allowed
            // with 8 written leaves 2, so 5 wanted stores 2.
            stored = std::min(stored, active.limit.after_bytes - std::min(active.limit.after_bytes, active.written));
        }
    }
    // A second pass, because the tightest limit is known only after the first; charging earlier
    // would count bytes that another limit cuts off.
    for (auto& active : limits_) {
        if (applies(active.limit)) {
            active.written += stored;
        }
    }
    return stored;
}

}  // namespace simulated

}  // namespace korvelin::platform
