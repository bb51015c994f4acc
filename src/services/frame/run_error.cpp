#include "services/frame/run_error.h"

#include <algorithm>
#include <array>
#include <utility>

#include "services/frame/action_lists.h"
#include "services/frame/run_state.h"

namespace korvelin::frame {

namespace detail {

RunState run;

void reset_run_state() noexcept { run = RunState{}; }

}  // namespace detail

namespace {

using detail::run;

struct Entry {
    std::uint16_t code;
    std::string_view text;
};

// Every failure that has a text. The numbered run errors that belong to features this system
// does not have are left out: they are never raised, and a code without an entry prints
// "Unprintable error".
constexpr std::array message_table{
    Entry{5, "Illegal function call"},
    Entry{6, "Overflow"},
    Entry{7, "Out of memory"},
    Entry{11, "Division by zero"},
    Entry{14, "Out of string space"},
    Entry{24, "Device timeout"},
    Entry{25, "Device fault"},
    Entry{27, "Out of paper"},
    Entry{52, "Bad file name or number"},
    Entry{53, "File not found"},
    Entry{54, "Bad file mode"},
    Entry{55, "File already open"},
    Entry{57, "Device I/O error"},
    Entry{58, "File already exists"},
    Entry{61, "Disk full"},
    Entry{62, "Input past end of file"},
    Entry{63, "Bad record number"},
    Entry{64, "Bad file name"},
    Entry{67, "Too many files"},
    Entry{68, "Device unavailable"},
    Entry{70, "Permission denied"},
    Entry{71, "Disk not ready"},
    Entry{72, "Disk-media error"},
    Entry{74, "Rename across disks"},
    Entry{75, "Path/File access error"},
    Entry{76, "Path not found"},
    Entry{255, "Unprintable error"},
    Entry{static_cast<std::uint16_t>(Failure::break_request), "*Break*"},
    Entry{static_cast<std::uint16_t>(Failure::string_space_corrupt), "String space corrupt"},
    Entry{static_cast<std::uint16_t>(Failure::requires_dos_2_10), "Requires DOS 2.10 or later"},
    Entry{static_cast<std::uint16_t>(Failure::out_of_memory_at_start), "Out of memory"},
    Entry{static_cast<std::uint16_t>(Failure::memory_arena_error), "DOS memory-arena error"},
    Entry{static_cast<std::uint16_t>(Failure::far_heap_corrupt), "Far heap corrupt"},
};

constexpr std::string_view unprintable = "Unprintable error";

// A 16-bit digest of the call site: its file's own name (not the directory it was built in),
// its line and its column, so that one site keeps one position from build to build.
std::uint16_t return_point(const Site& site) noexcept {
    std::string_view file = site.file_name();
    if (const auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    std::uint32_t hash = 2166136261u;
    const auto mix = [&hash](std::uint32_t byte) {
        hash ^= byte & 0xFF;
        hash *= 16777619u;
    };
    for (const char c : file) mix(static_cast<unsigned char>(c));
    for (int shift = 0; shift < 32; shift += 8) mix(site.line() >> shift);
    for (int shift = 0; shift < 32; shift += 8) mix(site.column() >> shift);
    return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

}  // namespace

std::string_view message_of(std::uint16_t code) {
    const auto* found = std::find_if(message_table.begin(), message_table.end(),
                                     [code](const Entry& entry) { return entry.code == code; });
    return found == message_table.end() ? unprintable : found->text;
}

std::string_view message_of(Failure failure) { return message_of(static_cast<std::uint16_t>(failure)); }

FailurePosition position_of(const Site& site) noexcept { return {converter_paragraph, return_point(site)}; }

Failure failure_code() noexcept { return run.failure; }
FailurePosition failure_position() noexcept { return run.position; }
bool in_trap() noexcept { return run.in_trap; }
std::string_view failing_device() noexcept { return {run.device.data(), run.device_length}; }

ServiceCall::ServiceCall(const Site& site) : outermost_(!run.active_site) {
    if (outermost_) run.active_site = site;
}

ServiceCall::~ServiceCall() {
    if (outermost_) run.active_site.reset();
}

void raise_run_error(Failure failure) {
    // The failing call is the converter's call into the services that is active now; a raise
    // outside every service call (the converter's own failure, say) has no return point.
    run.failure_site = run.active_site;
    run.position = run.active_site ? position_of(*run.active_site) : FailurePosition{converter_paragraph, 0};
    run.failure = failure;
    detail::run_raise_actions();
    // The four conditions under which the trap takes a failure.
    run.goes_to_trap = run.started && !run.in_trap && is_run_error(failure) && run.trap != nullptr;
    throw RunError{failure};
}

}  // namespace korvelin::frame
