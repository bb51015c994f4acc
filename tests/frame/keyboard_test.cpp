// The keyboard handling: the hook that the run takes over, and what each key combination asks for.
#include <gtest/gtest.h>

#include "platform/current.h"
#include "services/frame/keyboard_requests.h"
#include "services/frame/platform_state.h"
#include "services/frame/statement_hook.h"
#include "support/run_harness.h"

namespace korvelin::frame {
namespace {

using korvelin::testing::Ending;
using korvelin::testing::run_to_end;
using platform::KeyCombination;
using platform::SimulatedDos;

SimulatedDos& simulated() { return static_cast<SimulatedDos&>(platform::dos()); }

bool hook_was_ours = false;
bool taken_while_running = false;

// Presses Ctrl+Break between two statements: the hook takes it, the next statement never runs.
void converter_pressing_ctrl_break() {
    hook_was_ours = platform::dos().keyboard_hook() == &keyboard_handling;
    taken_while_running = simulated().press(KeyCombination::ctrl_break);
    statement_hook();
    ADD_FAILURE() << "the break did not stop the run";
}

TEST(KeyboardHandling, IsTheHookForTheRunAndIsGivenBackAtItsEnd) {
    SimulatedDos dos;
    dos.redirect(platform::standard_output, "C:\\OUT.TXT");
    const Ending ending = run_to_end(dos, converter_pressing_ctrl_break);
    EXPECT_TRUE(hook_was_ours);
    EXPECT_TRUE(taken_while_running);
    EXPECT_EQ(ending.output, "*Break*");
    EXPECT_EQ(ending.exit_code, 1);
    EXPECT_EQ(dos.keyboard_hook(), nullptr) << "given back";
}

// What each key asks for, running and paused; the requests take effect at the next statement.
TEST(KeyboardHandling, EachCombinationMakesItsRequest) {
    struct Case {
        KeyCombination key;
        bool paused;
        bool taken;
        bool ends_paused;  // paused once the statement hook has taken the request
        bool echo_toggled;
    };
    const Case cases[] = {
        {KeyCombination::ctrl_num_lock, false, true, true, false},
        {KeyCombination::ctrl_print_screen, false, false, false, true},
        {KeyCombination::ordinary, false, false, false, false},
        {KeyCombination::ctrl_break, true, true, false, false},    // resumes, does not stop
        {KeyCombination::ordinary, true, true, false, false},      // ends the pause, swallowed
        {KeyCombination::ctrl_num_lock, true, true, true, false},  // a lock key does not end it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key) * 2 + c.paused);
        detail::reset_keyboard_requests();
        paused = c.paused;
        const bool echo_before = printer_echo();
        EXPECT_EQ(keyboard_handling(c.key), c.taken);
        if (c.ends_paused) {
            // The statement hook would wait in the pause: only a pause that begins is pending.
            EXPECT_EQ(event_pending.load() != 0, !c.paused);
        } else {
            take_keyboard_requests();
            EXPECT_FALSE(paused.load());
        }
        EXPECT_EQ(printer_echo() != echo_before, c.echo_toggled);
    }
    detail::reset_keyboard_requests();
}

}  // namespace
}  // namespace korvelin::frame
