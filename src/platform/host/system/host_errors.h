// What a host errno means to MS-DOS: an error code, a full disk, or a hardware failure.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "platform/dos.h"

namespace korvelin::platform::host {

enum class Outcome : std::uint8_t {
    code,       // an ordinary MS-DOS error code
    disk_full,  // a write stores what fits; elsewhere no directory entry or space can be had
    hardware,   // the critical-error path
};

struct HostErrorMeaning {
    Outcome outcome = Outcome::code;
    DosError code = DosError::general_failure;
    std::uint16_t extended = static_cast<std::uint16_t>(DosError::general_failure);
    // The code when the errno came from a directory on the way to the last component.
    DosError on_the_way = DosError::general_failure;
    // For the hardware outcome: the failure code on the disk, and on a character device.
    std::uint8_t on_disk = 0x0C;
    std::uint8_t on_device_reading = 0x0C;
    std::uint8_t on_device_writing = 0x0C;
};

[[nodiscard]] HostErrorMeaning meaning_of(int host_error);

// What the kernel's refusal means to a user, for the line that says why a run ended: a read-only
// file system, a folder or file that the user may not write (or read), a sticky folder, no handle
// left; empty for an errno that needs no words of its own.
[[nodiscard]] std::string_view refusal_in_words(int host_error, bool writing);

// Questions that the host platform asks of a failed call's errno, answered here so that no other
// place reads errno values.
// The file system cannot do what was asked (a flag of renameat2, a lock, hard links).
[[nodiscard]] bool not_supported_here(int host_error);
// The name that was to be made is taken already.
[[nodiscard]] bool name_taken(int host_error);
// The name is not there (any more).
[[nodiscard]] bool name_missing(int host_error);
// The two names lie on different file systems.
[[nodiscard]] bool across_file_systems(int host_error);
// A hard link cannot be made here: no links on this file system, or none across two of them.
[[nodiscard]] bool no_hard_link_here(int host_error);
// The file system cannot hold the mode or owner asked for (FAT and exFAT through their FUSE
// drivers, NTFS): the file keeps what the file system gives every file.
[[nodiscard]] bool mode_not_held_here(int host_error);
// The file system keeps no locks.
[[nodiscard]] bool no_locks_here(int host_error);
// A directory that cannot be synced: none that could be, or a read-only one.
[[nodiscard]] bool directory_needs_no_sync(int host_error);
// The descriptor is not open (or not open for what was asked).
[[nodiscard]] bool descriptor_closed(int host_error);
// Permission to read or search was refused.
[[nodiscard]] bool access_refused(int host_error);
// The descriptor has no position: a pipe, a socket or a terminal.
[[nodiscard]] bool has_no_position(int host_error);
// The errno of a write that the disk cannot hold, of a name that is taken and of a listing that is
// not allowed, for the places that must make a failure of their own.
[[nodiscard]] int full_disk_error();
// The errno of a lock that another open file holds.
[[nodiscard]] int lock_held_error();
[[nodiscard]] int name_taken_error();
[[nodiscard]] int refused_access_error();

// A step that failed below the MS-DOS functions: either a code that a name rule decided
// (host_error 0), or a host errno that the table above still has to give a meaning.
struct Fault {
    DosError code = DosError::general_failure;
    int host_error = 0;
    bool on_the_way = false;  // the errno came from a directory before the last component
    // For a rule of the host's own: why, in a user's words (a text that lives for the program).
    std::string_view reason{};

    [[nodiscard]] static Fault rule(DosError code) { return {code, 0, false}; }
    [[nodiscard]] static Fault rule_because(DosError code, std::string_view reason) { return {code, 0, false, reason}; }
    [[nodiscard]] static Fault host(int host_error) { return {DosError::general_failure, host_error, false}; }
    [[nodiscard]] static Fault host_on_the_way(int host_error) { return {DosError::general_failure, host_error, true}; }

    // A code that a rule of the host's own decided, which no errno stands behind.
    [[nodiscard]] bool is_rule() const { return host_error == 0; }
    // The kernel's refusal to move a name from one file system to another.
    [[nodiscard]] bool across_file_systems() const { return !is_rule() && host::across_file_systems(host_error); }
};

// A step's failure as the failure of the step that called it.
[[nodiscard]] inline std::unexpected<Fault> host_fault(int host_error) { return std::unexpected(Fault::host(host_error)); }
[[nodiscard]] inline std::unexpected<Fault> host_fault(const Fault& fault) { return std::unexpected(fault); }
// A refusal by a rule of the host's own, with its reason.
[[nodiscard]] inline std::unexpected<Fault> denied(std::string_view reason) {
    return std::unexpected(Fault::rule_because(DosError::access_denied, reason));
}

template <class T, class E>
[[nodiscard]] T value_of(std::expected<T, E>&& result) {
    return std::move(*result);
}
template <class E>
void value_of(std::expected<void, E>&&) {}

}  // namespace korvelin::platform::host

// The value of a step that answers a value or an errno (Sys<T>) or a Fault; on a failure the
// function that uses it returns that failure as its own Fault. An expression, so that
// `auto fd = HOST_TRY(open_at(...));` names the value and `HOST_TRY(sync_directory(fd));` is a step.
#define HOST_TRY(step)                                                                                  \
    ({                                                                                                  \
        auto host_try_result_ = (step);                                                                 \
        if (!host_try_result_) return ::korvelin::platform::host::host_fault(host_try_result_.error()); \
        ::korvelin::platform::host::value_of(std::move(host_try_result_));                              \
    })
