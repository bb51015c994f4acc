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
#include <optional>
#include <string>
#include <thread>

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
constexpr std::uint64_t finishing_input = gigabyte;        // seconds, then the run ends by itself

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
        started_ = std::system((tmux_ + "new-session -d -x 80 -y 25 " + shell_quote(shell)).c_str()) == 0;
        started_ = started_ && eventually([&] { return pane().find("ready>") != std::string::npos; }, std::chrono::seconds(20));
    }
    ~Terminal() { (void)std::system((tmux_ + "kill-server 2>/dev/null").c_str()); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    [[nodiscard]] bool started() const { return started_; }
    // A command line for the shell, typed and entered.
    void command(const std::string& text) {
        (void)std::system((tmux_ + "send-keys -l " + shell_quote(text)).c_str());
        keys("Enter");
    }
    // Keys by tmux's names: C-c, C-s, Enter, ...; or one literal letter.
    void keys(const std::string& names) { (void)std::system((tmux_ + "send-keys " + names).c_str()); }
    [[nodiscard]] std::string pane() { return output_of(tmux_ + "capture-pane -p"); }
    // Whether the pane's terminal is in raw mode now, as a run that has the keyboard sets it.
    [[nodiscard]] bool raw() {
        const std::string tty = output_of(tmux_ + "display -p '#{pane_tty}'");
        const std::string modes = output_of("stty -F " + tty.substr(0, tty.find('\n')) + " -a 2>/dev/null");
        return modes.find("-icanon") != std::string::npos && modes.find("-isig") != std::string::npos;
    }
    [[nodiscard]] bool cursor_visible() { return output_of(tmux_ + "display -p '#{cursor_flag}'") == "1\n"; }
    [[nodiscard]] bool shows(const std::string& text) {
        return eventually([&] { return pane().find(text) != std::string::npos; });
    }

    // The binary with its argument in the foreground, its process number in "pid"; its exit
    // status goes to "status" and the terminal's settings before and after it to "before" and "after".
    void run_korvelin(const std::string& argument) {
        command("stty -a > before; sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' " + shell_quote(KORVELIN_BINARY) + " " +
                shell_quote(argument) + "; echo $? > status; stty -a > after; touch done");
    }

private:
    fs::path folder_;
    std::string socket_;
    std::string tmux_;
    bool started_ = false;
};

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
    void wait_for_the_end() {
        ASSERT_TRUE(eventually([&] { return fs::exists(at("done")); }, std::chrono::seconds(180))) << terminal().pane();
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

// What the screen prints from the closing message on, as the printer receives it: every byte,
// CR LF for every line end.
std::string closing_message_bytes() { return redirected_closing(); }

TEST_F(KeyboardOnATerminal, CtrlPEchoesTheScreenToThePrinterUntilTheNextCtrlP) {
    put_long_input(at("big.txt"), finishing_input);
    terminal().run_korvelin("big.txt");
    wait_until_converting();
    // Echo on and off again while the conversion prints nothing: the printer gets nothing.
    // Two presses between the same two statements are one request, as on a PC, so the second
    // comes once a pause shows that the statement hook has taken the first.
    terminal().keys("C-p");
    terminal().keys("C-s");
    ASSERT_TRUE(stands_still());
    terminal().keys("C-p");  // while paused: echo off, and the pause ends
    ASSERT_NO_FATAL_FAILURE(wait_for_the_end());
    EXPECT_EQ(folder.bytes_of("status"), "0\n");
    EXPECT_EQ(folder.bytes_of("printer").value_or(""), "");
    EXPECT_EQ(folder.bytes_of("after"), folder.bytes_of("before"));

    // Echo on until the end: the closing message, exactly as the screen printed it.
    for (const char* name : {"status", "after", "before", "TMP", "done", "printer"}) fs::remove(at(name));
    put_long_input(at("big.txt"), finishing_input);
    terminal().run_korvelin("big.txt");
    wait_until_converting();
    terminal().keys("C-p");
    ASSERT_NO_FATAL_FAILURE(wait_for_the_end());
    EXPECT_EQ(folder.bytes_of("status"), "0\n");
    EXPECT_EQ(folder.bytes_of("printer"), closing_message_bytes());
    EXPECT_EQ(folder.bytes_of("after"), folder.bytes_of("before"));
    EXPECT_TRUE(terminal().cursor_visible());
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

}  // namespace
}  // namespace korvelin::testing
