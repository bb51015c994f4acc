#include "services/frame/wind_up.h"

#include <cstdint>
#include <cstdlib>

#include "platform/current.h"
#include "services/frame/action_lists.h"
#include "services/frame/parting_line.h"
#include "services/frame/platform_state.h"
#include "services/frame/run_state.h"

namespace korvelin::frame::detail {

namespace {

using platform::dos;

// A closing action that has failed this often is not run again. Closing every channel fails
// at most once for each of the 255 channels (a channel whose close failed once is skipped), so
// only an action that would fail without end ever comes to this.
constexpr std::uint16_t action_failure_limit = 256;

// The exit statuses: converted, ended without converting it.
constexpr std::uint8_t converted = 0;
constexpr std::uint8_t not_converted = 1;

// Each part only when start-up got as far as taking it.
void give_back_what_start_up_took() {
    if (platform_state.keyboard_hook_taken) {
        dos().set_keyboard_hook(platform_state.previous_keyboard_hook);
        platform_state.keyboard_hook_taken = false;
    }
    if (platform_state.break_checking_saved) {
        dos().set_break_checking(platform_state.previous_break_checking);
        platform_state.break_checking_saved = false;
    }
    if (platform_state.critical_error_handler_taken) {
        dos().set_critical_error_handler(platform_state.previous_critical_error_handler);
        platform_state.critical_error_handler_taken = false;
    }
}

}  // namespace

void wind_up_and_exit() {
    run.in_trap = true;
    run.ending = true;
    // The services' closing actions only after their start-of-run actions: before that they
    // hold nothing to close or restore.
    if (platform_state.start_of_run_actions_ran) {
        const std::size_t count = closing_action_count();
        for (std::size_t i = 0; i < count; ++i) {
            if (i < run.ending_action_failures.size() && run.ending_action_failures[i] >= action_failure_limit) continue;
            run.ending_action = i;
            run_closing_action(i);
        }
        run.ending_action.reset();
    }
    give_back_what_start_up_took();
    const bool done = run.file_converted || (run.converting && run.failure == Failure::none);
    if (!done) {
        // The failure that ended the run: the one raised last, or the one the trap took.
        const Failure failure = run.failure != Failure::none ? run.failure : run.trapped_failure;
        dos().set_parting_line(parting_line(failure, run.failure_subject, run.failure_reason));
    }
    dos().end_program(done ? converted : not_converted);
    std::abort();  // program end does not return
}

}  // namespace korvelin::frame::detail
