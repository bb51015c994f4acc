/*
 * Carries the host's Linux calls and turns their -1 and errno into a value or an error in a Sys. A
 * call open to observation goes through watched, which hands it to told when a watcher is set.
 * Where a signal may cut a call short, repeat_interrupted loops inside that, so the watcher hears
 * of one call however often it is repeated. State that outlasts a call is the watcher pointer, the
 * lease handler, the directory buffer and the note that no terminal exists. For leases,
 * catch_lease_breaks comes before take_file_lease, with the same signal number.
 */
#include "platform/host/system/host_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host/system/call_watch.h"
#include "platform/large_buffers.h"

namespace korvelin::platform::host {

namespace {

// Runs one call again for as long as a signal interrupts it.
template <class Call>
auto repeat_interrupted(Call call) {
    for (;;) {
        auto result = call();
        // A short count is not an interruption: a read of 4096 bytes cut off after 100 returns
        // 100, and the caller asks for the rest.
        if (result != -1 || errno != EINTR) return result;
    }
}

// The system call stands directly in the argument, so that nothing runs between it and the reading
// of errno.
Sys<void> done_or_errno(int result) {
    if (result == -1) return std::unexpected(errno);
    return {};
}

// One pointer for the whole process, not owned here: the watcher has to outlive its stay in it.
CallWatcher* call_watcher = nullptr;

// The call as the watcher has it: answered in its place, or made and then told. The calls that
// the watcher makes meanwhile are not told to it.
template <class Make>
[[gnu::noinline, gnu::cold]] auto told(HostCall call, int fd, const char* name, int to_fd, const char* to_name, Make make)
    -> decltype(make()) {
    const CallSite site{call, fd, name, to_fd, to_name};
    // Emptied while before and after run, so that host calls made by the watcher do not come back
    // to it without end. A watcher set from inside either of them is overwritten when this one is
    // put back.
    CallWatcher* const watcher = std::exchange(call_watcher, nullptr);
    const int answer = watcher->before(site);
    call_watcher = watcher;
    // A nonzero answer is the errno that the caller sees; the call is then not made, and after is
    // not told.
    if (answer != 0) return std::unexpected(answer);
    auto result = make();
    call_watcher = nullptr;
    // The error was copied into the result when the call failed, so whatever the watcher does to
    // errno here cannot change what the caller gets.
    watcher->after(site, result ? 0 : result.error());
    call_watcher = watcher;
    return result;
}

// Makes the call, told to the watcher where a test set one. The site and the call (which holds
// copies of what it needs) are put together only then, so that without a watcher the call pays
// the test of the pointer and nothing more.
template <class Make>
[[gnu::always_inline]] inline auto watched(CallSite site, const Make& make) -> decltype(make()) {
    if (call_watcher != nullptr) [[unlikely]] {
        return told(site.call, site.fd, site.name, site.to_fd, site.to_name, make);
    }
    return make();
}

// A block device has no type of its own here and comes out as other.
FileType type_of(mode_t mode) {
    if (S_ISREG(mode)) return FileType::regular;
    if (S_ISDIR(mode)) return FileType::directory;
    if (S_ISLNK(mode)) return FileType::symbolic_link;
    if (S_ISCHR(mode)) return FileType::character_device;
    if (S_ISFIFO(mode)) return FileType::pipe;
    if (S_ISSOCK(mode)) return FileType::socket;
    return FileType::other;
}

FileStatus status_from(const struct stat& s) {
    FileStatus status;
    status.identity = {s.st_dev, s.st_ino};
    status.type = type_of(s.st_mode);
    // The type bits go and the set-user-ID, set-group-ID and sticky bits stay: 0100644 becomes
    // 0644, and 0104755 becomes 04755.
    status.mode = s.st_mode & 07777;
    status.owner = s.st_uid;
    status.group = s.st_gid;
    status.links = static_cast<std::uint64_t>(s.st_nlink);
    status.size = static_cast<std::uint64_t>(s.st_size);
    status.special_device = s.st_rdev;
    status.accessed = s.st_atim;
    status.modified = s.st_mtim;
    status.changed = s.st_ctim;
    return status;
}

}  // namespace

void watch_calls(CallWatcher* watcher) { call_watcher = watcher; }

// The old descriptor is closed before the new one is stored, so the new one must not be the number
// already held. A negative number means that nothing is held; an error from close is dropped,
// where close_descriptor would report it.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Sys<UniqueFd> open_at(int directory, const char* name, int flags, mode_t mode) {
    return watched({HostCall::open, directory, name}, [=]() -> Sys<UniqueFd> {
        // The close-on-exec flag goes in with the open itself: set by a later call, it would leave
        // a moment in which another thread's fork and exec could pass the descriptor on. The mode
        // counts only when the flags can create a file.
        const int fd = repeat_interrupted([&] { return ::openat(directory, name, flags | O_CLOEXEC, mode); });
        if (fd == -1) return std::unexpected(errno);
        return UniqueFd(fd);
    });
}

