// Moving a host file to a new name without ever replacing one: a rename, a link, or a durable copy.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host/files/new_entry.h"
#include "platform/host/system/host_calls.h"
#include "platform/host/system/host_errors.h"
#include "platform/host/system/unique_fd.h"

namespace korvelin::platform::host {

// The owner and permission bits that a file is to have.
struct Ownership {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};

// Gives a file the owner and permission bits of the file whose place it takes. Only root can
// give a file away; where the group cannot be carried over, the group's permission bits are
// not carried either, so that no other group gains access to the file. A file system that cannot
// hold a mode (FAT, exFAT) leaves the file as it gives every file: that is no failure.
[[nodiscard]] Sys<void> take_ownership(int fd, const Ownership& ownership);
// The same, with the file's status as the caller has just taken it.
[[nodiscard]] Sys<void> take_ownership(int fd, const Ownership& ownership, const FileStatus& now);

enum class Moved : std::uint8_t { renamed,
                                  copied };

// A copy of a file under a fresh hidden name of a directory: the rest of the source's bytes, the
// owner and mode given and the source's times, durable before any other name shows it; locked
// (flock) for as long as it lives, so that no other run takes it for a killed run's leftover.
// The hidden name, or the name the copy moved to, goes again unless the copy is kept.
class HiddenCopy {
public:
    [[nodiscard]] static Sys<HiddenCopy> make(int source, const FileStatus& source_status, int directory,
                                              const Ownership& ownership);

    [[nodiscard]] const Entry& entry() const { return name_.entry(); }
    // The copy as it was made durable.
    [[nodiscard]] const FileStatus& status() const { return status_; }
    // The copy takes a name of its own, which must be free, by a rename that never replaces (see
    // rename_or_link).
    [[nodiscard]] Sys<void> move_to(const Entry& to);
    void keep() { name_.keep(); }

private:
    HiddenCopy(UniqueFd fd, NewEntry name, const FileStatus& status)
        : fd_(std::move(fd)), name_(std::move(name)), status_(status) {}

    UniqueFd fd_;  // closed after the name goes, so that the lock covers the removal
    NewEntry name_;
    FileStatus status_;
};

// Moves `from` (whose status without following links is `seen`) to `to`, which must not
// exist. Atomic where the host renames without replacing, or links (elsewhere a rename into the
// name seen free); between two file systems
// the file is copied, made durable with its directory entry, and only then is the old name
// removed. A copy takes `copied` as its owner and mode.
[[nodiscard]] std::expected<Moved, Fault> move_file(const Entry& from, const FileStatus& seen, const Entry& to,
                                                    const Ownership& copied);

// Makes a directory's entries durable.
[[nodiscard]] Sys<void> sync_directory(int directory);

// The hidden names of this process: a dot, the program's name, the process number and a count.
// A run leaves none behind unless it is killed. Whether the run that made one still lives is told
// by its lock, never by the number, which means nothing in another process namespace.
[[nodiscard]] std::string hidden_name(unsigned attempt);
// The process number in a hidden name; none for any other name.
[[nodiscard]] std::optional<int> maker_of_hidden_name(std::string_view name);
// Moves an entry to a fresh hidden name in another directory of the same file system (or the
// same one), without ever replacing an entry: the hidden name.
[[nodiscard]] Sys<std::string> move_aside(int from_directory, const std::string& from, int to_directory);
// The same by a rename that never replaces and by nothing else: not supported where the file
// system has no such rename.
[[nodiscard]] Sys<std::string> rename_aside(int directory, const std::string& from);
// A plain rename into a name that is seen to be free the moment before: the closest a file system
// without a rename that never replaces and without hard links comes to one.
[[nodiscard]] Sys<void> rename_into_free_name(int from_directory, const std::string& from, int to_directory,
                                              const std::string& to);
// Renames without replacing; where the host cannot, a link and an unlink; where it has no links
// either, a rename into a name seen free.
[[nodiscard]] Sys<void> rename_or_link(int from_directory, const std::string& from, int to_directory, const std::string& to);

}  // namespace korvelin::platform::host
