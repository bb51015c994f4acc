// The POSIX calls of the host platform, each wrapped once: its value, or the errno it failed with.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/system/directory_records.h"
#include "platform/host/system/unique_fd.h"

namespace korvelin::platform::host {

template <class T>
using Sys = std::expected<T, int>;

enum class FileType : std::uint8_t { regular,
                                     directory,
                                     symbolic_link,
                                     character_device,
                                     pipe,
                                     socket,
                                     other };

// Identifies one host file, whatever its names.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileStatus {
    FileIdentity identity;
    FileType type = FileType::other;
    mode_t mode = 0;  // the permission bits only
    uid_t owner = 0;
    gid_t group = 0;
    std::uint64_t links = 0;  // the number of hard links
    std::uint64_t size = 0;
    dev_t special_device = 0;  // for a character device: which one
    timespec accessed{};
    timespec modified{};
    timespec changed{};  // the status change time
};

enum class Follow : std::uint8_t { links,
                                   no_links };

// Descriptors are opened close-on-exec; interrupted calls are repeated.
[[nodiscard]] Sys<UniqueFd> open_at(int directory, const char* name, int flags, mode_t mode = 0);
// The same directory again, opened so that it can be listed or synced.
[[nodiscard]] Sys<UniqueFd> open_directory_for_reading(int directory);
[[nodiscard]] Sys<void> close_descriptor(int fd);

[[nodiscard]] Sys<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer);
[[nodiscard]] Sys<std::size_t> write_some(int fd, std::span<const std::uint8_t> bytes);
[[nodiscard]] Sys<std::size_t> read_at(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset);
[[nodiscard]] Sys<std::size_t> write_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);
[[nodiscard]] Sys<std::uint64_t> seek(int fd, std::int64_t distance, int whence);
[[nodiscard]] Sys<void> truncate_to(int fd, std::uint64_t length);
[[nodiscard]] Sys<void> sync_file(int fd);
// Disk space for the range, the file's size unchanged; and the space of a range given back.
[[nodiscard]] bool reserve_space(int fd, std::uint64_t offset, std::uint64_t length);
void release_space(int fd, std::uint64_t offset, std::uint64_t length);
// Starts writing the range to the disk, without waiting for it.
void start_write_back(int fd, std::uint64_t offset, std::uint64_t length);
// The process's file-size limit; the largest value when there is none.
[[nodiscard]] std::uint64_t file_size_limit();
// An exclusive flock without waiting: EWOULDBLOCK when another open file holds one.
[[nodiscard]] Sys<void> lock_exclusively(int fd);
// Another descriptor on the same open file, which keeps its flock while either is open.
[[nodiscard]] Sys<UniqueFd> duplicate(int fd);
// A lease on the open file (fcntl F_SETLEASE): read or write; broken by the kernel when another
// open file asks for what the lease excludes, which it tells with `signal_number`.
enum class LeaseType : std::uint8_t { reading,
                                      writing };
[[nodiscard]] Sys<void> take_file_lease(int fd, LeaseType type, int signal_number);
// Whether another process holds a lease on the file (as /proc/locks lists them): an open of it
// would break that lease. None known where /proc cannot be read.
[[nodiscard]] bool leased_by_another_process(const FileIdentity& file);
// Whether the descriptor was opened for writing, or for reading and writing.
[[nodiscard]] bool opened_for(int fd, bool reading, bool writing);
// Gives a lease back. Safe in a signal handler.
void give_lease_back(int fd) noexcept;
// The handler that hears of broken leases: the descriptor whose lease the kernel breaks.
using LeaseBreakHandler = void (*)(int fd) noexcept;
void catch_lease_breaks(int signal_number, LeaseBreakHandler handler);

[[nodiscard]] Sys<FileStatus> status_of(int fd);
[[nodiscard]] Sys<FileStatus> status_at(int directory, const char* name, Follow follow);

// The records of a directory opened for reading, a buffer of directory_buffer_size at a time
// (each batch holds until the next); from its start again when it was read before.
inline constexpr std::size_t directory_buffer_size = 32768;
enum class ReadFrom : std::uint8_t { where_it_stands,
                                     the_start };
[[nodiscard]] Sys<void> read_directory(int fd, ReadFrom from, const std::function<void(const DirectoryRecords&)>& each_batch);
// The kind of file system that holds the file (statfs's magic number).
[[nodiscard]] Sys<std::int64_t> file_system_kind(int fd);
// The running kernel's release, major and minor; none when it cannot be read.
struct KernelRelease {
    int major = 0;
    int minor = 0;
};
[[nodiscard]] std::optional<KernelRelease> kernel_release();

[[nodiscard]] Sys<void> rename_without_replacing(int from_directory, const char* from, int to_directory, const char* to);
// Renames onto the new name in one step, displacing a file that is there.
[[nodiscard]] Sys<void> replace_entry(int from_directory, const char* from, int to_directory, const char* to);
// Swaps the two entries in one step: each name then names the other's file.
[[nodiscard]] Sys<void> exchange_entries(int from_directory, const char* from, int to_directory, const char* to);
[[nodiscard]] Sys<void> link_at(int from_directory, const char* from, int to_directory, const char* to);
[[nodiscard]] Sys<void> unlink_at(int directory, const char* name);
[[nodiscard]] Sys<std::string> read_link_at(int directory, const char* name);
[[nodiscard]] Sys<void> symlink_at(const char* target, int directory, const char* name);
[[nodiscard]] Sys<void> change_owner(int fd, uid_t owner, gid_t group);
[[nodiscard]] Sys<void> change_mode(int fd, mode_t mode);
[[nodiscard]] Sys<void> set_times(int fd, const timespec& accessed, const timespec& modified);

[[nodiscard]] Sys<std::string> working_directory();
[[nodiscard]] std::optional<std::string> environment_variable(const char* name);
// The time now, and the coarsest step in which the kernel may stamp a change to a file.
[[nodiscard]] timespec time_now();
[[nodiscard]] inline bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
[[nodiscard]] timespec timestamp_granularity();
[[nodiscard]] uid_t effective_user();
[[nodiscard]] int process_number();
void sync_everything();
[[nodiscard]] std::tm local_time(std::time_t when);

[[nodiscard]] bool is_terminal(int fd);
// The controlling terminal (/dev/tty), opened without becoming its controller; ENXIO when the
// process has none.
enum class TerminalUse : std::uint8_t { writing,
                                        reading_and_writing };
[[nodiscard]] Sys<UniqueFd> open_controlling_terminal(TerminalUse use);
struct TerminalSize {
    int columns = 0;
    int rows = 0;
};
// The window size that the terminal reports; none when it reports none.
[[nodiscard]] std::optional<TerminalSize> terminal_size(int fd);
// Writes all the bytes, repeating after a short write or an interruption; gives up at a failure.
// Safe in a signal handler.
void write_fully(int fd, const char* bytes, std::size_t count) noexcept;

void ignore_signal(int signal_number);
// Points a standard descriptor that the caller found closed at the null device, so that no file
// opened later takes its number.
void fill_standard_descriptor(int fd);
// Ends the process at once: whatever must be done before, the caller has done.
[[noreturn]] void exit_process(int status);

}  // namespace korvelin::platform::host