Sys<UniqueFd> open_directory_for_reading(int directory) {
    // Opening "." gives a new open file with a reading position of its own, whereas duplicate
    // would share the position of the first.
    return open_at(directory, ".", O_RDONLY | O_DIRECTORY);
}

// The caller must have taken the number out of any UniqueFd, whose reset would otherwise close it
// a second time, perhaps after another file has been given it.
Sys<void> close_descriptor(int fd) {
    // Linux releases the descriptor even when close reports an interruption, so it is never repeated.
    if (::close(fd) == -1 && errno != EINTR) return std::unexpected(errno);
    return {};
}

// Zero for a buffer that is not empty means the end of the file, not a failure.
Sys<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer) {
    return watched({HostCall::read, fd}, [=]() -> Sys<std::size_t> {
        const auto n = repeat_interrupted([&] { return ::read(fd, buffer.data(), buffer.size()); });
        if (n == -1) return std::unexpected(errno);
        return static_cast<std::size_t>(n);
    });
}

// May write fewer bytes than given; the caller goes on from the count returned.
Sys<std::size_t> write_some(int fd, std::span<const std::uint8_t> bytes) {
    return watched({HostCall::write, fd}, [=]() -> Sys<std::size_t> {
        const auto n = repeat_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n == -1) return std::unexpected(errno);
        return static_cast<std::size_t>(n);
    });
}

// Leaves the descriptor's own position alone, so it can be mixed with read_some and seek.
Sys<std::size_t> read_at(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset) {
    return watched({HostCall::read_at, fd}, [=]() -> Sys<std::size_t> {
        const auto n = repeat_interrupted([&] { return ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
        if (n == -1) return std::unexpected(errno);
        return static_cast<std::size_t>(n);
    });
}

// On a descriptor opened with O_APPEND, Linux puts the bytes at the end of the file whatever the
// offset says.
Sys<std::size_t> write_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    return watched({HostCall::write_at, fd}, [=]() -> Sys<std::size_t> {
        const auto n = repeat_interrupted([&] { return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)); });
        if (n == -1) return std::unexpected(errno);
        return static_cast<std::size_t>(n);
    });
}

Sys<std::uint64_t> seek(int fd, std::int64_t distance, int whence) {
    const off_t position = ::lseek(fd, static_cast<off_t>(distance), whence);
    if (position == -1) return std::unexpected(errno);
    return static_cast<std::uint64_t>(position);
}

// A length beyond the present end makes the file longer, and the added part reads as zeros.
Sys<void> truncate_to(int fd, std::uint64_t length) {
    return watched({HostCall::truncate, fd}, [=] {
        return done_or_errno(repeat_interrupted([&] { return ::ftruncate(fd, static_cast<off_t>(length)); }));
    });
}

// Covers the file's data and status but not its name in the directory: for that, the directory
// itself is synced through a descriptor from open_directory_for_reading.
Sys<void> sync_file(int fd) {
    return watched({HostCall::sync, fd}, [=] { return done_or_errno(repeat_interrupted([&] { return ::fsync(fd); })); });
}

