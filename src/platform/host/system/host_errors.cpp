#include "platform/host/system/host_errors.h"

#include <cerrno>

namespace korvelin::platform::host {

namespace {

constexpr std::uint16_t extended_of(DosError code) { return static_cast<std::uint16_t>(code); }

struct Row {
    int host_error;
    HostErrorMeaning meaning;
};

constexpr HostErrorMeaning code(DosError c, DosError on_the_way) { return {Outcome::code, c, extended_of(c), on_the_way}; }
constexpr HostErrorMeaning code(DosError c) { return code(c, c); }
// Whatever is missing or is no directory on the way makes the path not found.
constexpr HostErrorMeaning on_the_way_not_found(DosError c) { return code(c, DosError::path_not_found); }

// A full disk outside a write: MS-DOS could make no directory entry (extended error 52h).
constexpr HostErrorMeaning full{Outcome::disk_full, DosError::access_denied, extended::cannot_make_directory_entry,
                                DosError::access_denied};

using failure_code::general_failure;
using failure_code::not_ready;
using failure_code::read_fault;
using failure_code::unknown_medium;
using failure_code::unknown_unit;
using failure_code::write_fault;

constexpr HostErrorMeaning hardware(std::uint8_t disk, std::uint8_t reading, std::uint8_t writing) {
    return {Outcome::hardware, DosError::general_failure, extended_of(DosError::general_failure),
            DosError::general_failure, disk, reading, writing};
}
constexpr HostErrorMeaning hardware(std::uint8_t failure) { return hardware(failure, failure, failure); }

// Every errno that the host platform tells apart; all others are a general failure.
constexpr Row table[] = {
    {ENOENT, on_the_way_not_found(DosError::file_not_found)},
    {ENOTDIR, on_the_way_not_found(DosError::path_not_found)},
    {ENAMETOOLONG, on_the_way_not_found(DosError::path_not_found)},
    // A link where none may be followed, or a loop of links on the way.
    {ELOOP, on_the_way_not_found(DosError::access_denied)},
    {EACCES, code(DosError::access_denied)},
    {EPERM, code(DosError::access_denied)},
    {EISDIR, code(DosError::access_denied)},
    {EROFS, code(DosError::access_denied)},
    {EEXIST, code(DosError::access_denied)},
    {ENOTEMPTY, code(DosError::access_denied)},
    {EBUSY, code(DosError::access_denied)},
    {ETXTBSY, code(DosError::access_denied)},
    // The file system refuses a call that it does not implement (a FUSE driver without chmod).
    {ENOSYS, code(DosError::access_denied)},
    {EOPNOTSUPP, code(DosError::access_denied)},
    {EXDEV, code(DosError::not_same_device)},
    // Another run holds the file's lock: a sharing violation.
    {EWOULDBLOCK, {Outcome::code, DosError::access_denied, extended::sharing_violation, DosError::access_denied}},
    {EMFILE, code(DosError::too_many_open_files)},
    {ENFILE, code(DosError::too_many_open_files)},
    {ENOMEM, code(DosError::not_enough_memory)},
    {EBADF, code(DosError::invalid_handle)},
    {ENOSPC, full},
    {EDQUOT, full},
    {EFBIG, full},
    // A disk read or write error is the general failure on drive C:; a character device that
    // fails is a read or a write fault.
    {EIO, hardware(general_failure, read_fault, write_fault)},
    // Nothing answers at the other end: the drive or device is not ready.
    {ENXIO, hardware(not_ready)},
    {ENOMEDIUM, hardware(not_ready)},
    {ETIMEDOUT, hardware(not_ready)},
    {EHOSTDOWN, hardware(not_ready)},
    {EHOSTUNREACH, hardware(not_ready)},
    {ENETDOWN, hardware(not_ready)},
    {ENETUNREACH, hardware(not_ready)},
    {ENOTCONN, hardware(not_ready)},
    {ENOLINK, hardware(not_ready)},
    {ECOMM, hardware(not_ready)},
    {ENODEV, hardware(unknown_unit)},
    {EMEDIUMTYPE, hardware(unknown_medium)},
    // The file system itself is damaged or gone from under the program.
    {ESTALE, hardware(general_failure)},
    {EUCLEAN, hardware(general_failure)},
    {EREMOTEIO, hardware(general_failure)},
    {EBADMSG, hardware(general_failure)},
};

}  // namespace

HostErrorMeaning meaning_of(int host_error) {
    for (const Row& row : table) {
        if (row.host_error == host_error) return row.meaning;
    }
    return code(DosError::general_failure);
}

std::string_view refusal_in_words(int host_error, bool writing) {
    switch (host_error) {
        case EROFS: return "the file system is read-only";
        case EACCES:
            return writing ? "permission denied: this user may not write there (the folder or the file is not theirs to change)"
                           : "permission denied: this user may not read it or search a folder on its path";
        case EPERM:
            return "the kernel does not allow it (a sticky folder keeps other users' files from this user, or the file is "
                   "immutable)";
        case EMFILE: return "no file handle left (the process's limit of open files is reached)";
        case ENFILE: return "no file handle left (the system's limit of open files is reached)";
        default: return {};
    }
}

bool not_supported_here(int host_error) {
    return host_error == EINVAL || host_error == ENOSYS || host_error == EOPNOTSUPP;
}

bool name_taken(int host_error) { return host_error == EEXIST; }

bool name_missing(int host_error) { return host_error == ENOENT; }

bool across_file_systems(int host_error) { return host_error == EXDEV; }

bool no_hard_link_here(int host_error) {
    return host_error == EPERM || host_error == EOPNOTSUPP || host_error == EXDEV || host_error == EMLINK;
}

bool mode_not_held_here(int host_error) {
    return host_error == ENOSYS || host_error == EOPNOTSUPP || host_error == EPERM;
}

bool no_locks_here(int host_error) { return host_error == ENOLCK || not_supported_here(host_error); }

bool directory_needs_no_sync(int host_error) { return host_error == EINVAL || host_error == EROFS; }

bool descriptor_closed(int host_error) { return host_error == EBADF; }

bool access_refused(int host_error) { return host_error == EACCES; }

bool has_no_position(int host_error) { return host_error == ESPIPE; }

int full_disk_error() { return ENOSPC; }

int lock_held_error() { return EWOULDBLOCK; }
int name_taken_error() { return EEXIST; }

int refused_access_error() { return EACCES; }

}  // namespace korvelin::platform::host
