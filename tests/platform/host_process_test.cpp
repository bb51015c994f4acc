// The host platform and its process: the command tail, signals, the end of the program, console and keyboard.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "host_test_support.h"
#include "platform/host/command_tail_area.h"
#include "platform/host/host_dos.h"
#include "platform/host/terminal/keyboard.h"

namespace korvelin::testing {
namespace {

using platform::DosError;
using platform::KeyboardWait;

// Puts the program name in front, as in a real argument list, so only the arguments after it
// should reach the tail. The pointers borrow from the given strings, which outlive the call. The
// result keeps just the used part of the area: for " notes.txt" the length byte holds 10, and 10 +
// 2 gives 12 bytes.
std::vector<std::uint8_t> tail_of(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv{"korvelin"};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    const auto area = platform::host::command_tail_area(static_cast<int>(argv.size()), argv.data());
    // The length byte, then the tail with its carriage return.
    return {area.begin(), area.begin() + 2 + area[0]};
}

// Builds the area by hand, so that the test does not lean on the code it checks: the length, the
// characters, then a carriage return that the length does not count. An empty tail gives the two
// bytes 0x00 0x0D. One byte holds the length, so a tail may have at most 255 characters; the cases
// here stay within 126.
std::vector<std::uint8_t> expected_area(std::string_view tail) {
    std::vector<std::uint8_t> bytes(tail.size() + 2);
    bytes.front() = static_cast<std::uint8_t>(tail.size());
    std::copy(tail.begin(), tail.end(), bytes.begin() + 1);
    bytes.back() = 0x0D;
    return bytes;
}

TEST(HostCommandTail, IsWhatMsDosBuildsFromTheSameCommandLine) {
    const std::string long_name(200, 'x');
    // Each argument adds one blank and its own characters, so the empty argument between "a b" and
    // "c" shows as two blanks. Blanks count towards the limit: 1 + 125 is 126 and fits, 1 + 126 is
    // 127 and does not, and neither do two names of 60 and 65, which with their two blanks also
    // come to 127.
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
    // The same tail must come out of a whole platform object, built from an argument list that
    // ends in a null pointer as the one given to main does.
    platform::HostDos dos(2, argv);
    const auto& start = dos.start_state();
    // Twelve bytes are the length byte, the ten characters of " notes.txt" and the carriage
    // return; what the area holds after them is not compared.
    EXPECT_EQ(std::vector<std::uint8_t>(start.command_tail_area.begin(), start.command_tail_area.begin() + 12),
              expected_area(" notes.txt"));
    EXPECT_EQ(start.memory_after_program, 0x10000u);
    EXPECT_EQ(dos.version().major, 5);
    EXPECT_EQ(dos.version().minor, 0);
}

// Runs in a child because signal handling and standard output belong to the whole process. Both
// signals are first put back to their default, so that finding them ignored later can only be the
// work of the platform's constructor and not something inherited from the test runner.
TEST(HostSignals, AFileSizeLimitAndAVanishedReaderEndNoRun) {
    const auto outcome = run_in_child([](ChildChecks& check) {
        ::signal(SIGXFSZ, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        platform::HostDos dos(0, nullptr);
        for (const int signal_number : {SIGXFSZ, SIGPIPE}) {
            // With no new action given, sigaction only reports the handling in force and changes
            // nothing.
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
        // Should the failed write be raised as a critical error, the child leaves at once with
        // status 3, which the check for exit status 0 outside then shows.
        dos.set_critical_error_handler([](const platform::HardwareFailure&) { ::_exit(3); });
        // The pipe's only reading end is closed, so the write fails with an error. Under the
        // default handling of SIGPIPE it would have ended the child here, before any check could
        // report it.
        auto put = dos.write(platform::standard_output, as_bytes("lost"));
        check.check(!put.has_value() && put.error() == DosError::general_failure, "the write fails");
    });
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
}

// The value -1 stands for an end without a code, which must give status 0; the other values must
// come back unchanged, up to 255, the largest that an exit status can carry.
TEST(HostEnd, TheProgramEndsWithItsExitCodeAndNothingIsLost) {
    for (const int code : {0, 1, 7, 255, -1}) {
        int output[2];
        ASSERT_EQ(::pipe(output), 0);
        const auto outcome = run_in_child([&](ChildChecks&) {
            ::dup2(output[1], 1);
            ::close(output[0]);
            platform::HostDos dos(0, nullptr);
            // The text goes through stdio without a flush, so it may still sit in the buffer when
            // the program ends; it reaches the pipe only if the end of the program writes that
            // buffer out.
            std::fputs("buffered", stdout);
            // This call must not return. If it did, the next line would run with -1 cast to 255,
            // and the status would be 255 where 0 is expected.
            if (code < 0) dos.end_program_without_code();
            dos.end_program(static_cast<std::uint8_t>(code));
        });
        ::close(output[1]);
        char buffer[64];
        // This process has closed its own writing end by now and the child is gone, so the read
        // returns 0 instead of blocking when nothing was written.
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
        // The carriage return, the line feed, the byte above 127 and the zero must each pass as
        // they are, with nothing added, changed or dropped.
        for (const std::uint8_t byte : std::vector<std::uint8_t>{'A', '\r', '\n', 0x84, 0x00}) dos.console_output(byte);
    });
    ::close(output[1]);
    char buffer[64];
    const auto n = ::read(output[0], buffer, sizeof buffer);
    ::close(output[0]);
    EXPECT_EQ(outcome.exit_status, 0);
    // The length of 5 is given outright, because a string made from the literal alone would stop
    // before the zero byte.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), std::string("A\r\n\x84\0", 5));
}

// The new session has no controlling terminal and standard input is the null device, so no key can
// ever come from either. A call that asks to wait must then return without a key, or the child
// would hang.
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

// Asks through the master end, so the parent can watch what the child does to its terminal. A
// failed query counts as not canonical, which lets a polling caller simply try again.
bool canonical(int master) {
    termios settings{};
    return ::tcgetattr(master, &settings) == 0 && (settings.c_lflag & ICANON) != 0;
}

// All of these flags must be off together: with ISIG on, Ctrl+C would become a signal, and with
// IXON on, Ctrl+S would stop the output, so neither would arrive as a byte to read. A failed query
// counts as not raw, so this and canonical() can both be false.
bool raw(int master) {
    termios settings{};
    if (::tcgetattr(master, &settings) != 0) return false;
    return (settings.c_lflag & (ISIG | ICANON | ECHO)) == 0 && (settings.c_iflag & IXON) == 0;
}

// The child's standard output is the test runner's pipe, which leaves the terminal alone; these
// tests are about the keyboard on it.
void keep_the_terminal_for_the_keyboard() { platform::host::set_terminal_access(platform::host::TerminalAccess::ours); }

// What the keyboard hook of the test saw, counted by combination.
std::atomic<int> seen[6];
// The key's value is the index, so it has to lie within 0 to 5. Returning false leaves the key to
// whoever reads the keyboard: the test below still receives its "k" through this hook.
bool counting_hook(platform::KeyCombination key) noexcept {
    ++seen[static_cast<int>(key)];
    return false;
}

// The child runs the platform on the terminal while the test's own process types at the master
// end, and two pipes keep them in step. On one the child tells that the first keys are counted
// ("c") and that the wait took a key ("k"); on the other the test tells that typing has stopped
// ("s") and that the output is read ("x"). Changing the order on one side alone can leave both
// waiting for each other.
TEST(HostKeyboard, TheTerminalIsRawWhileAHookIsSetAndKeysGoToTheHookThenTheTypeAhead) {
    const PseudoTerminal terminal;
    if (!terminal.usable()) GTEST_SKIP() << "no pseudo-terminals";
    int finished[2];
    int counted[2];
    ASSERT_EQ(::pipe(finished), 0);
    ASSERT_EQ(::pipe(counted), 0);
    // These are filled by the second function, which runs in the test's own process. What the
    // child changes in its copy of them would be lost, so the child reports through check instead.
    std::string echoed;
    bool was_raw = false;
    bool canonical_again = false;
    const auto outcome = run_in_child(
        [&](ChildChecks& check) {
            const int own = terminal.take_as_controlling_terminal();
            ::dup2(own, 0);
            for (auto& count : seen) count = 0;
            platform::HostDos dos(0, nullptr);
            keep_the_terminal_for_the_keyboard();
            dos.set_keyboard_hook(&counting_hook);
            using platform::KeyCombination;
            const auto count = [](KeyCombination key) { return seen[static_cast<int>(key)].load(); };
            // The seven bytes typed are five keys: "a", three control keys, and an arrow whose
            // three bytes count once, which makes two ordinary keys. The arrow comes last, so once
            // it is counted the control keys before it should be counted as well.
            const bool two = wait_until([&] { return count(KeyCombination::ordinary) == 2; });
            check.check(two, "two ordinary keys, not " + std::to_string(count(KeyCombination::ordinary)));
            check.check(count(KeyCombination::ctrl_break) == 1, "Ctrl+C is Ctrl+Break");
            check.check(count(KeyCombination::ctrl_num_lock) == 1, "Ctrl+S is Ctrl+Num Lock");
            check.check(count(KeyCombination::ctrl_print_screen) == 1, "Ctrl+P is Ctrl+PrtSc");
            (void)!::write(counted[1], "c", 1);
            // The keys typed so far are emptied; the wait takes one typed after that.
            const auto key = dos.flush_keyboard(KeyboardWait::read_key_without_echo);
            check.check(key == 'k', "the key typed during the wait, not the early ones");
            // The typing stops before the terminal echoes again.
            (void)!::write(counted[1], "k", 1);
            // A "k" typed after the hook is gone would be echoed by the terminal and spoil the
            // check that nothing was shown.
            char typing_stopped;
            (void)!::read(finished[0], &typing_stopped, 1);
            dos.set_keyboard_hook(nullptr);
            termios after{};
            ::tcgetattr(0, &after);
            check.check((after.c_lflag & ICANON) != 0 && (after.c_lflag & ECHO) != 0, "the settings are given back");
            // Holds the child and its terminal until the other side has seen the settings come
            // back and has read everything the terminal sent.
            char done;
            (void)!::read(finished[0], &done, 1);
        },
        [&] {
            // Nothing is typed before the terminal is raw, since until then Ctrl+C would raise a
            // signal and the letters would be echoed.
            was_raw = wait_until([&] { return raw(terminal.master); });
            (void)!::write(terminal.master, "a\x03\x13\x10\x1b[A", 7);
            char c;
            (void)!::read(counted[0], &c, 1);
            // Typed until the wait has taken one: a key typed before the wait began is emptied.
            pollfd taken{counted[0], POLLIN, 0};
            // Polling looks for the child's byte without taking it, so the read after the loop
            // still finds it. Each round types one "k" and then waits up to 5 milliseconds for the
            // answer.
            while (::poll(&taken, 1, 0) == 0) {
                (void)!::write(terminal.master, "k", 1);
                (void)::poll(&taken, 1, 5);
            }
            (void)!::read(counted[0], &c, 1);
            (void)!::write(finished[1], "s", 1);
            canonical_again = wait_until([&] { return canonical(terminal.master); });
            // Without O_NONBLOCK the loop below would block for good once the terminal has nothing
            // more to give; with it, the read fails and the loop ends.
            const int flags = ::fcntl(terminal.master, F_GETFL);
            ::fcntl(terminal.master, F_SETFL, flags | O_NONBLOCK);
            char buffer[256];
            for (;;) {
                const auto n = ::read(terminal.master, buffer, sizeof buffer);
                if (n <= 0) break;
                echoed.append(buffer, static_cast<std::size_t>(n));
            }
            (void)!::write(finished[1], "x", 1);
        });
    ::close(finished[0]);
    ::close(finished[1]);
    ::close(counted[0]);
    ::close(counted[1]);
    EXPECT_TRUE(was_raw);
    EXPECT_TRUE(canonical_again);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
    EXPECT_EQ(echoed, "") << "no key was echoed";
}

TEST(HostKeyboard, SigtermAndSighupEndTheWaitForAKeyAsAKeyWould) {
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        const PseudoTerminal terminal;
        if (!terminal.usable()) GTEST_SKIP() << "no pseudo-terminals";
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const auto outcome = run_in_child(
            [&](ChildChecks& check) {
                const int own = terminal.take_as_controlling_terminal();
                ::dup2(own, 0);
                platform::HostDos dos(0, nullptr);
                keep_the_terminal_for_the_keyboard();
                dos.set_keyboard_hook(&counting_hook);
                // The process id is sent only after the hook is set. A signal sent earlier could
                // meet the default handling and end the child before it ever waited for a key.
                const pid_t self = ::getpid();
                (void)!::write(ready[1], &self, sizeof self);
                const auto key = dos.flush_keyboard(KeyboardWait::read_key_without_echo);
                check.check(!key.has_value(), "no key: the signal ended the wait");
                // With the hook gone the signal is given back: it ends the process, as its default does.
                dos.set_keyboard_hook(nullptr);
                ::raise(signal_number);
                // Reached only if raise() returns, which means that the default handling was not
                // given back.
                check.check(false, "the run went on after the signal, with no hook set");
            },
            [&] {
                pid_t child = 0;
                // The signal is sent only when a whole process id has arrived. With the initial 0,
                // kill() would signal every process in the test runner's own group.
                if (::read(ready[0], &child, sizeof child) == sizeof child) ::kill(child, signal_number);
            });
        // The child ends by the signal and not by an exit, so the signal's number is compared here
        // and no exit status.
        EXPECT_EQ(outcome.end_signal, signal_number);
        EXPECT_EQ(outcome.failures, "");
        ::close(ready[0]);
        ::close(ready[1]);
    }
}

// A signal that comes after the hook went reaches the handling that the process had before the
// hook, once and from then on; a hook set again hears the next one.
std::atomic<int> handled_before_the_hook{0};
void handler_before_the_hook(int) { ++handled_before_the_hook; }

// The test's handler is installed before the platform object exists, so it is the one to be found.
// The two counters then tell who heard each of the three signals: 1 and 0 with the hook set, 1 and
// 1 with it gone, 2 and 1 with it set again.
TEST(HostKeyboard, ASignalAfterTheHookWentReachesTheHandlerFoundBeforeItAndANewHookHearsTheNext) {
    const auto outcome = run_in_child([](ChildChecks& check) {
        struct sigaction own {};
        own.sa_handler = &handler_before_the_hook;
        ::sigemptyset(&own.sa_mask);
        ::sigaction(SIGINT, &own, nullptr);
        for (auto& count : seen) count = 0;
        platform::HostDos dos(0, nullptr);
        const auto breaks = [] { return seen[static_cast<int>(platform::KeyCombination::ctrl_break)].load(); };
        dos.set_keyboard_hook(&counting_hook);
        ::raise(SIGINT);
        check.check(breaks() == 1 && handled_before_the_hook == 0, "with the hook set, SIGINT is Ctrl+Break");
        dos.set_keyboard_hook(nullptr);
        ::raise(SIGINT);
        check.check(breaks() == 1 && handled_before_the_hook == 1, "with the hook gone, SIGINT reaches the handler found before it");
        struct sigaction now {};
        ::sigaction(SIGINT, nullptr, &now);
        // The counters alone could not tell a signal passed on by the platform from one delivered
        // directly; the handling in force shows that the platform has stepped out of the way.
        check.check(now.sa_handler == &handler_before_the_hook, "that handler has its place back");
        dos.set_keyboard_hook(&counting_hook);
        ::raise(SIGINT);
        check.check(breaks() == 2 && handled_before_the_hook == 1, "a hook set again hears SIGINT");
        dos.set_keyboard_hook(nullptr);
    });
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
}

// A stop gives the terminal back with the display's restore bytes; SIGCONT takes it again and
// asks for a repaint. This child's process group has no shell to continue it, so its stop is
// discarded.
TEST(HostKeyboard, AStopGivesTheTerminalBackAndAContinueTakesItAgainWithARepaintRequest) {
    const PseudoTerminal terminal;
    if (!terminal.usable()) GTEST_SKIP() << "no pseudo-terminals";
    int ready[2];
    int finished[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finished), 0);
    std::string shown;
    bool raw_again = false;
    const auto outcome = run_in_child(
        [&](ChildChecks& check) {
            const int own = terminal.take_as_controlling_terminal();
            ::dup2(own, 0);
            for (auto& count : seen) count = 0;
            platform::HostDos dos(0, nullptr);
            keep_the_terminal_for_the_keyboard();
            // The marker is set before the hook and the stop, so that it can be recognised in what
            // the terminal shows.
            platform::host::set_terminal_restore_bytes(as_bytes("<usable>"));
            dos.set_keyboard_hook(&counting_hook);
            ::kill(::getpid(), SIGTSTP);
            ::kill(::getpid(), SIGCONT);
            const auto repaints = [] { return seen[static_cast<int>(platform::KeyCombination::repaint_request)].load(); };
            check.check(wait_until([&] { return repaints() == 1; }), "a repaint asked for once, at the continue");
            (void)!::write(ready[1], "r", 1);
            // The hook stays set until the other side has looked: dropping it would give the
            // terminal's settings back, and the check that it is raw again would fail.
            char done;
            (void)!::read(finished[0], &done, 1);
            dos.set_keyboard_hook(nullptr);
        },
        [&] {
            char r;
            (void)!::read(ready[0], &r, 1);
            // One look without waiting is enough, because the child sends its byte only after it
            // has seen the repaint request that follows the continue.
            raw_again = raw(terminal.master);
            const int flags = ::fcntl(terminal.master, F_GETFL);
            ::fcntl(terminal.master, F_SETFL, flags | O_NONBLOCK);
            char buffer[256];
            for (;;) {
                const auto n = ::read(terminal.master, buffer, sizeof buffer);
                if (n <= 0) break;
                shown.append(buffer, static_cast<std::size_t>(n));
            }
            (void)!::write(finished[1], "x", 1);
        });
    for (int fd : {ready[0], ready[1], finished[0], finished[1]}) ::close(fd);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
    EXPECT_TRUE(raw_again);
    // The output is gathered whole, so restore bytes written a second time by then would show as
    // "<usable><usable>" and fail.
    EXPECT_EQ(shown, "<usable>") << "the restore bytes, once, at the stop";
}

TEST(HostKeyboard, KeysAreWhatTheKeyboardHookTellsApart) {
    using platform::KeyCombination;
    using platform::host::combination_of;
    using platform::host::key_length;
    // Views the text as bytes without copying it, so the text must outlive the span; string
    // literals do.
    const auto key = [](std::string_view text) {
        return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    EXPECT_EQ(combination_of(key("\x03")), KeyCombination::ctrl_break);
    EXPECT_EQ(combination_of(key("\x13")), KeyCombination::ctrl_num_lock);
    EXPECT_EQ(combination_of(key("\x10")), KeyCombination::ctrl_print_screen);
    for (std::string_view ordinary : {"a", "\x1a", "\x1c", "\r", "\x1b[A", "\x11"}) {
        EXPECT_EQ(combination_of(key(ordinary)), KeyCombination::ordinary) << ordinary;
    }
    // One press is one key: an escape sequence, Alt and a letter, one character of UTF-8.
    const std::pair<std::string_view, std::size_t> lengths[] = {
        {"ab", 1},
        {"\x1b[A\x03", 3},
        {"\x1b[15~x", 5},
        {"\x1bOPx", 3},
        {"\x1bx", 2},
        {"\x1b", 1},
        {"\xc3\xa9x", 2},
        {"\xe2\x82\xacx", 3},
        {"\xc3x", 1},
        {"\x03\x03", 1},
    };
    // Only the first key is measured, and what follows it must be left for the next call:
    // "\x1b[15~x" gives 5 and leaves the "x". A lead byte without its continuation, as in "\xc3x",
    // counts as 1, so that it does not swallow the letter after it.
    for (const auto& [bytes, length] : lengths) EXPECT_EQ(key_length(key(bytes)), length) << bytes;
}

}  // namespace
}  // namespace korvelin::testing