// False stands for each failure alike, be it a full disk, a file system without fallocate or a
// length of zero, and the errno is lost.
bool reserve_space(int fd, std::uint64_t offset, std::uint64_t length) {
    return watched({HostCall::reserve, fd}, [=] {
               return done_or_errno(repeat_interrupted([&] {
                   return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
               }));
           })
        .has_value();
}

void release_space(int fd, std::uint64_t offset, std::uint64_t length) {
    (void)repeat_interrupted([&] {
        // The kernel accepts the hole flag only together with the one that keeps the size. The
        // range reads as zeros afterwards; where the file system cannot do this, the space simply
        // stays taken.
        return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                           static_cast<off_t>(length));
    });
}

// Gives no promise that the data is on the disk: neither the file's status nor the disk's own
// cache is flushed, so sync_file is still needed for that. A length of zero means up to the end of
// the file.
void start_write_back(int fd, std::uint64_t offset, std::uint64_t length) {
    (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

std::uint64_t file_size_limit() {
    rlimit limit{};
    // A limit that cannot be read counts as no limit.
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return limit.rlim_cur;
}

Sys<void> lock_exclusively(int fd) {
    return watched({HostCall::lock, fd}, [=] { return done_or_errno(repeat_interrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); })); });
}

Sys<UniqueFd> duplicate(int fd) {
    // Takes the lowest free number from 0 up, with close-on-exec set, which a plain dup would
    // leave off.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy == -1) return std::unexpected(errno);
    return UniqueFd(copy);
}

Sys<void> take_file_lease(int fd, LeaseType type, int signal_number) {
    return watched({HostCall::lease, fd}, [=]() -> Sys<void> {
        // The signal is chosen before the lease is taken, so that even the first break arrives
        // with it. It must not be 0: the kernel would then send a plain SIGIO without the
        // descriptor that on_lease_break reads.
        if (::fcntl(fd, F_SETSIG, signal_number) == -1) return std::unexpected(errno);
        return done_or_errno(::fcntl(fd, F_SETLEASE, type == LeaseType::reading ? F_RDLCK : F_WRLCK));
    });
}

bool leased_by_another_process(const FileIdentity& file) {
    auto fd = open_at(AT_FDCWD, "/proc/locks", O_RDONLY);
    if (!fd) return false;
    // Gathered whole before it is searched, since a line may lie across two reads. A read that
    // fails ends the gathering, and what came before it is still searched.
    std::string text;
    std::array<std::uint8_t, 4096> buffer{};
    for (;;) {
        auto got = read_some(fd->get(), buffer);
        if (!got || *got == 0) break;
        text.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    // Each line: number, kind, state, type, process, major:minor:inode, range.
    char wanted[64];
    // The spaces at both ends keep one number from matching inside another: device 8:1 with inode
    // 12 gives " 08:01:12 ", which is not found in a line for inode 123.
    std::snprintf(wanted, sizeof wanted, " %02x:%02x:%lu ", major(file.device), minor(file.device),
                  static_cast<unsigned long>(file.inode));
    const int own = ::getpid();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline ends with the text; start then lies past the end and the
        // loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // The same file may also be listed for a flock or a record lock, which is no lease.
        if (line.find("LEASE") == std::string_view::npos || line.find(wanted) == std::string_view::npos) continue;
        const std::size_t at = line.find(wanted);
        // The process number stands just before the file.
        std::size_t digits_end = at;
        // The match begins with the space after the process number, so the digits are walked
        // backwards from there.
        std::size_t digits_start = digits_end;
        while (digits_start > 0 && line[digits_start - 1] >= '0' && line[digits_start - 1] <= '9') --digits_start;
        int holder = 0;
        for (std::size_t i = digits_start; i < digits_end; ++i) holder = holder * 10 + (line[i] - '0');
        // A lease of this process does not end the search, since several processes can hold read
        // leases on one file. A line without digits leaves the holder at 0, which is never this
        // process's number, and so counts as another's.
        if (holder != own) return true;
    }
    return false;
}

