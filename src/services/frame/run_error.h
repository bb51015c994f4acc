// The numbered failures of a run, and the exception that carries one to the failure machinery.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

namespace korvelin::frame {

// Failure codes: run errors 1 to 255, and the special failures above them.
enum class Failure : std::uint16_t {
    none = 0,
    illegal_function_call = 5,
    overflow = 6,
    out_of_memory = 7,
    division_by_zero = 11,
    out_of_string_space = 14,
    device_timeout = 24,
    device_fault = 25,
    out_of_paper = 27,
    bad_file_name_or_number = 52,
    file_not_found = 53,
    bad_file_mode = 54,
    file_already_open = 55,
    device_io_error = 57,
    file_already_exists = 58,
    disk_full = 61,
    input_past_end_of_file = 62,
    bad_record_number = 63,
    bad_file_name = 64,
    too_many_files = 67,
    device_unavailable = 68,
    permission_denied = 70,
    disk_not_ready = 71,
    disk_media_error = 72,
    rename_across_disks = 74,
    path_file_access_error = 75,
    path_not_found = 76,
    unprintable_error = 255,
    // Special failures: never run errors, never offered to the trap.
    break_request = 0x100,
    string_space_corrupt = 0x101,
    // Fatal failures: no position, no key prompt.
    requires_dos_2_10 = 0x200,
    out_of_memory_at_start = 0x201,
    memory_arena_error = 0x202,
    far_heap_corrupt = 0x203,
};

[[nodiscard]] constexpr bool is_run_error(Failure f) { return static_cast<std::uint16_t>(f) >= 1 && static_cast<std::uint16_t>(f) <= 255; }
[[nodiscard]] constexpr bool is_fatal(Failure f) { return static_cast<std::uint16_t>(f) >= 0x200; }

// Where the converter called the service that failed: the place of its return point.
using Site = std::source_location;

// The exception that a raise throws. Only the failure machinery catches it: no service,
// no converter statement and no platform call may stop it on its way.
struct RunError {
    Failure failure;
};

// Raise a run error (or a special failure): runs the raise actions and never returns. The reason,
// where the caller knows one, says why in a user's words; a reason that the platform gave for
// its last refusal comes first.
[[noreturn]] void raise_run_error(Failure failure, std::string_view reason = {});

// What the service call under way works on, for the line that tells a user why the run failed:
// a name as typed, an MS-DOS path, a channel's file. The text must outlive the call; the
// outermost call's end forgets it.
void note_subject(std::string_view subject) noexcept;

// Marks the converter's call into the services for the duration of one service operation,
// so that a failure deep inside is reported at the call's position. Nested marks keep the outer one.
class ServiceCall {
public:
    explicit ServiceCall(const Site& site);
    ~ServiceCall();
    ServiceCall(const ServiceCall&) = delete;
    ServiceCall& operator=(const ServiceCall&) = delete;

private:
    Site site_;  // the run points at this copy while the mark is the outermost one
    bool outermost_;
};

}  // namespace korvelin::frame
