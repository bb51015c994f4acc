// The keyboard of a real terminal: tmux plays the user's terminal with an interactive shell, and
// the built binary converts an input that lasts long enough to be caught in the middle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "converter/messages.h"
#include "converter/substitution.h"
#include "support/redirected_messages.h"
#include "support/run_binary.h"
#include "support/shell.h"

namespace korvelin::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string line = "Sphinx of black quartz, judge my vow; the quick brown fox jumps over a dog.\r\n";

// Waits for the condition, polling, for a generous time; whether it came.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// A long input that costs almost no disk: the file holds holes, which read as 00h bytes that the
// line reader drops, and one line every 256 KiB. The run reads gigabytes, so it lasts seconds
// however fast the build is, and "TMP" keeps growing by whole lines.
void put_long_input(const fs::path& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    for (std::uint64_t at = 0; at + line.size() < size; at += 256 * 1024) {
        ASSERT_EQ(::pwrite(fd, line.data(), line.size(), static_cast<off_t>(at)), static_cast<ssize_t>(line.size()));
    }
    ::close(fd);
}

constexpr std::uint64_t gigabyte = 1024ull * 1024 * 1024;
constexpr std::uint64_t lasting_input = 4 * gigabyte - 1;  // far longer than any test waits
// An input that a run held by a pause from its start converts in a moment once it resumes.
constexpr std::uint64_t held_input = 16ull * 1024 * 1024;

