// Keys pressed at chosen statements of a whole conversion run on the simulated machine: the
// break, the pause and printer echo, in the main sequence, in the conversion loop and in the trap code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "converter/conversion_run.h"
#include "converter/messages.h"
#include "converter/substitution.h"
#include "platform/simulated/simulated_dos.h"
#include "services/files/channels.h"
#include "services/frame/keyboard_requests.h"
#include "services/frame/statement_hook.h"
#include "support/redirected_messages.h"
#include "support/run_harness.h"

namespace korvelin::frame {
namespace {

using platform::DosCall;
using platform::KeyCombination;
using platform::SimulatedDos;
using testing::Ending;
using testing::run_to_end;

const std::string line = "Sphinx of black quartz, judge my vow.\r\n";

std::string converted_line() {
    std::string text = line.substr(0, line.size() - 2);
    converter::substitute_letters(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    return text + "\r\n";
}

// What the screen prints from the closing message on: every byte, CR LF for each line end.
std::string closing_message() { return testing::redirected_closing(); }

// A long enough input: every 512-byte read holds a dozen lines.
std::string input(int lines = 200) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += line;
    return text;
}

class KeysInARun : public ::testing::Test {
protected:
    KeysInARun() {
        files::forget_channels();
        dos.make_directory(R"(C:\WORK)");
        dos.set_current_directory(R"(C:\WORK)");
    }
    ~KeysInARun() override { files::forget_channels(); }

    Ending convert(const std::string& name = "NOTES.TXT") {
        dos.set_command_tail(" " + name);
        return run_to_end(dos, converter::conversion_run);
    }
    // The calls of one function, in the order made, as positions in the log.
    std::vector<std::size_t> positions(DosCall call) const {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < dos.log().size(); ++i) {
            if (dos.log()[i].call == call) found.push_back(i);
        }
        return found;
    }

