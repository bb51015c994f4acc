// The POSIX calls of korvelin-each's own, beside those of the host face: each wrapped once here,
// and errno read only here.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <span>
#include <string>

#include "platform/host/system/host_calls.h"

namespace korvelin::each {

using platform::host::Sys;
using platform::host::UniqueFd;

// The words of a host error, as the C library gives them.
[[nodiscard]] std::string error_text(int host_error);
// Whether a descriptor that does not block has nothing to give now.
[[nodiscard]] bool would_block(int host_error);

// The CPUs that this process may run on.
[[nodiscard]] unsigned usable_cpus();
// Seconds on a clock that never steps back.
[[nodiscard]] double seconds_now();

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};
// Both ends closed in a child that another program becomes; the write end optionally non-blocking.
[[nodiscard]] Sys<Pipe> make_pipe();
void set_non_blocking(int fd);

// Zero in the child, the child's process number in the parent.
[[nodiscard]] Sys<pid_t> start_child();
// The child's exit status, or 128 plus the signal that ended it.
int wait_for_child(pid_t child);
void send_signal(pid_t process, int signal_number);
[[noreturn]] void end_child(int status);

// A handler of the signal that nothing restarts: a wait that it interrupts returns early.
void catch_signal(int signal_number, void (*handler)(int));
// The handler of a signal that tells who sent it: whether it was typed at the terminal (the
// kernel sends it to the whole foreground group), as opposed to sent by a process.
void catch_signal_with_sender(int signal_number, void (*handler)(int, bool typed));
void default_signal(int signal_number);

// Points the descriptor at the null device.
void point_at_null_device(int fd);
// The working folder from now on.
[[nodiscard]] Sys<void> enter_folder(int folder);

// Waits until one of the descriptors can be read or written, or a signal comes; whether each can.
struct Waited {
    int fd = -1;
    bool for_writing = false;
    bool ready = false;
};
void wait_for_any(std::span<Waited> descriptors);

}  // namespace korvelin::each