std::string first_bytes(const fs::path& path, std::size_t count) {
    std::string bytes(count, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY);
    const auto n = fd < 0 ? -1 : ::pread(fd, bytes.data(), count, 0);
    if (fd >= 0) ::close(fd);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

std::uint64_t size_of(const fs::path& path) {
    std::error_code missing;
    const auto size = fs::file_size(path, missing);
    return missing ? 0 : size;
}

// One tmux server of its own, 80 x 25, with an interactive shell in the scratch folder.
class Terminal {
public:
    explicit Terminal(const fs::path& folder) : folder_(folder) {
        static int count = 0;
        socket_ = "korvelin-keys-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        tmux_ = "tmux -L " + socket_ + " -f /dev/null ";
        const std::string shell = "cd " + shell_quote(folder.string()) + " && exec env HISTFILE=/dev/null PS1='ready> ' KORVELIN_PRINTER=" +
                                  shell_quote((folder / "printer").string()) + " bash --norc --noprofile -i";
        // The server's environment is the panes': the runs get 24-bit colour only where a test asks for it.
        started_ = std::system(("env -u COLORTERM " + tmux_ + "new-session -d -x 80 -y 25 " + shell_quote(shell)).c_str()) == 0;
        started_ = started_ && eventually([&] { return pane().find("ready>") != std::string::npos; }, std::chrono::seconds(20));
    }
    ~Terminal() { run_command(tmux_ + "kill-server 2>/dev/null"); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    [[nodiscard]] bool started() const { return started_; }
    // A command line for the shell, typed and entered.
    void command(const std::string& text) {
        run_command(tmux_ + "send-keys -l " + shell_quote(text));
        keys("Enter");
    }
    // Keys by tmux's names: C-c, C-s, Enter, ...; or one literal letter.
    void keys(const std::string& names) { run_command(tmux_ + "send-keys " + names); }
    [[nodiscard]] std::string pane() { return output_of(tmux_ + "capture-pane -p"); }
    // The same with each cell's colours, as SGR sequences.
    [[nodiscard]] std::string pane_with_colours() { return output_of(tmux_ + "capture-pane -e -p"); }
    // Whether the pane's terminal is in raw mode now, as a run that has the keyboard sets it.
    [[nodiscard]] bool raw() {
        const std::string tty = output_of(tmux_ + "display -p '#{pane_tty}'");
        const std::string modes = output_of("stty -F " + tty.substr(0, tty.find('\n')) + " -a 2>/dev/null");
        return modes.find("-icanon") != std::string::npos && modes.find("-isig") != std::string::npos;
    }
    [[nodiscard]] bool cursor_visible() { return output_of(tmux_ + "display -p '#{cursor_flag}'") == "1\n"; }
    // The pane's terminal device, as another program sharing it would open it.
    [[nodiscard]] std::string tty() {
        const std::string name = output_of(tmux_ + "display -p '#{pane_tty}'");
        return name.substr(0, name.find('\n'));
    }
    // Every byte that reaches the pane from now on, appended to the file.
    void record_output(const fs::path& file) {
        run_command(tmux_ + "pipe-pane " + shell_quote("cat >> " + shell_quote(file.string())));
    }
    void stop_recording() { run_command(tmux_ + "pipe-pane"); }
    void resize(int columns, int rows) {
        run_command(tmux_ + "resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
    }
    // The pane's rows, without the blanks at their ends.
    [[nodiscard]] std::vector<std::string> rows() {
        std::vector<std::string> rows;
        const std::string text = pane();
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            std::string row = text.substr(at, end - at);
            row.erase(row.find_last_not_of(' ') + 1);
            rows.push_back(row);
            at = end + 1;
        }
        return rows;
    }
    [[nodiscard]] bool shows(const std::string& text) {
        return eventually([&] { return pane().find(text) != std::string::npos; });
    }

    // The binary with its argument in the foreground, its process number in "pid"; its exit
    // status goes to "status" and the terminal's settings before and after it to "before" and "after".
    void run_korvelin(const std::string& argument) { command(korvelin_command(argument)); }
    [[nodiscard]] static std::string korvelin_command(const std::string& argument) {
        return "stty -a > before; sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' " + shell_quote(KORVELIN_BINARY) + " " +
               shell_quote(argument) + "; echo $? > status; stty -a > after; touch done";
    }

private:
    fs::path folder_;
    std::string socket_;
    std::string tmux_;
    bool started_ = false;
};

std::string bytes_between_marks(const std::string& recorded);

class KeyboardOnATerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_tmux()) GTEST_SKIP() << "tmux is not installed";
        terminal_.emplace(folder.path());
        ASSERT_TRUE(terminal_->started());
    }
    Terminal& terminal() { return *terminal_; }
    fs::path at(const std::string& name) const { return folder.path() / name; }

    // Once "TMP" has its first block, the conversion loop runs and the keyboard is the run's.
    void wait_until_converting() {
        ASSERT_TRUE(eventually([&] { return size_of(at("TMP")) > 0; })) << terminal().pane();
    }
    // "TMP" grows past the size it has now.
    [[nodiscard]] bool keeps_growing() {
        const std::uint64_t now = size_of(at("TMP"));
        return eventually([&] { return size_of(at("TMP")) > now; });
    }
    // The size of "TMP" stays the same over a whole second; tried a few times, since the key
    // takes a moment to arrive.
    [[nodiscard]] bool stands_still() {
        for (int attempt = 0; attempt < 10; ++attempt) {
            const std::uint64_t before = size_of(at("TMP"));
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (size_of(at("TMP")) == before) return true;
        }
        return false;
    }
    // The key prompt's key, once the prompt has emptied the type-ahead and waits: a key typed
    // before that is emptied with the rest. The program's main thread then sits in poll(2).
    void press_key_at_the_prompt(const std::string& key) {
        ASSERT_TRUE(terminal().shows("Hit any key to return to system")) << terminal().pane();
        const std::string pid = folder.bytes_of("pid").value_or("");
        ASSERT_FALSE(pid.empty());
        const std::string syscall = "/proc/" + pid.substr(0, pid.find('\n')) + "/syscall";
        ASSERT_TRUE(eventually([&] { return output_of("cat " + syscall + " 2>/dev/null").starts_with("7 "); }));
        terminal().keys(key);
    }
    // The run's process, as the shell started it.
    [[nodiscard]] std::string pid() {
        const std::string text = folder.bytes_of("pid").value_or("");
        return text.substr(0, text.find('\n'));
    }
    void send_signal(const std::string& name) {
        const std::string process = pid();
        ASSERT_FALSE(process.empty());
        ASSERT_EQ(std::system(("kill -" + name + " " + process).c_str()), 0);
    }
    // Paused: the main thread sleeps between its looks at the requests (clock_nanosleep), time
    // after time.
    [[nodiscard]] bool paused_now() {
        return eventually([&] {
            for (int look = 0; look < 5; ++look) {
                if (!output_of("cat /proc/" + pid() + "/syscall 2>/dev/null").starts_with("230 ")) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return true;
        });
    }
    // The next command of the shell waits until the test has typed its keys: they wait in the
    // terminal's input for the run that starts then. Flow control off, so that Ctrl+S is a key.
    void type_ahead_then(const std::string& keys, const std::string& then) {
        terminal().command("stty -ixon; touch armed; until [ -e go ]; do sleep 0.02; done; " + then);
        ASSERT_TRUE(eventually([&] { return fs::exists(at("armed")); })) << terminal().pane();
        terminal().keys(keys);
        folder.put("go", "");
    }
    void forget_the_last_run() {
        for (const char* name : {"status", "after", "before", "TMP", "pid", "done", "printer"}) fs::remove(at(name));
    }
    void wait_for_the_end() {
        ASSERT_TRUE(eventually([&] { return fs::exists(at("done")); }, std::chrono::seconds(180))) << terminal().pane();
    }
    // Converts a small file with `environment` given to env (after the shell command `first`),
    // recording what the terminal received: the bytes between the marks, into `bytes`.
    void convert_recorded(const std::string& first, const std::string& environment, std::string& bytes) {
        forget_the_last_run();
        folder.put("notes.txt", "Hello, World\r\n");
        const fs::path recorded = at("recorded");
        fs::remove(recorded);
        terminal().record_output(recorded);
        terminal().command(first + "printf from-$((6 * 7)); env " + environment + " " + shell_quote(KORVELIN_BINARY) +
                           " notes.txt; echo $? > status; printf to-$((6 * 7)); touch done");
        wait_for_the_end();
        ASSERT_TRUE(eventually([&] { return folder.bytes_of("recorded").value_or("").find("to-42") != std::string::npos; }));
        terminal().stop_recording();
        EXPECT_EQ(folder.bytes_of("status"), "0\n");
        bytes = bytes_between_marks(folder.bytes_of("recorded").value_or(""));
    }
    // After every ending: the exit status, the terminal's settings as before, the cursor visible.
    void expect_ended_with(const std::string& status) {
        wait_for_the_end();
        EXPECT_EQ(folder.bytes_of("status"), status + "\n") << terminal().pane();
        EXPECT_EQ(folder.bytes_of("after"), folder.bytes_of("before"));
        EXPECT_TRUE(terminal().cursor_visible());
    }
    // The input is as it was, and "TMP" holds whole converted lines.
    void expect_input_kept_and_whole_lines(std::uint64_t input_size) {
        EXPECT_EQ(size_of(at("big.txt")), input_size);
        EXPECT_EQ(first_bytes(at("big.txt"), line.size()), line);
        std::string converted = line.substr(0, line.size() - 2);
        converter::substitute_letters(std::span(reinterpret_cast<std::uint8_t*>(converted.data()), converted.size()));
        converted += "\r\n";
        const std::string tmp = folder.bytes_of("TMP").value_or("");
        ASSERT_GT(tmp.size(), 0u);
        ASSERT_EQ(tmp.size() % converted.size(), 0u);
        for (std::size_t at = 0; at < tmp.size(); at += converted.size()) {
            ASSERT_EQ(tmp.compare(at, converted.size(), converted), 0) << "line at " << at;
        }
    }

    ScratchFolder folder;

private:
    std::optional<Terminal> terminal_;
};

