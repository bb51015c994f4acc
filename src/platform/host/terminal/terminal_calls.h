// The POSIX calls of the keyboard: the controlling terminal and its modes, wake-up pipes, waiting, and signals.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/host/system/host_calls.h"

namespace korvelin::platform::host {

// The controlling terminal, opened for reading and writing as the keyboard; ENXIO and the like when there is none.
[[nodiscard]] Sys<UniqueFd> open_keyboard_terminal();
// Whether this process's group is the terminal's foreground group, the one that may read it.
[[nodiscard]] bool in_terminal_foreground(int terminal);
[[nodiscard]] Sys<termios> terminal_modes(int terminal);
// Safe in a signal handler.
bool set_terminal_modes(int terminal, const termios& modes) noexcept;
// The modes of the keyboard for the run: every key at once, unechoed, no signal, flow-control or
// line-editing characters, and Enter as a carriage return.
[[nodiscard]] termios raw_modes(const termios& found);
// Whether two sets of modes are the same in everything that a program can set.
[[nodiscard]] bool same_modes(const termios& a, const termios& b) noexcept;
// Whether the terminal in these modes acts on the byte as typed instead of passing it to its
// reader: its interrupt, quit, suspend and delayed-suspend characters while signals are on, its
// end-of-file character while lines are edited, its literal-next character while that editing is on.
[[nodiscard]] bool acted_on_by_terminal(const termios& modes, std::uint8_t byte) noexcept;
// Puts the byte into the terminal's input, as if typed (TIOCSTI); false where the kernel refuses it.
bool push_terminal_input(int terminal, std::uint8_t byte) noexcept;

// A pipe whose ends are close-on-exec and never block, for waking a thread that waits.
struct WakePipe {
    int read_end = -1;
    int write_end = -1;
};
[[nodiscard]] Sys<WakePipe> make_wake_pipe();
void close_wake_pipe(WakePipe& pipe) noexcept;
// Safe in a signal handler; a full pipe already wakes its reader, so a lost byte is no loss.
void wake(const WakePipe& pipe, char why) noexcept;
// The bytes waiting in the pipe, at most room.size(); 0 when none.
[[nodiscard]] std::size_t take_wake_bytes(const WakePipe& pipe, std::span<char> room) noexcept;

// Waits until one of the descriptors can be read (or is hung up), or the timeout (in
// milliseconds, -1 for none) passes; a negative one is not watched. Which of them are ready.
struct Readiness {
    bool first = false;
    bool second = false;
};
[[nodiscard]] Readiness wait_readable(int first, int second, int timeout_ms = -1);
// One read of what the terminal holds: the count, 0 at its end, or the errno.
[[nodiscard]] Sys<std::size_t> read_terminal(int terminal, std::span<std::uint8_t> buffer);
// Writes all of the bytes, as far as the terminal takes them; safe in a signal handler.
void write_terminal(int terminal, std::span<const std::uint8_t> bytes) noexcept;

using SignalHandler = void (*)(int);
using FaultHandler = void (*)(int, siginfo_t*, void*);
// Installs the handler and keeps what the signal did before in previous; a signal that is
// ignored stays ignored, and one that reaches the handler before it is ignored again must be
// dropped there (previous says so by then).
void catch_signal(int signal_number, SignalHandler handler, struct sigaction& previous);
void catch_fault(int signal_number, FaultHandler handler, struct sigaction& previous);
// Safe in a signal handler.
void restore_signal(int signal_number, const struct sigaction& previous) noexcept;
// Whether the disposition is to ignore the signal.
[[nodiscard]] bool ignores(const struct sigaction& action) noexcept;
void default_signal(int signal_number) noexcept;
// Whether the signal came from a process (kill, raise) rather than from the fault of an instruction.
[[nodiscard]] bool sent_by_a_process(const siginfo_t* info) noexcept;
void raise_signal(int signal_number) noexcept;

// The calling thread's own signal mask: these signals wait while blocked, and a stop signal
// sent while SIGTTOU is blocked never stops a terminal call.
void block_signals_in_this_thread(std::span<const int> signals);
void unblock_signals_in_this_thread(std::span<const int> signals);

}  // namespace korvelin::platform::host
