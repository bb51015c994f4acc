// The host platform and its process: the command tail, signals, the end of the program, console and keyboard.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "host_test_support.h"
#include "platform/host/command_tail_area.h"
#include "platform/host/host_dos.h"

namespace korvelin::testing {
namespace {

using platform::DosError;
using platform::KeyboardWait;

std::vector<std::uint8_t> tail_of(std::vector<std::string> arguments) {
    std::vector<const char*> argv{"korvelin"};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    const auto area = platform::host::command_tail_area(static_cast<int>(argv.size()), argv.data());
    // The length byte, then the tail with its carriage return.
    return {area.begin(), area.begin() + 2 + area[0]};
}

std::vector<std::uint8_t> expected_area(std::string_view tail) {
    std::vector<std::uint8_t> bytes(tail.size() + 2);
    bytes.front() = static_cast<std::uint8_t>(tail.size());
    std::copy(tail.begin(), tail.end(), bytes.begin() + 1);
    bytes.back() = 0x0D;
    return bytes;
}

TEST(HostCommandTail, IsWhatMsDosBuildsFromTheSameCommandLine) {
    const std::string long_name(200, 'x');
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, ""},
        {{"notes.txt"}, " notes.txt"},
        {{"one", "two"}, " one two"},
        {{"a b", "", "c"}, " a b  c"},
        {{"\x84.txt"}, " \x84.txt"},
        // 126 bytes fit; a longer command line gives a name that the name rules refuse.
        {{long_name.substr(0, 125)}, " " + long_name.substr(0, 125)},
        {{long_name.substr(0, 126)}, " |"},
        {{long_name.substr(0, 60), long_name.substr(0, 65)}, " |"},
        {{long_name}, " |"},
    };
    for (const auto& [arguments, tail] : cases) EXPECT_EQ(tail_of(arguments), expected_area(tail)) << tail;

    char program[] = "korvelin";
    char name[] = "notes.txt";
    char* argv[] = {program, name, nullptr};
    platform::HostDos dos(2, argv);
    const auto& start = dos.start_state();
    EXPECT_EQ(std::vector<std::uint8_t>(start.command_tail_area.begin(), start.command_tail_area.begin() + 12),
              expected_area(" notes.txt"));
    EXPECT_EQ(start.memory_after_program, 0x10000u);
    EXPECT_EQ(dos.version().major, 5);
    EXPECT_EQ(dos.version().minor, 0);
}

TEST(HostSignals, AFileSizeLimitAndAVanishedReaderEndNoRun) {
    const auto outcome = run_in_child([](ChildChecks& check) {
        ::signal(SIGXFSZ, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        platform::HostDos dos(0, nullptr);
        for (const int signal_number : {SIGXFSZ, SIGPIPE}) {
            struct sigaction now {};
            ::sigaction(signal_number, nullptr, &now);
            check.check(now.sa_handler == SIG_IGN, "the signal is ignored");
        }
        // A standard output that nobody reads fails the write; the run goes on, and no
        // critical error is raised for it.
        int ends[2];
        if (::pipe(ends) != 0) return;
        ::close(ends[0]);
        ::dup2(ends[1], 1);
        dos.set_critical_error_handler([](const platform::HardwareFailure&) { ::_exit(3); });
        auto put = dos.write(platform::standard_output, as_bytes("lost"));
        check.check(!put.has_value() && put.error() == DosError::general_failure, "the write fails");
    });
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
}

TEST(HostEnd, TheProgramEndsWithItsExitCodeAndNothingIsLost) {
    for (const int code : {0, 1, 7, 255, -1}) {
        int output[2];
        ASSERT_EQ(::pipe(output), 0);
        const auto outcome = run_in_child([&](ChildChecks&) {
            ::dup2(output[1], 1);
            ::close(output[0]);
            platform::HostDos dos(0, nullptr);
            std::fputs("buffered", stdout);
            if (code < 0) dos.end_program_without_code();
            dos.end_program(static_cast<std::uint8_t>(code));
        });
        ::close(output[1]);
        char buffer[64];
        const auto n = ::read(output[0], buffer, sizeof buffer);
        ::close(output[0]);
        EXPECT_EQ(outcome.exit_status, code < 0 ? 0 : code);
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "buffered") << code;
    }
}