TEST_F(KeyboardOnATerminal, CtrlCBreaksWithTheKeyPromptAndCtrlZAndCtrlBackslashAreOrdinaryKeys) {
    put_long_input(at("big.txt"), lasting_input);
    terminal().run_korvelin("big.txt");
    wait_until_converting();
    // In raw mode these are keys like any other: the run goes on.
    terminal().keys("C-z");
    terminal().keys("'C-\\'");
    EXPECT_TRUE(keeps_growing());
    EXPECT_FALSE(fs::exists(at("status")));

    terminal().keys("C-c");
    ASSERT_TRUE(terminal().shows("Hit any key to return to system")) << terminal().pane();
    const std::string pane = terminal().pane();
    // "*Break*" at the cursor, which the progress line left at the start of the next row.
    const std::string progress = std::string(converter::progress.first_letter) + std::string(converter::progress.rest);
    EXPECT_NE(pane.find(progress + "\n*Break*\n"), std::string::npos) << pane;
    EXPECT_EQ(pane.find("^C"), std::string::npos) << "nothing is echoed";
    EXPECT_FALSE(fs::exists(at("status"))) << "the prompt waits for a key";
    press_key_at_the_prompt("y");
    expect_ended_with("1");
    expect_input_kept_and_whole_lines(lasting_input);
}

TEST_F(KeyboardOnATerminal, CtrlSPausesALetterResumesAndCtrlCWhilePausedResumes) {
    put_long_input(at("big.txt"), lasting_input);
    terminal().run_korvelin("big.txt");
    wait_until_converting();

    terminal().keys("C-s");
    EXPECT_TRUE(stands_still()) << "paused";
    terminal().keys("x");
    EXPECT_TRUE(keeps_growing()) << "a letter resumes";

    terminal().keys("C-s");
    EXPECT_TRUE(stands_still()) << "paused again";
    terminal().keys("C-c");
    EXPECT_TRUE(keeps_growing()) << "Ctrl+C while paused resumes";
    EXPECT_EQ(terminal().pane().find("*Break*"), std::string::npos) << "and does not stop the run";

    terminal().keys("C-c");
    press_key_at_the_prompt("Enter");
    expect_ended_with("1");
    expect_input_kept_and_whole_lines(lasting_input);
    // The letter that ended the pause reached no later read: not the prompt's, not the shell's.
    // The shell's output, not the typed line: the line reads "$((6 * 7))", the output "42".
    terminal().command("echo clean-line-$((6 * 7))");
    ASSERT_TRUE(terminal().shows("clean-line-42\n"));
    EXPECT_EQ(terminal().pane().find("xecho"), std::string::npos) << terminal().pane();
}

TEST_F(KeyboardOnATerminal, CtrlPTwiceWhileTheRunPrintsNothingEchoesNothing) {
    put_long_input(at("big.txt"), lasting_input);
    terminal().run_korvelin("big.txt");
    wait_until_converting();
    // Two presses between the same two statements are one request, as on a PC, so the second
    // comes once a pause shows that the statement hook has taken the first.
    terminal().keys("C-p");
    terminal().keys("C-s");
    ASSERT_TRUE(stands_still());
    terminal().keys("C-p");  // while paused: echo off, and the pause ends
    EXPECT_TRUE(keeps_growing());
    terminal().keys("C-c");
    press_key_at_the_prompt("y");
    expect_ended_with("1");
    EXPECT_EQ(folder.bytes_of("printer").value_or(""), "");
}

