/*
 * Wraps the process, signal, pipe and clock calls so that callers see plain values or an error
 * number. Calls that can fail in a way that matters return the errno of the moment through Sys;
 * the others fall back to a usable value or do nothing. The one state kept here is the table of
 * handlers that with_sender looks up when a signal arrives.
 */
#include "each/each_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace korvelin::each {

std::string error_text(int host_error) { return std::strerror(host_error); }

bool would_block(int host_error) { return host_error == EAGAIN || host_error == EWOULDBLOCK; }

unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A mask that cannot be read counts as one CPU, so the result is at least 1.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

double seconds_now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Sys<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

void set_non_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // The flags read first are kept, since F_SETFL replaces the whole set.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

Sys<pid_t> start_child() {
    const pid_t child = ::fork();
    if (child < 0) return std::unexpected(errno);
    return child;
}

int wait_for_child(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        // Handlers here are installed without SA_RESTART, so a signal can interrupt the wait; it
        // is then taken up again. A child ended by signal 9 gives 128 + 9 = 137.
        if (errno != EINTR) return 127;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}

void send_signal(pid_t process, int signal_number) { ::kill(process, signal_number); }

// Leaves by _exit, so no exit handlers run and no stdio buffers copied by the fork are written
// twice.
void end_child(int status) { ::_exit(status); }

void catch_signal(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

namespace {
void (*sender_handlers[NSIG])(int, bool) = {};
void with_sender(int signal_number, siginfo_t* info, void*) {
    // The terminal's signals come from the kernel; kill(2) and its kin say who sent them.
    const bool typed = info == nullptr || info->si_code == SI_KERNEL;
    if (auto* handler = sender_handlers[signal_number]) handler(signal_number, typed);
}
}  // namespace

void catch_signal_with_sender(int signal_number, void (*handler)(int, bool)) {
    // Stored before sigaction, so that a signal arriving at once finds its handler.
    sender_handlers[signal_number] = handler;
    struct sigaction action {};
    action.sa_sigaction = &with_sender;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

void default_signal(int signal_number) { ::signal(signal_number, SIG_DFL); }

void point_at_null_device(int fd) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    if (null != fd) {
        ::dup2(null, fd);
        ::close(null);
    } else {
        ::fcntl(fd, F_SETFD, 0);
    }
}

Sys<void> enter_folder(int folder) {
    if (::fchdir(folder) != 0) return std::unexpected(errno);
    return {};
}

void wait_for_any(std::span<Waited> descriptors) {
    std::vector<pollfd> polled;
    polled.reserve(descriptors.size());
    for (const Waited& w : descriptors) {
        polled.push_back({w.fd, static_cast<short>(w.for_writing ? POLLOUT : POLLIN), 0});
    }
    // Returns after a second at the latest, with nothing ready on a timeout or an interruption. A
    // hang-up or error also sets revents and so counts as ready.
    const int got = ::poll(polled.data(), polled.size(), 1000);
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        descriptors[i].ready = got > 0 && polled[i].revents != 0;
    }
}

}  // namespace korvelin::each