TEST(HostConsole, ConsoleOutputWritesEachByteToStandardOutput) {
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    const auto outcome = run_in_child([&](ChildChecks&) {
        ::dup2(output[1], 1);
        ::close(output[0]);
        platform::HostDos dos(0, nullptr);
        for (const std::uint8_t byte : std::vector<std::uint8_t>{'A', '\r', '\n', 0x84, 0x00}) dos.console_output(byte);
    });
    ::close(output[1]);
    char buffer[64];
    const auto n = ::read(output[0], buffer, sizeof buffer);
    ::close(output[0]);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), std::string("A\r\n\x84\0", 5));
}

TEST(HostKeyboard, WithoutATerminalFlushingTheKeyboardReturnsAtOnce) {
    const auto outcome = run_in_child([](ChildChecks& check) {
        ::setsid();
        const int null_device = ::open("/dev/null", O_RDONLY);
        ::dup2(null_device, 0);
        platform::HostDos dos(0, nullptr);
        check.check(!dos.flush_keyboard(KeyboardWait::none).has_value(), "no key without waiting");
        check.check(!dos.flush_keyboard(KeyboardWait::read_key_without_echo).has_value(), "no key without a keyboard");
    });
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
}

bool canonical(int master) {
    termios settings{};
    return ::tcgetattr(master, &settings) == 0 && (settings.c_lflag & ICANON) != 0;
}

TEST(HostKeyboard, FlushingTheKeyboardDropsTypeAheadThenWaitsForOneKeyWithoutEcho) {
    const PseudoTerminal terminal;
    if (!terminal.usable()) GTEST_SKIP() << "no pseudo-terminals";
    int finished[2];
    ASSERT_EQ(::pipe(finished), 0);
    std::string echoed;
    const auto outcome = run_in_child(
        [&](ChildChecks& check) {
            const int own = terminal.take_as_controlling_terminal();
            ::dup2(own, 0);
            platform::HostDos dos(0, nullptr);
            // The early line is typed ahead before the call.
            pollfd typed{0, POLLIN, 0};
            check.check(::poll(&typed, 1, 5000) == 1, "the early keys arrive");
            const auto key = dos.flush_keyboard(KeyboardWait::read_key_without_echo);
            check.check(key == 'k', "the key typed during the wait, not the early ones");
            termios after{};
            ::tcgetattr(0, &after);
            check.check((after.c_lflag & ICANON) != 0 && (after.c_lflag & ECHO) != 0, "the settings are given back");
            char done;
            (void)!::read(finished[0], &done, 1);
        },
        [&] {
            (void)!::write(terminal.master, "early\n", 6);
            wait_until([&] { return !canonical(terminal.master); });
            (void)!::write(terminal.master, "k", 1);
            wait_until([&] { return canonical(terminal.master); });
            const int flags = ::fcntl(terminal.master, F_GETFL);
            ::fcntl(terminal.master, F_SETFL, flags | O_NONBLOCK);
            char buffer[64];
            for (;;) {
                const auto n = ::read(terminal.master, buffer, sizeof buffer);
                if (n <= 0) break;
                echoed.append(buffer, static_cast<std::size_t>(n));
            }
            (void)!::write(finished[1], "x", 1);
        });
    ::close(finished[0]);
    ::close(finished[1]);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
    EXPECT_NE(echoed.find("early"), std::string::npos);
    EXPECT_EQ(echoed.find('k'), std::string::npos) << "the key was not echoed";
}

}  // namespace
}  // namespace korvelin::testing