// The run is held by a pause from its start (the Ctrl+S waited in the terminal's input), so it
// needs no long input; Ctrl+P then resumes it with echo on, and it runs to its end. The printer
// gets every byte that the screen printed from the next statement on, CR LF for every line end,
// and the screen had shown the rest before the pause.
TEST_F(KeyboardOnATerminal, CtrlPEchoesTheScreenToThePrinterFromTheNextStatementToTheEnd) {
    put_long_input(at("big.txt"), held_input);
    type_ahead_then("C-s", Terminal::korvelin_command("big.txt"));
    ASSERT_TRUE(paused_now()) << terminal().pane();
    const std::vector<std::string> before_the_echo = terminal().rows();
    terminal().keys("C-p");
    ASSERT_NO_FATAL_FAILURE(wait_for_the_end());
    EXPECT_EQ(folder.bytes_of("status"), "0\n");
    EXPECT_EQ(folder.bytes_of("after"), folder.bytes_of("before"));
    EXPECT_TRUE(terminal().cursor_visible());

    const std::string everything = redirected_up_to_progress() + redirected_closing();
    const std::string printed = folder.bytes_of("printer").value_or("");
    ASSERT_TRUE(everything.ends_with(printed) && printed.ends_with(redirected_closing())) << printed;
    // What came before the echo is on the screen's rows, line by line.
    const std::string shown = everything.substr(0, everything.size() - printed.size());
    std::size_t row = 0;
    for (std::size_t at = 0; at < shown.size(); ++row) {
        const std::size_t end = std::min(shown.find("\r\n", at), shown.size());
        ASSERT_LT(row, before_the_echo.size());
        EXPECT_EQ(before_the_echo[row], shown.substr(at, end - at)) << "row " << row + 1;
        at = end + 2;
    }
}

TEST_F(KeyboardOnATerminal, SigtermAtTheKeyPromptEndsTheProcess) {
    put_long_input(at("big.txt"), lasting_input);
    terminal().run_korvelin("big.txt");
    wait_until_converting();
    terminal().keys("C-c");
    ASSERT_TRUE(terminal().shows("Hit any key to return to system"));
    const std::string pid = folder.bytes_of("pid").value_or("");
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(std::system(("kill -TERM " + pid).c_str()), 0);
    expect_ended_with("1");
    expect_input_kept_and_whole_lines(lasting_input);
}

TEST_F(KeyboardOnATerminal, UnderTimeoutTheRunIsInTheBackgroundAndEndsAtItsSignal) {
    put_long_input(at("big.txt"), lasting_input);
    const auto started = Clock::now();
    terminal().command("stty -a > before; timeout 2 " + shell_quote(KORVELIN_BINARY) +
                       " big.txt; echo $? > status; stty -a > after; touch done");
    expect_ended_with("124");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30)) << "never stopped for terminal input";
    expect_input_kept_and_whole_lines(lasting_input);
}

TEST_F(KeyboardOnATerminal, StartedInTheBackgroundItTakesTheKeyboardAtFg) {
    put_long_input(at("big.txt"), lasting_input);
    terminal().command("stty -a > before; sh -c 'echo $$ > pid; exec \"$0\" big.txt' " + shell_quote(KORVELIN_BINARY) + " &");
    wait_until_converting();
    EXPECT_FALSE(terminal().raw()) << "no keyboard in the background";
    terminal().command("fg; echo $? > status; stty -a > after; touch done");
    // Only the foreground has the keyboard: once it does, Ctrl+C is a break.
    ASSERT_TRUE(eventually([&] { return terminal().raw(); }));
    terminal().keys("C-c");
    press_key_at_the_prompt("y");
    expect_ended_with("1");
}

TEST_F(KeyboardOnATerminal, AStopFromElsewhereGivesTheTerminalBackAndFgTakesItAgain) {
    put_long_input(at("big.txt"), lasting_input);
    terminal().command("stty -a > before; sh -c 'echo $$ > pid; exec \"$0\" big.txt' " + shell_quote(KORVELIN_BINARY));
    wait_until_converting();
    const std::string pid = folder.bytes_of("pid").value_or("");
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(std::system(("kill -TSTP " + pid).c_str()), 0);
    ASSERT_TRUE(terminal().shows("Stopped")) << terminal().pane();
    // The pane shows the typed line at once; only "checked" tells that stty has written "during".
    terminal().command("stty -a > during; touch checked");
    ASSERT_TRUE(eventually([&] { return fs::exists(at("checked")); })) << terminal().pane();
    EXPECT_EQ(folder.bytes_of("during"), folder.bytes_of("before")) << "given back while stopped";

    terminal().command("fg; echo $? > status; stty -a > after; touch done");
    EXPECT_TRUE(keeps_growing()) << "continued";
    ASSERT_TRUE(eventually([&] { return terminal().raw(); })) << "taken again";
    terminal().keys("C-c");
    press_key_at_the_prompt("y");
    expect_ended_with("1");
}