bool opened_for(int fd, bool reading, bool writing) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1) return false;
    // The access mode is a value of two bits, not a set of flags, since O_RDONLY is 0; it has to
    // be compared whole.
    const int mode = flags & O_ACCMODE;
    if (mode == O_RDWR) return true;
    // Asked for both, a descriptor open one way only gives false, as the mode cannot equal both
    // values.
    return (!reading || mode == O_RDONLY) && (!writing || mode == O_WRONLY);
}

void give_lease_back(int fd) noexcept {
    // A signal handler may run between a failed call and the reading of its errno in the
    // interrupted code, which must find its own value again.
    const int saved = errno;
    (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
    errno = saved;
}

namespace {
LeaseBreakHandler lease_break_handler = nullptr;

// Runs as a signal handler, so the function it calls may do only what is allowed in one, such as
// give_lease_back.
void on_lease_break(int /*signal_number*/, siginfo_t* info, void* /*context*/) {
    if (lease_break_handler != nullptr && info != nullptr) lease_break_handler(info->si_fd);
}
}  // namespace

void catch_lease_breaks(int signal_number, LeaseBreakHandler handler) {
    // Stored before the signal is caught, so that a break arriving at once finds its handler.
    // There is one for the process: a second call replaces it for signals caught earlier too.
    lease_break_handler = handler;
    struct sigaction action {};
    action.sa_sigaction = on_lease_break;
    // SA_SIGINFO brings the descriptor along; SA_RESTART lets the kernel resume many of the calls
    // that the signal interrupts.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

Sys<FileStatus> status_of(int fd) {
    return watched({HostCall::status, fd}, [=]() -> Sys<FileStatus> {
        struct stat s {};
        if (::fstat(fd, &s) == -1) return std::unexpected(errno);
        return status_from(s);
    });
}

Sys<FileStatus> status_at(int directory, const char* name, Follow follow) {
    return watched({HostCall::status_at, directory, name}, [=]() -> Sys<FileStatus> {
        struct stat s {};
        // Without the flag a symbolic link is followed, and one whose target is gone fails with
        // ENOENT.
        const int flags = follow == Follow::no_links ? AT_SYMLINK_NOFOLLOW : 0;
        if (::fstatat(directory, name, &s, flags) == -1) return std::unexpected(errno);
        return status_from(s);
    });
}

Sys<void> read_directory(int fd, ReadFrom from, const std::function<void(const DirectoryRecords&)>& each_batch) {
    // The position belongs to the open file, so a second listing without this step would begin
    // where the first ended, with nothing left to read.
    if (from == ReadFrom::the_start && ::lseek(fd, 0, SEEK_SET) == -1) return std::unexpected(errno);
    // Not on the stack: the calls beneath each batch would reach pages below it that nothing else
    // touches. Folders are listed by the run's own thread only.
    KORVELIN_LARGE_BUFFER alignas(dirent64) static char buffer[directory_buffer_size + DirectoryRecords::readable_after];
    for (;;) {
        auto got = watched({HostCall::list, fd}, [=]() -> Sys<std::size_t> {
            // The kernel is told the size without the spare bytes, so even a full batch leaves the
            // eight readable bytes that DirectoryRecords needs after its last record.
            const ssize_t n = repeat_interrupted([&] { return ::getdents64(fd, buffer, directory_buffer_size); });
            if (n == -1) return std::unexpected(errno);
            return static_cast<std::size_t>(n);
        });
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return {};
        // The names point into the one static buffer. The callback has to copy what it keeps, and
        // be done with its batch before it lists another directory.
        each_batch(DirectoryRecords(buffer, *got));
    }
}

Sys<std::int64_t> file_system_kind(int fd) {
    return watched({HostCall::file_system_kind, fd}, [=]() -> Sys<std::int64_t> {
        struct statfs s {};
        if (::fstatfs(fd, &s) == -1) return std::unexpected(errno);
        return static_cast<std::int64_t>(s.f_type);
    });
}

std::optional<KernelRelease> kernel_release() {
    struct utsname names {};
    if (::uname(&names) == -1) return std::nullopt;
    // "6.18.44-extra": the numbers before the first two dots.
    const char* at = names.release;
    const auto number = [&at]() -> std::optional<int> {
        if (*at < '0' || *at > '9') return std::nullopt;
        // The bound stops the number at six digits, at most 999999, so the int cannot overflow.
        int value = 0;
        while (*at >= '0' && *at <= '9' && value < 100000) value = value * 10 + (*at++ - '0');
        return value;
    };
    const auto major = number();
    // The dot is stepped over here, so that the next call of number begins at the minor digits:
    // "6.18.44" gives 6, then 18, and the rest is not read.
    if (!major || *at++ != '.') return std::nullopt;
    const auto minor = number();
    if (!minor) return std::nullopt;
    return KernelRelease{*major, *minor};
}

Sys<void> rename_without_replacing(int from_directory, const char* from, int to_directory, const char* to) {
    // An existing new name fails with EEXIST, checked by the kernel in the same step, so no file
    // can slip in between a look and the rename.
    return watched({HostCall::rename_no_replace, from_directory, from, to_directory, to}, [=] { return done_or_errno(::renameat2(from_directory, from, to_directory, to, RENAME_NOREPLACE)); });
}

Sys<void> exchange_entries(int from_directory, const char* from, int to_directory, const char* to) {
    // Both names must exist; if one is missing, nothing is moved and the error is ENOENT.
    return watched({HostCall::exchange, from_directory, from, to_directory, to}, [=] { return done_or_errno(::renameat2(from_directory, from, to_directory, to, RENAME_EXCHANGE)); });
}

Sys<void> replace_entry(int from_directory, const char* from, int to_directory, const char* to) {
    // When both names are already links to the same file, rename reports success and leaves both
    // in place.
    return watched({HostCall::rename_replace, from_directory, from, to_directory, to}, [=] { return done_or_errno(::renameat(from_directory, from, to_directory, to)); });
}

Sys<void> link_at(int from_directory, const char* from, int to_directory, const char* to) {
    // With no flags, a symbolic link is itself given the second name, not the file it points to;
    // an existing new name is never replaced.
    return watched({HostCall::link, from_directory, from, to_directory, to}, [=] { return done_or_errno(::linkat(from_directory, from, to_directory, to, 0)); });
}

Sys<void> unlink_at(int directory, const char* name) {
    // With no flags this removes no directory, not even an empty one.
    return watched({HostCall::unlink, directory, name}, [=] { return done_or_errno(::unlinkat(directory, name, 0)); });
}

Sys<std::string> read_link_at(int directory, const char* name) {
    return watched({HostCall::read_link, directory, name}, [=]() -> Sys<std::string> {
        std::string target(256, '\0');
        for (;;) {
            const auto n = ::readlinkat(directory, name, target.data(), target.size());
            if (n == -1) return std::unexpected(errno);
            // readlinkat cuts a long target off without saying so. A result that fills the buffer
            // may be cut, so a target of exactly 256 bytes is read again with 512.
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                return target;
            }
            target.resize(target.size() * 2);
        }
    });
}

Sys<void> symlink_at(const char* target, int directory, const char* name) {
    // The watcher is told the new link's directory and name, but not its target.
    return watched({HostCall::symlink, directory, name}, [=] { return done_or_errno(::symlinkat(target, directory, name)); });
}

Sys<void> change_owner(int fd, uid_t owner, gid_t group) {
    // An owner or group of -1 is left as it is. A change of owner can clear the set-user-ID and
    // set-group-ID bits, so change_mode comes after it where both are wanted.
    return watched({HostCall::change_owner, fd}, [=] { return done_or_errno(::fchown(fd, owner, group)); });
}

Sys<void> change_mode(int fd, mode_t mode) {
    return watched({HostCall::change_mode, fd}, [=] { return done_or_errno(::fchmod(fd, mode)); });
}

Sys<void> set_times(int fd, const timespec& accessed, const timespec& modified) {
    // futimens takes the access time first. The lambda copies the whole array, not a pointer to
    // it.
    const timespec times[2] = {accessed, modified};
    return watched({HostCall::set_times, fd}, [=] { return done_or_errno(::futimens(fd, times)); });
}

Sys<std::string> working_directory() {
    std::string path(256, '\0');
    for (;;) {
        if (::getcwd(path.data(), path.size()) != nullptr) {
            // Drops the zeros left after the path, which would otherwise count towards the
            // string's length.
            path.resize(std::strlen(path.c_str()));
            return path;
        }
        // Only a buffer too small is worth another try; a working directory that has been removed,
        // for one, gives ENOENT and goes to the caller.
        if (errno != ERANGE) return std::unexpected(errno);
        path.resize(path.size() * 2);
    }
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = ::getenv(name);
    // An unset variable gives none, while one set to nothing gives an empty string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

uid_t effective_user() { return ::geteuid(); }

int process_number() { return static_cast<int>(::getpid()); }

void sync_everything() { ::sync(); }

timespec time_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

timespec timestamp_granularity() {
    // Files are stamped with the coarse clock, which moves in steps of its resolution.
    timespec step{};
    // When the clock does not tell its step, a whole second is assumed, so that callers err
    // towards a coarse stamp.
    if (::clock_getres(CLOCK_REALTIME_COARSE, &step) != 0) step = {1, 0};
    return step;
}

std::tm local_time(std::time_t when) {
    std::tm parts{};
    ::localtime_r(&when, &parts);
    return parts;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

Sys<UniqueFd> open_controlling_terminal(TerminalUse use) {
    const int access = use == TerminalUse::writing ? O_WRONLY : O_RDWR;
    // A process without a controlling terminal never gains one through an open with O_NOCTTY:
    // once told so, it need not ask again.
    static bool none = false;
    if (none) return std::unexpected(ENXIO);
    const int fd = repeat_interrupted([access] { return ::open("/dev/tty", access | O_NOCTTY | O_CLOEXEC); });
    if (fd == -1) {
        // Only ENXIO is remembered: another failure, such as too many open files, may pass, so the
        // next call tries again.
        none = errno == ENXIO;
        return std::unexpected(errno);
    }
    return UniqueFd(fd);
}

std::optional<TerminalSize> terminal_size(int fd) {
    winsize size{};
    // A pseudo-terminal whose size was never set reports 0 by 0, which is taken as no size.
    if (::ioctl(fd, TIOCGWINSZ, &size) == -1 || size.ws_col == 0 || size.ws_row == 0) return std::nullopt;
    return TerminalSize{size.ws_col, size.ws_row};
}

void write_fully(int fd, const char* bytes, std::size_t count) noexcept {
    while (count > 0) {
        // Calls write directly, not through write_some, so that no watcher code runs inside a
        // signal handler.
        const ssize_t n = ::write(fd, bytes, count);
        if (n == -1 && errno == EINTR) continue;
        // A result of zero ends it as well, since repeating a write that makes no progress could
        // go on for ever.
        if (n <= 0) return;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

// The setting outlives an exec, so programs started later ignore the signal too unless they change
// it. With SIGPIPE ignored, a write to a pipe without readers fails with EPIPE instead of ending
// the process.
void ignore_signal(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

void fill_standard_descriptor(int fd) {
    // Opened without close-on-exec, so that a program started later finds the standard descriptor
    // open too.
    const int null_device = ::open("/dev/null", O_RDWR);
    // The open takes the lowest free number. If that is fd itself, the work is done and closing it
    // would undo it; if fd is 2 while 0 is closed as well, it gets 0, copies it to 2 and closes 0
    // again.
    if (null_device == -1 || null_device == fd) return;
    ::dup2(null_device, fd);
    ::close(null_device);
}

// Functions registered with atexit run only in the sanitizer build, so nothing needed in both may
// rest on them.
void exit_process(int status) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    // The sanitizers check the process's memory on the way out.
    std::exit(status);
#else
    // What the C library holds for its streams goes out; then the kernel closes every descriptor
    // and takes back every page: the destructors of the process's objects have nothing left to
    // do by now, and are not run.
    (void)std::fflush(nullptr);
    ::_exit(status);
#endif
}

}  // namespace korvelin::platform::host
