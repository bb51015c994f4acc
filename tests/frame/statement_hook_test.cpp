// The statement hook's slow path: printer echo, pause and break requests, in their order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/current.h"
#include "services/frame/keyboard_requests.h"
#include "services/frame/statement_hook.h"
#include "support/run_harness.h"

namespace korvelin::frame {
namespace {

using korvelin::testing::run_with_trap;
using platform::SimulatedDos;

// Calls statement_hook by hand inside simulated runs, with the request functions in the keyboard's
// place. A request only leaves something pending; it takes effect inside statement_hook, and the
// tests then look at the state, the output or the exit code. Two calls_so_far counts around a hook
// show whether it made a system call; the cast relies on the run's platform being a SimulatedDos.
std::size_t calls_so_far() { return static_cast<SimulatedDos&>(platform::dos()).log().size(); }

TEST(StatementHook, WithNothingPendingMakesNoSystemCall) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        const std::size_t before = calls_so_far();
        // Many passes, so that a call made only now and then would show too.
        for (int i = 0; i < 1000; ++i) statement_hook();
        EXPECT_EQ(calls_so_far(), before);
    });
    EXPECT_EQ(ending.exit_code, 0);
}

TEST(StatementHook, PrinterEchoTogglesAtTheNextStatement) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        EXPECT_FALSE(printer_echo());
        request_printer_echo_toggle();
        EXPECT_FALSE(printer_echo()) << "only the statement hook changes it";
        const std::size_t before = calls_so_far();
        statement_hook();
        EXPECT_TRUE(printer_echo());
        EXPECT_EQ(calls_so_far(), before);
        // The first request was used up by the hook above, so this one turns the echo off again.
        request_printer_echo_toggle();
        statement_hook();
        EXPECT_FALSE(printer_echo());
    });
    EXPECT_EQ(ending.output, "");
}

std::atomic<bool> resumed{false};

TEST(StatementHook, APauseHoldsTheStatementUntilItIsToggledAgain) {
    SimulatedDos dos;
    resumed = false;
    const auto ending = run_with_trap(dos, [] {
        // Requested before the thread starts, so the hook finds the pause pending and the later
        // toggle ends it.
        request_pause_toggle();
        std::thread keyboard([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Set before the toggle: the other way round, the hook could return and the flag still
            // read false.
            resumed = true;
            request_pause_toggle();
        });
        statement_hook();
        // Read before the join, after which the flag is true even if the hook never waited.
        const bool came_back_after_resume = resumed;
        keyboard.join();
        EXPECT_TRUE(came_back_after_resume);
        EXPECT_FALSE(run_paused());
    });
    EXPECT_EQ(ending.exit_code, 0);
    EXPECT_EQ(ending.output, "");
}

TEST(StatementHook, ABreakWhilePausedStopsTheRunAndEndsThePause) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        request_pause_toggle();
        std::thread keyboard([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            request_break();
        });
        // The break leaves statement_hook without returning, so a join after it would not be
        // reached, and destroying a joinable thread terminates the process.
        keyboard.detach();
        statement_hook();
        ADD_FAILURE() << "the break did not stop the run";
    });
    EXPECT_FALSE(run_paused());
    EXPECT_EQ(ending.output, "*Break*\r\nHit any key to return to system\r\n");
    EXPECT_EQ(ending.exit_code, 1);
}

TEST(StatementHook, TakesPrinterEchoBeforeABreak) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        // The break is requested first, yet the echo is taken first: the hook sets the order, not
        // the arrival.
        request_break();
        request_printer_echo_toggle();
        statement_hook();
    });
    EXPECT_TRUE(printer_echo()) << "the echo request was taken on the way to the break";
    EXPECT_EQ(ending.output, "*Break*\r\nHit any key to return to system\r\n");
}

TEST(StatementHook, RequestsLeftFromAnEarlierRunAreGone) {
    {
        SimulatedDos dos;
        // No hook follows in this run, so the break is still pending when it ends.
        run_with_trap(dos, [] { request_break(); });
    }
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] { statement_hook(); });
    EXPECT_EQ(ending.output, "");
    EXPECT_EQ(ending.exit_code, 0);
}

}  // namespace
}  // namespace korvelin::frame