TEST_F(KeyboardOnATerminal, ACrashOrAKillingSignalStillGivesTheTerminalBack) {
    for (const char* signal_name : {"SEGV", "ABRT", "QUIT", "USR1"}) {
        SCOPED_TRACE(signal_name);
        for (const char* name : {"status", "after", "before", "TMP", "pid", "done"}) fs::remove(at(name));
        put_long_input(at("big.txt"), lasting_input);
        terminal().run_korvelin("big.txt");
        wait_until_converting();
        const std::string pid = folder.bytes_of("pid").value_or("");
        ASSERT_FALSE(pid.empty());
        ASSERT_EQ(std::system(("kill -" + std::string(signal_name) + " " + pid).c_str()), 0);
        wait_for_the_end();
        EXPECT_NE(folder.bytes_of("status"), "0\n");
        EXPECT_EQ(folder.bytes_of("after"), folder.bytes_of("before"));
        EXPECT_TRUE(terminal().cursor_visible());
        terminal().command("clear");
    }
}

// SIGINT from elsewhere is a break request, which resumes a paused run as Ctrl+C does. SIGTERM
// and SIGHUP end a paused run at once, as a break ends it: the input kept, "TMP" as far as it
// was written, and the terminal given back.
TEST_F(KeyboardOnATerminal, SigtermAndSighupEndAPausedRunAsABreakWhileSigintResumesIt) {
    for (const char* signal_name : {"TERM", "HUP"}) {
        SCOPED_TRACE(signal_name);
        forget_the_last_run();
        put_long_input(at("big.txt"), lasting_input);
        terminal().run_korvelin("big.txt");
        wait_until_converting();
        terminal().keys("C-s");
        ASSERT_TRUE(stands_still()) << "paused";
        send_signal("INT");
        EXPECT_TRUE(keeps_growing()) << "SIGINT resumes";
        terminal().keys("C-s");
        ASSERT_TRUE(stands_still()) << "paused again";
        send_signal(signal_name);
        expect_ended_with("1");
        expect_input_kept_and_whole_lines(lasting_input);
        terminal().command("clear");
    }
}

// A run started with signals ignored (nohup, a shell without job control) leaves them ignored:
// none of them ends or breaks it, and the keys still do.
TEST_F(KeyboardOnATerminal, SignalsIgnoredAtTheStartStayIgnored) {
    put_long_input(at("big.txt"), lasting_input);
    terminal().command("stty -a > before; sh -c 'trap \"\" HUP INT QUIT TERM; echo $$ > pid; exec \"$0\" big.txt' " +
                       shell_quote(KORVELIN_BINARY) + "; echo $? > status; stty -a > after; touch done");
    wait_until_converting();
    for (const char* signal_name : {"HUP", "INT", "QUIT", "TERM"}) {
        send_signal(signal_name);
        EXPECT_TRUE(keeps_growing()) << "SIG" << signal_name << " is ignored";
    }
    EXPECT_EQ(terminal().pane().find("*Break*"), std::string::npos);
    terminal().keys("C-c");
    press_key_at_the_prompt("y");
    expect_ended_with("1");
}

