// Helpers for the host platform's own tests: child processes, descriptor counts, resource limits, bytes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace korvelin::testing {

// What a child process reported: its exit status (-1 when a signal ended it), the signal that
// ended it (0 when it exited), and every failed check.
struct ChildOutcome {
    int exit_status = -1;
    int end_signal = 0;
    std::string failures;
};

// Collects the checks of a child process, which cannot use the test framework's assertions.
class ChildChecks {
public:
    explicit ChildChecks(int fd) : fd_(fd) {}
    void check(bool ok, std::string_view what) {
        if (ok) return;
        const std::string line = std::string(what) + "\n";
        (void)!::write(fd_, line.data(), line.size());
    }

private:
    int fd_;
};

// Runs part of a test in a child process: for what would change the whole test program, such as
// its terminal, its standard handles, its mounts or its end. The child ends with status 0 when
// the body returns. `parent_side` runs in the test program meanwhile, to talk to the child.
inline ChildOutcome run_in_child(const std::function<void(ChildChecks&)>& body,
                                 const std::function<void()>& parent_side = {}) {
    int report[2];
    if (::pipe(report) != 0) return {};
    // Output still buffered in the test program must not be written a second time by the child.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ChildChecks checks(report[1]);
        body(checks);
        ::_exit(0);
    }
    ::close(report[1]);
    if (parent_side) parent_side();
    ChildOutcome outcome;
    char buffer[512];
    for (;;) {
        const auto n = ::read(report[0], buffer, sizeof buffer);
        if (n <= 0) break;
        outcome.failures.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.end_signal = WTERMSIG(status);
    return outcome;
}

// The master side of a new pseudo-terminal; a child that opens the other side after setsid()
// has it as its controlling terminal.
struct PseudoTerminal {
    int master = -1;
    std::string other_side;

    PseudoTerminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        other_side = ::ptsname(master);
    }
    ~PseudoTerminal() {
        if (master >= 0) ::close(master);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    [[nodiscard]] bool usable() const { return !other_side.empty(); }
    // Becomes this process's controlling terminal; returns its descriptor.
    [[nodiscard]] int take_as_controlling_terminal() const {
        ::setsid();
        return ::open(other_side.c_str(), O_RDWR);
    }
};

// Waits, a millisecond at a time and five seconds at most, until the condition holds.
template <class Condition>
bool wait_until(Condition condition) {
    for (int i = 0; i < 5000; ++i) {
        if (condition()) return true;
        ::usleep(1000);
    }
    return condition();
}

// How many descriptors the process holds open.
inline int open_descriptor_count() {
    int count = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(fds);
        --count;  // the listing's own
    }
    return count;
}

// Lowers a soft resource limit for the life of the object.
class LimitFor {
public:
    LimitFor(int resource, rlim_t soft) : resource_(resource) {
        ::getrlimit(resource_, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(resource_, &lowered);
    }
    ~LimitFor() { ::setrlimit(resource_, &saved_); }
    LimitFor(const LimitFor&) = delete;
    LimitFor& operator=(const LimitFor&) = delete;

private:
    int resource_;
    rlimit saved_{};
};

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A text whose every position differs from its neighbours, so that a misplaced byte shows.
inline std::string patterned(std::size_t count, unsigned seed = 0) {
    std::string text(count, '\0');
    for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char>((i * 7 + i / 251 + seed) % 256);
    return text;
}

}  // namespace korvelin::testing
