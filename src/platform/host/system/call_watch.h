// A seam under the wrapped calls: a watcher that hears of each call on files just before and
// just after it is made, and may answer it in its place. The program never sets one; a test does,
// to put another program's act at an exact moment between two calls, or to give the answer of a
// file system that lacks a step. Without a watcher a call pays one test of a pointer.
#pragma once

#include <cstdint>

namespace korvelin::platform::host {

// The calls that a watcher hears of, by the system call each one makes.
enum class HostCall : std::uint8_t {
    open,               // openat
    read,               // read
    write,              // write
    read_at,            // pread
    write_at,           // pwrite
    truncate,           // ftruncate
    sync,               // fsync, of a file or a folder
    reserve,            // fallocate that keeps the size
    lock,               // flock
    lease,              // fcntl F_SETLEASE
    status,             // fstat
    status_at,          // fstatat
    list,               // getdents64
    file_system_kind,   // fstatfs
    rename_no_replace,  // renameat2 RENAME_NOREPLACE
    exchange,           // renameat2 RENAME_EXCHANGE
    rename_replace,     // renameat
    link,               // linkat
    unlink,             // unlinkat
    read_link,          // readlinkat
    symlink,            // symlinkat
    change_owner,       // fchown
    change_mode,        // fchmod
    set_times,          // futimens
};

// One call: the descriptor that it acts on (the folder of `name` where it has one) and, for a
// rename or a link, the new name's folder and name.
struct CallSite {
    HostCall call = HostCall::open;
    int fd = -1;
    const char* name = nullptr;
    int to_fd = -1;
    const char* to_name = nullptr;
};

class CallWatcher {
public:
    CallWatcher() = default;
    CallWatcher(const CallWatcher&) = delete;
    CallWatcher& operator=(const CallWatcher&) = delete;
    virtual ~CallWatcher() = default;
    // Before the call: an errno that it fails with, unmade, or 0 to make it.
    virtual int before(const CallSite& site) = 0;
    // After a call that was made: 0, or the errno it failed with.
    virtual void after(const CallSite& site, int error) = 0;
};

// Sets the watcher that hears every call from now on (none: nullptr). While the watcher is asked,
// the calls that it makes itself are not told to it.
void watch_calls(CallWatcher* watcher);

}  // namespace korvelin::platform::host