// With standard output a pipe, the program at its other end owns the terminal: the run takes
// no raw mode and draws nothing there, and its texts go down the pipe.
TEST_F(KeyboardOnATerminal, WithStandardOutputAPipeTheTerminalIsLeftToTheReader) {
    put_long_input(at("big.txt"), lasting_input);
    terminal().command("stty -a > before; sh -c 'echo $$ > pid; exec \"$0\" big.txt' " + shell_quote(KORVELIN_BINARY) +
                       " | cat > piped.txt; echo ${PIPESTATUS[0]} > status; stty -a > after; touch done");
    wait_until_converting();
    ASSERT_TRUE(eventually([&] { return folder.bytes_of("piped.txt").value_or("") == redirected_up_to_progress(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(terminal().raw()) << "the terminal's settings are the reader's";
    EXPECT_NE(terminal().pane().find("piped.txt"), std::string::npos) << "nothing cleared: " << terminal().pane();
    // The break request of a user, sent to the run alone so that the reader keeps reading.
    send_signal("INT");
    expect_ended_with("1");
    EXPECT_TRUE(folder.bytes_of("piped.txt").value_or("").starts_with(redirected_up_to_progress() + "*Break*"));
}

// A program that changes the terminal's settings during the run keeps them: the end gives back
// the settings that the run found only while they are still the ones it set.
TEST_F(KeyboardOnATerminal, SettingsThatAnotherProgramChangedDuringTheRunAreKept) {
    put_long_input(at("big.txt"), lasting_input);
    terminal().run_korvelin("big.txt");
    wait_until_converting();
    ASSERT_TRUE(eventually([&] { return terminal().raw(); }));
    ASSERT_EQ(std::system(("stty -F " + terminal().tty() + " sane -echo").c_str()), 0);
    send_signal("TERM");
    wait_for_the_end();
    EXPECT_EQ(folder.bytes_of("status"), "1\n");
    const std::string after = folder.bytes_of("after").value_or("");
    EXPECT_NE(after, folder.bytes_of("before").value_or(""));
    EXPECT_NE(after.find(" -echo "), std::string::npos) << after;
}

// What another program wrote over the screen is painted over at a resize or a continue, before
// the next statement: while the run converts and shows nothing new. After a shrink the display
// is cut to what the terminal shows.
TEST_F(KeyboardOnATerminal, AResizeOrAContinueRepaintsTheScreenAtOnce) {
    put_long_input(at("big.txt"), lasting_input);
    terminal().run_korvelin("big.txt");
    wait_until_converting();
    const std::string progress = std::string(converter::progress.first_letter) + std::string(converter::progress.rest);
    ASSERT_TRUE(terminal().shows(progress));
    const std::vector<std::string> drawn = terminal().rows();
    const auto scribble = [&] {
        const std::string other = "\x1b[0m\x1b[H\x1b[2Jscribbled over";
        const int fd = ::open(terminal().tty().c_str(), O_WRONLY | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
        ::close(fd);
        ASSERT_TRUE(terminal().shows("scribbled over"));
    };
    for (const char* signal_name : {"WINCH", "CONT"}) {
        SCOPED_TRACE(signal_name);
        scribble();
        send_signal(signal_name);
        EXPECT_TRUE(eventually([&] { return terminal().rows() == drawn; })) << terminal().pane();
    }
    scribble();
    terminal().resize(60, 20);
    std::vector<std::string> cut;
    for (std::size_t r = 0; r < 20; ++r) {
        std::string row = drawn[r].substr(0, 60);
        row.erase(row.find_last_not_of(' ') + 1);
        cut.push_back(row);
    }
    EXPECT_TRUE(eventually([&] { return terminal().rows() == cut; })) << terminal().pane();
    EXPECT_TRUE(keeps_growing()) << "the run goes on";
    terminal().keys("C-c");
    press_key_at_the_prompt("y");
    wait_for_the_end();
    EXPECT_EQ(folder.bytes_of("status"), "1\n");
    // The settings as before, but for the size on their first line.
    const auto settings = [&](const char* name) {
        const std::string text = folder.bytes_of(name).value_or("");
        return text.substr(std::min(text.find('\n'), text.size()));
    };
    EXPECT_EQ(settings("after"), settings("before"));
    EXPECT_TRUE(terminal().cursor_visible());
}

// A storm of resizes, each a size of its own, ending at 80 x 25: once it has passed, the picture
// on the terminal is what one more repaint at that size draws (a resize signal that changes no
// size), with nothing left of a picture made for an earlier size. The storm comes once the run
// has drawn, and also as the run starts, before its first picture. The runs are counted, and
// every wrong final screen is shown.
TEST_F(KeyboardOnATerminal, AfterAStormOfResizesTheLastPictureFitsTheLastSize) {
    put_long_input(at("big.txt"), lasting_input);
    const std::string progress = std::string(converter::progress.first_letter) + std::string(converter::progress.rest);
    std::mt19937 sizes(29);
    constexpr int runs = 8;
    int wrong = 0;
    for (int run = 0; run < runs; ++run) {
        const bool at_the_start = run % 2 == 1;
        SCOPED_TRACE(std::string("run ") + std::to_string(run + 1) + (at_the_start ? ", storm at the start" : ", storm once drawn"));
        forget_the_last_run();
        terminal().resize(80, 25);
        terminal().run_korvelin("big.txt");
        std::vector<std::string> drawn;
        if (at_the_start) {
            ASSERT_TRUE(eventually([&] { return !pid().empty(); })) << terminal().pane();
        } else {
            wait_until_converting();
            ASSERT_TRUE(terminal().shows(progress));
            drawn = terminal().rows();
        }
        for (int resize = 0; resize < 60; ++resize) {
            terminal().resize(10 + static_cast<int>(sizes() % 150), 3 + static_cast<int>(sizes() % 60));
        }
        terminal().resize(80, 25);
        if (at_the_start) wait_until_converting();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const std::vector<std::string> last = terminal().rows();
        send_signal("WINCH");
        std::vector<std::string> again;
        // The repaint comes at the next statement; the picture then stays.
        (void)eventually([&] { return (again = terminal().rows()) == last; }, std::chrono::seconds(2));
        const bool right = again == last && (at_the_start || last == drawn);
        if (!right) {
            ++wrong;
            std::string shown;
            for (const std::string& row : last) shown += row + "\n";
            ADD_FAILURE() << "the final screen is not the repainted one:\n"
                          << shown;
        }
        terminal().keys("C-c");
        press_key_at_the_prompt("y");
        wait_for_the_end();
        EXPECT_EQ(folder.bytes_of("status"), "1\n");
    }
    std::cout << "resize storms: " << runs << " runs, " << wrong << " wrong final screens\n";
}

// The run's bytes on the terminal, as the pane received them, between two marks that the shell
// prints around it; the marks' text is computed, so that the typed command line holds neither.
std::string bytes_between_marks(const std::string& recorded) {
    const std::string first = "from-42";
    const std::size_t from = recorded.find(first);
    const std::size_t to = recorded.find("to-42", from);
    if (from == std::string::npos || to == std::string::npos) return "<no marks in " + recorded + ">";
    std::string bytes = recorded.substr(from + first.size(), to - from - first.size());
    // The terminal's output processing turns every line feed into CR LF.
    for (std::size_t at; (at = bytes.find("\r\r\n")) != std::string::npos;) bytes.replace(at, 3, "\r\n");
    return bytes;
}

// A terminal that cannot place the cursor (TERM unset, empty or dumb) gets the texts as the
// screen prints them, with CR LF, and no escape sequence; the clear writes nothing. NO_COLOR
// keeps the cursor addressing and drops the colours.
TEST_F(KeyboardOnATerminal, ATerminalThatCannotPlaceTheCursorGetsPlainTextAndNoColorGetsNoColours) {
    struct Case {
        const char* environment;
        bool places_cursor;
    };
    for (const Case c : {Case{"TERM=dumb", false}, Case{"-u TERM", false}, Case{"TERM=", false}, Case{"NO_COLOR=1", true}}) {
        SCOPED_TRACE(c.environment);
        std::string bytes;
        ASSERT_NO_FATAL_FAILURE(convert_recorded("", c.environment, bytes));
        if (!c.places_cursor) {
            EXPECT_EQ(bytes, redirected_up_to_progress() + redirected_closing());
            continue;
        }
        // Every SGR sequence sets only plain, bold or blinking text.
        EXPECT_NE(bytes.find("\x1b["), std::string::npos) << "the cursor is still placed";
        for (std::size_t at = 0; (at = bytes.find("\x1b[", at)) != std::string::npos; at += 2) {
            std::size_t end = at + 2;
            while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';' || bytes[end] == '?')) ++end;
            if (end >= bytes.size() || bytes[end] != 'm') continue;
            std::string parameters = bytes.substr(at + 2, end - at - 2) + ";";
            for (std::size_t p = 0, q; (q = parameters.find(';', p)) != std::string::npos; p = q + 1) {
                const std::string number = parameters.substr(p, q - p);
                EXPECT_TRUE(number.empty() || number == "0" || number == "1" || number == "5") << "SGR " << number;
            }
        }
    }
}

// The PC's own colours wherever the terminal offers them: the two tones of the texts are bright
// white and light grey (170) on black, sent in 24 bits where COLORTERM says so, as the nearest
// entries of the 256-colour palette where TERM names it, and otherwise as ANSI white and bright
// white, which many terminals draw barely apart. tmux keeps each cell's colour as it was sent.
TEST_F(KeyboardOnATerminal, ColoursAreThePcsOwnInTheDepthThatTheTerminalOffers) {
    struct Case {
        const char* environment;
        const char* first_letters;  // the SGR sequence of the bright first letters
        const char* rest;           // and of the rest, in light grey
        const char* never;          // a colour form that this terminal must not get
    };
    const Case cases[] = {
        {"TERM=xterm-256color COLORTERM=truecolor", "\x1b[0;38;2;255;255;255;48;2;0;0;0m", "\x1b[0;38;2;170;170;170;48;2;0;0;0m",
         "38;5;"},
        {"TERM=xterm COLORTERM=24bit", "\x1b[0;38;2;255;255;255;48;2;0;0;0m", "\x1b[0;38;2;170;170;170;48;2;0;0;0m", "38;5;"},
        {"-u COLORTERM TERM=xterm-256color", "\x1b[0;38;5;231;48;5;16m", "\x1b[0;38;5;248;48;5;16m", "38;2;"},
        {"-u COLORTERM TERM=xterm", "\x1b[0;97;40m", "\x1b[0;37;40m", "38;"},
        {"TERM=xterm-256color COLORTERM=truecolor NO_COLOR=1", "\x1b[0;1m", "\x1b[0m", "38;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        std::string bytes;
        ASSERT_NO_FATAL_FAILURE(convert_recorded("clear; ", c.environment, bytes));
        EXPECT_NE(bytes.find(c.first_letters), std::string::npos) << bytes;
        EXPECT_NE(bytes.find(c.rest), std::string::npos) << bytes;
        EXPECT_EQ(bytes.find(c.never), std::string::npos) << bytes;
    }
    // What the pane holds of the last 24-bit run: tmux drew its cells in those very colours.
    forget_the_last_run();
    folder.put("notes.txt", "Hello, World\r\n");
    terminal().command("clear; env TERM=xterm-256color COLORTERM=truecolor " + shell_quote(KORVELIN_BINARY) +
                       " notes.txt; echo $? > status; touch done");
    wait_for_the_end();
    const std::string cells = terminal().pane_with_colours();
    EXPECT_NE(cells.find("38;2;170;170;170"), std::string::npos) << cells;
    EXPECT_NE(cells.find("38;2;255;255;255"), std::string::npos) << cells;
}

// Keys typed during a run that nothing read are handed back to the terminal's input at its end,
// so the shell reads them next: here a command typed ahead before the run started.
TEST_F(KeyboardOnATerminal, KeysTypedDuringTheRunReachTheShellAfterIt) {
    if (folder.bytes_of("/proc/sys/dev/tty/legacy_tiocsti").value_or("1") == "0\n") {
        GTEST_SKIP() << "this kernel hands no keys back (dev.tty.legacy_tiocsti is 0)";
    }
    put_long_input(at("big.txt"), held_input);
    type_ahead_then("'echo handed-$((6 * 7))' Enter", Terminal::korvelin_command("big.txt"));
    wait_for_the_end();
    EXPECT_EQ(folder.bytes_of("status"), "0\n");
    EXPECT_TRUE(terminal().shows("handed-42\n")) << terminal().pane();
}

// A Ctrl+\ or a Ctrl+Z is an ordinary key of the run; left in the type-ahead, it is never handed
// back to the terminal, which would make it a signal to the script that started the run: the
// script goes on with its next command. So are the end-of-file and literal-next characters
// (Ctrl+D at the shell's prompt would end the shell); an ordinary letter is handed back. The run
// is stopped (SIGSTOP, which it cannot see) while the keys are typed, so that they wait for it in
// raw mode and reach the type-ahead, however fast the build converts.
TEST_F(KeyboardOnATerminal, KeysThatTheTerminalWouldActOnNeverReachTheCallerOfTheRun) {
    const bool hands_back = folder.bytes_of("/proc/sys/dev/tty/legacy_tiocsti").value_or("1") != "0\n";
    folder.put("korvelin.sh", "#!/bin/sh\necho $$ > pid\nexec " + shell_quote(KORVELIN_BINARY) + " big.txt\n");
    ASSERT_EQ(::chmod(at("korvelin.sh").c_str(), 0755), 0);
    folder.put("recipe.mk", "all:\n\t./korvelin.sh; echo next-$$((6 * 7))\n");
    struct Caller {
        const char* name;
        const char* command;
    };
    const Caller callers[] = {
        {"sh -c", "sh -c './korvelin.sh; echo next-$((6 * 7))'"},
        {"make", "make -s -f recipe.mk"},
        {"python subprocess", "python3 -c 'import subprocess; subprocess.run([\"./korvelin.sh\"]); print(\"next-%d\" % 42)'"},
    };
    for (const Caller& caller : callers) {
        SCOPED_TRACE(caller.name);
        bool typed = false;
        // An input that lasts longer each time the run ended before it could be stopped.
        for (std::uint64_t size = 256ull * 1024 * 1024; !typed && size <= 4 * gigabyte; size *= 4) {
            forget_the_last_run();
            fs::remove(at("big.txt"));
            put_long_input(at("big.txt"), size - 1);
            terminal().command("clear; " + std::string(caller.command) + "; echo $? > status; touch done");
            ASSERT_TRUE(eventually([&] { return !pid().empty() && terminal().raw(); })) << terminal().pane();
            if (std::system(("kill -STOP " + pid() + " 2>/dev/null").c_str()) != 0) {
                wait_for_the_end();
                continue;
            }
            terminal().keys("'C-\\' C-z C-d C-v q");
            // The keys wait in the terminal's input until the run reads them.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_EQ(std::system(("kill -CONT " + pid()).c_str()), 0);
            typed = true;
        }
        ASSERT_TRUE(typed);
        ASSERT_TRUE(eventually([&] { return fs::exists(at("done")); }, std::chrono::seconds(120))) << terminal().pane();
        EXPECT_EQ(folder.bytes_of("status"), "0\n") << terminal().pane();
        EXPECT_TRUE(terminal().shows("next-42\n")) << terminal().pane();
        EXPECT_FALSE(fs::exists(at("TMP"))) << "the conversion is done";
        std::string converted = line;
        converter::substitute_letters(std::span(reinterpret_cast<std::uint8_t*>(converted.data()), converted.size() - 2));
        EXPECT_EQ(first_bytes(at("big.txt"), line.size()), converted);
        if (hands_back) {
            // The shell is still there, with the letter on its command line.
            EXPECT_TRUE(terminal().shows("ready> q")) << terminal().pane();
            terminal().keys("BSpace");
        }
    }
}

}  // namespace
}  // namespace korvelin::testing