    SimulatedDos dos;
};

TEST_F(KeysInARun, CtrlBreakInTheConversionLoopKeepsTheInputAndWholeLinesInTmp) {
    dos.add_file(R"(C:\WORK\NOTES.TXT)", input());
    // At the third read the loop is reading a line; the next statement substitutes in it.
    dos.press_at(DosCall::read, 3, KeyCombination::ctrl_break);
    const Ending ending = convert();
    EXPECT_EQ(ending.exit_code, 1);
    EXPECT_NE(ending.output.find("*Break*\r\nHit any key to return to system\r\n"), std::string::npos) << ending.output;
    EXPECT_EQ(dos.file_bytes(R"(C:\WORK\NOTES.TXT)"), input()) << "the input is unchanged";
    const std::string tmp = dos.file_bytes(R"(C:\WORK\TMP)").value_or("");
    ASSERT_GT(tmp.size(), 0u);
    EXPECT_LT(tmp.size(), input().size());
    EXPECT_EQ(tmp.size() % line.size(), 0u) << "whole lines";
    for (std::size_t at = 0; at < tmp.size(); at += line.size()) EXPECT_EQ(tmp.substr(at, line.size()), converted_line());
    // The type-ahead is emptied at the break, then by the key prompt, which waits.
    EXPECT_EQ(dos.keyboard_flushes(), (std::vector{platform::KeyboardWait::none, platform::KeyboardWait::read_key_without_echo}));
}

TEST_F(KeysInARun, CtrlBreakInTheMainSequenceAndInTheTrapCode) {
    struct Case {
        const char* what;
        bool input_exists;
        DosCall call;
        std::size_t nth;
        const char* last_output;      // what the output shows last, before the screen is restored
        std::string_view later_line;  // a line that the run would have printed next
    };
    const Case cases[] = {
        // Pressed while the banner's first letter is shown: the run stops before the second line.
        {"banner", true, DosCall::show_display, 2, "*Break*\r\nHit any key to return to system\r\n", converter::banner_2.rest},
        // Pressed while "TMP" is created: the progress line is never printed.
        {"create", true, DosCall::create, 1, "*Break*\r\nHit any key to return to system\r\n", converter::progress.rest},
        // Pressed while the open that fails: the trap code's first statement takes it.
        {"trap code", false, DosCall::open, 1, "*Break*\r\nHit any key to return to system\r\n", converter::usage_1.rest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedDos fresh;
        fresh.make_directory(R"(C:\WORK)");
        fresh.set_current_directory(R"(C:\WORK)");
        if (c.input_exists) fresh.add_file(R"(C:\WORK\NOTES.TXT)", input());
        fresh.set_command_tail(" NOTES.TXT");
        fresh.press_at(c.call, c.nth, KeyCombination::ctrl_break);
        files::forget_channels();
        const Ending ending = run_to_end(fresh, converter::conversion_run);
        EXPECT_EQ(ending.exit_code, 1);
        EXPECT_NE(ending.output.find(c.last_output), std::string::npos) << ending.output;
        if (c.input_exists) {
            EXPECT_EQ(fresh.file_bytes(R"(C:\WORK\NOTES.TXT)"), input());
        }
        // The run stopped where it was: no later line was printed.
        EXPECT_EQ(ending.output.find(converter::progress.rest), std::string::npos);
        EXPECT_EQ(ending.output.find(c.later_line), std::string::npos);
    }
}

TEST_F(KeysInARun, PrinterEchoSendsTheScreenBytesAndClosesAfterTheChannels) {
    dos.add_file(R"(C:\WORK\NOTES.TXT)", input());
    dos.press_at(DosCall::read, 1, KeyCombination::ctrl_print_screen);
    const Ending ending = convert();
    EXPECT_EQ(ending.exit_code, 0);
    EXPECT_EQ(dos.printer_bytes(), closing_message());
    EXPECT_EQ(dos.printer_closes(), 1u);
    const auto closes = positions(DosCall::close);
    const auto printer_closes = positions(DosCall::close_printer);
    ASSERT_EQ(printer_closes.size(), 1u);
    ASSERT_FALSE(closes.empty());
    EXPECT_GT(printer_closes.front(), closes.back()) << "after the other channels";
    EXPECT_EQ(dos.keys_waiting(), 0u) << "Ctrl+PrtSc never reaches the type-ahead";
}

TEST_F(KeysInARun, PrinterEchoOnAndOffAgainPrintsWhatCameBetween) {
    dos.add_file(R"(C:\WORK\NOTES.TXT)", input());
    // On before the progress line, off once the conversion has begun.
    dos.press_at(DosCall::create, 1, KeyCombination::ctrl_print_screen);
    dos.press_at(DosCall::read, 2, KeyCombination::ctrl_print_screen);
    const Ending ending = convert();
    EXPECT_EQ(ending.exit_code, 0);
    EXPECT_EQ(dos.printer_bytes(), "\r\n" + testing::redirected_line(converter::progress));
    EXPECT_EQ(dos.printer_closes(), 1u);
}

TEST_F(KeysInARun, APrinterThatIsNotReadyIsADeviceTimeout) {
    dos.add_file(R"(C:\WORK\NOTES.TXT)", input());
    dos.set_printer_not_ready();
    dos.press_at(DosCall::read, 1, KeyCombination::ctrl_print_screen);
    const Ending ending = convert();
    // The closing message's first line end fails, the trap takes run error 24, and its own
    // usage text meets the printer again: the untrapped report.
    EXPECT_NE(ending.output.find("\r\nDevice timeout in line No line number in module KORVELIN at address "), std::string::npos)
        << ending.output;
    EXPECT_NE(ending.output.find("Hit any key to return to system\r\n"), std::string::npos) << ending.output;
    EXPECT_EQ(dos.printer_bytes(), "");
}

// The keyboard's own thread, pressing keys during a pause once the run is paused.
class Keyboard {
public:
    explicit Keyboard(SimulatedDos& dos) : dos_(dos) {}
    ~Keyboard() {
        if (thread_.joinable()) thread_.join();
    }
    template <class Presses>
    void once_paused(Presses presses) {
        thread_ = std::thread([this, presses] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!run_paused() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            presses(dos_);
        });
    }

private:
    SimulatedDos& dos_;
    std::thread thread_;
};

TEST_F(KeysInARun, APauseHoldsTheRunUntilALetterWhichIsSwallowed) {
    dos.add_file(R"(C:\WORK\NOTES.TXT)", input());
    dos.press_at(DosCall::read, 2, KeyCombination::ctrl_num_lock);
    std::atomic<bool> still_paused_after_lock_key{false};
    Keyboard keyboard(dos);
    keyboard.once_paused([&](SimulatedDos& d) {
        // A lock key makes no request while paused: the pause goes on.
        d.press(KeyCombination::ctrl_num_lock);
        still_paused_after_lock_key = run_paused() && event_pending.load() == 0;
        d.press(KeyCombination::ordinary, 'x');
    });
    const Ending ending = convert();
    EXPECT_TRUE(still_paused_after_lock_key);
    EXPECT_EQ(ending.exit_code, 0);
    EXPECT_EQ(dos.file_bytes(R"(C:\WORK\NOTES.TXT)").value_or("").size(), input().size()) << "converted in full";
    EXPECT_EQ(dos.keys_waiting(), 0u) << "the letter that resumed was swallowed";
}

TEST_F(KeysInARun, CtrlBreakWhilePausedResumesAndASecondOneStops) {
    dos.add_file(R"(C:\WORK\NOTES.TXT)", input());
    dos.press_at(DosCall::read, 2, KeyCombination::ctrl_num_lock);
    dos.press_at(DosCall::read, 4, KeyCombination::ctrl_break);
    Keyboard keyboard(dos);
    keyboard.once_paused([](SimulatedDos& d) { d.press(KeyCombination::ctrl_break); });
    const Ending ending = convert();
    EXPECT_EQ(ending.exit_code, 1);
    // The first Ctrl+Break only ended the pause: lines of reads 2 and 3 reached "TMP".
    const std::string tmp = dos.file_bytes(R"(C:\WORK\TMP)").value_or("");
    EXPECT_GE(tmp.size(), 2u * 512 - line.size());
    EXPECT_NE(ending.output.find("*Break*\r\nHit any key to return to system\r\n"), std::string::npos) << ending.output;
}

TEST_F(KeysInARun, CtrlPrtScWhilePausedEndsThePauseAndTogglesEcho) {
    dos.add_file(R"(C:\WORK\NOTES.TXT)", input());
    dos.press_at(DosCall::read, 2, KeyCombination::ctrl_num_lock);
    Keyboard keyboard(dos);
    keyboard.once_paused([](SimulatedDos& d) { d.press(KeyCombination::ctrl_print_screen); });
    const Ending ending = convert();
    EXPECT_EQ(ending.exit_code, 0);
    EXPECT_EQ(dos.printer_bytes(), closing_message());
}

// Requests arrive from another thread while the converter's statements run: each one is taken,
// none is lost between the hook's look at the event byte and its clearing.
TEST(StatementHookConcurrency, NoRequestIsLostBetweenTheTestAndTheClear) {
    constexpr int presses = 2000;
    SimulatedDos dos;
    std::atomic<int> toggles{0};
    std::atomic<bool> keyboard_done{false};
    std::atomic<bool> timed_out{false};
    std::atomic<bool> converter_started{false};
    static std::atomic<int>* toggle_count = nullptr;
    static std::atomic<bool>* done = nullptr;
    static std::atomic<bool>* started = nullptr;
    toggle_count = &toggles;
    done = &keyboard_done;
    started = &converter_started;
    std::thread keyboard([&] {
        // Start-up clears every request: the keys come once the converter runs.
        while (!converter_started.load()) std::this_thread::yield();
        for (int i = 0; i < presses && !timed_out; ++i) {
            request_printer_echo_toggle();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Taken once the hook has seen its toggle.
            while (toggles.load() <= i) {
                if (std::chrono::steady_clock::now() > deadline) {
                    timed_out = true;
                    break;
                }
                std::this_thread::yield();
            }
        }
        keyboard_done = true;
    });
    const auto ending = testing::run_with_trap(dos, [] {
        bool echo = printer_echo();
        started->store(true);
        while (!done->load()) {
            statement_hook();
            if (printer_echo() != echo) {
                echo = !echo;
                ++*toggle_count;
            }
        }
    });
    keyboard.join();
    EXPECT_FALSE(timed_out) << "a request was lost after " << toggles.load();
    EXPECT_EQ(toggles.load(), presses);
    EXPECT_EQ(ending.exit_code, 0);
}

}  // namespace
}  // namespace korvelin::frame
