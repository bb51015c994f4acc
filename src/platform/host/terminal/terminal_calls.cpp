#include "platform/host/terminal/terminal_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace korvelin::platform::host {

Sys<UniqueFd> open_keyboard_terminal() { return open_controlling_terminal(TerminalUse::reading_and_writing); }

bool in_terminal_foreground(int terminal) {
    const pid_t foreground = ::tcgetpgrp(terminal);
    return foreground != -1 && foreground == ::getpgrp();
}

Sys<termios> terminal_modes(int terminal) {
    termios modes{};
    if (::tcgetattr(terminal, &modes) == -1) return std::unexpected(errno);
    return modes;
}

bool set_terminal_modes(int terminal, const termios& modes) noexcept {
    for (;;) {
        if (::tcsetattr(terminal, TCSANOW, &modes) == 0) return true;
        if (errno != EINTR) return false;
    }
}

termios raw_modes(const termios& found) {
    termios raw = found;
    raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

bool same_modes(const termios& a, const termios& b) noexcept {
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag || a.c_lflag != b.c_lflag) {
        return false;
    }
    for (std::size_t i = 0; i < NCCS; ++i) {
        if (a.c_cc[i] != b.c_cc[i]) return false;
    }
    return ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

bool acted_on_by_terminal(const termios& modes, std::uint8_t byte) noexcept {
    const auto is = [&](std::size_t character) { return modes.c_cc[character] != _POSIX_VDISABLE && modes.c_cc[character] == byte; };
    if ((modes.c_lflag & ISIG) != 0) {
        if (is(VINTR) || is(VQUIT) || is(VSUSP)) return true;
#ifdef VDSUSP
        if (is(VDSUSP)) return true;
#endif
    }
    if ((modes.c_lflag & ICANON) != 0 && is(VEOF)) return true;
    return (modes.c_lflag & IEXTEN) != 0 && is(VLNEXT);
}

bool push_terminal_input(int terminal, std::uint8_t byte) noexcept {
    const char character = static_cast<char>(byte);
    return ::ioctl(terminal, TIOCSTI, &character) == 0;
}

Sys<WakePipe> make_wake_pipe() {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == -1) return std::unexpected(errno);
    return WakePipe{ends[0], ends[1]};
}

void close_wake_pipe(WakePipe& pipe) noexcept {
    if (pipe.read_end >= 0) ::close(pipe.read_end);
    if (pipe.write_end >= 0) ::close(pipe.write_end);
    pipe = {};
}

void wake(const WakePipe& pipe, char why) noexcept {
    if (pipe.write_end < 0) return;
    const int saved_errno = errno;
    while (::write(pipe.write_end, &why, 1) == -1 && errno == EINTR) {
    }
    errno = saved_errno;
}

std::size_t take_wake_bytes(const WakePipe& pipe, std::span<char> room) noexcept {
    if (pipe.read_end < 0) return 0;
    for (;;) {
        const auto n = ::read(pipe.read_end, room.data(), room.size());
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == -1 && errno == EINTR) continue;
        return 0;
    }
}

Readiness wait_readable(int first, int second, int timeout_ms) {
    pollfd watched[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(watched, 2, timeout_ms);
        if (ready == 0) return {};
        if (ready > 0) break;
        if (ready == -1 && errno != EINTR) return {};
    }
    const auto ready = [](const pollfd& p) { return p.fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0; };
    return {ready(watched[0]), ready(watched[1])};
}

Sys<std::size_t> read_terminal(int terminal, std::span<std::uint8_t> buffer) {
    for (;;) {
        const auto n = ::read(terminal, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

void write_terminal(int terminal, std::span<const std::uint8_t> bytes) noexcept {
    const int saved_errno = errno;
    while (!bytes.empty()) {
        const auto n = ::write(terminal, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        } else if (n == -1 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    errno = saved_errno;
}

void catch_signal(int signal_number, SignalHandler handler, struct sigaction& previous) {
    // One call sets the handler and reads what was there; an ignored signal is ignored again at
    // once, and the handler drops one that came in between.
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, &previous);
    if (ignores(previous)) ::sigaction(signal_number, &previous, nullptr);
}

void catch_fault(int signal_number, FaultHandler handler, struct sigaction& previous) {
    ::sigaction(signal_number, nullptr, &previous);
    if (ignores(previous)) return;
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

void restore_signal(int signal_number, const struct sigaction& previous) noexcept {
    ::sigaction(signal_number, &previous, nullptr);
}

bool ignores(const struct sigaction& action) noexcept {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

void default_signal(int signal_number) noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

bool sent_by_a_process(const siginfo_t* info) noexcept { return info == nullptr || info->si_code <= 0; }

void raise_signal(int signal_number) noexcept { ::raise(signal_number); }

namespace {
sigset_t set_of(std::span<const int> signals) {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int s : signals) ::sigaddset(&set, s);
    return set;
}
}  // namespace

void block_signals_in_this_thread(std::span<const int> signals) {
    const sigset_t set = set_of(signals);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_signals_in_this_thread(std::span<const int> signals) {
    const sigset_t set = set_of(signals);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace korvelin::platform::host
