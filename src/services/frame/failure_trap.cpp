#include "services/frame/failure_trap.h"

#include <cstdint>
#include <cstdlib>

#include "platform/current.h"
#include "services/frame/action_lists.h"
#include "services/frame/actions.h"
#include "services/frame/console.h"
#include "services/frame/message_table.h"
#include "services/frame/platform_state.h"
#include "services/frame/redirection.h"
#include "services/frame/run_state.h"

namespace korvelin::frame {

namespace {

using detail::platform_state;
using detail::run;
using platform::dos;

// An end-of-run action that has failed this often is not run again. Closing every channel fails
// at most once for each of the 255 channels (a channel whose close failed once is skipped), so
// only an action that would fail without end ever comes to this.
constexpr std::uint16_t action_failure_limit = 256;

// The exit statuses: converted, ended without converting it.
constexpr std::uint8_t converted = 0;
constexpr std::uint8_t not_converted = 1;

// 200 times 1,000 empty loop passes; the stores to a volatile keep the optimiser from dropping them.
volatile std::uint32_t pause_pass = 0;

void busy_pause() {
    for (std::uint32_t outer = 0; outer < 200; ++outer) {
        for (std::uint32_t inner = 0; inner < 1000; ++inner) pause_pass = inner;
    }
}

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

void install_failure_trap(TrapCode trap, const Site& site) {
    const ServiceCall call(site);
    run.trap = trap;
    if (trap != nullptr || !run.in_trap || run.ending || run.trapped_failure == Failure::none) return;
    // Removed while the trap code runs: the trapped failure again, where it was raised, untrapped.
    run.failure = run.trapped_failure;
    run.position = run.trapped_position;
    run.failure_site = run.trapped_site;
    detail::run_raise_actions();
    run.goes_to_trap = false;
    throw RunError{run.trapped_failure};
}

void end_the_run(const Site& site) {
    const ServiceCall call(site);
    run.converting = !run.in_trap;
    run.failure = Failure::none;
    run.ending_site = site;
    detail::the_end_of_the_run();
}

void note_file_converted() noexcept { run.file_converted = true; }

// The converter never reaches it; should it, the run ends as end_the_run ends it.
void converter_end(const Site& site) { end_the_run(site); }

void key_prompt() {
    if (run.failure == Failure::none || is_fatal(run.failure)) return;
    if (!platform_state.redirection_known || platform_state.standard_input_redirected ||
        platform_state.standard_output_redirected) {
        return;
    }
    detail::write_line_end();
    detail::write_console(phrase::hit_any_key);
    busy_pause();
    (void)dos().flush_keyboard(platform::KeyboardWait::read_key_without_echo);
    detail::write_line_end();
}

bool standard_input_redirected() noexcept { return platform_state.standard_input_redirected; }
bool standard_output_redirected() noexcept { return platform_state.standard_output_redirected; }

namespace detail {

void the_end_of_the_run() {
    run.in_trap = true;
    run.ending = true;
    // The services' end-of-run actions only after their start-of-run actions: before that they
    // hold nothing to close or restore.
    if (platform_state.start_of_run_actions_ran) {
        const std::size_t count = end_of_run_action_count();
        for (std::size_t i = 0; i < count; ++i) {
            if (i < run.ending_action_failures.size() && run.ending_action_failures[i] >= action_failure_limit) continue;
            run.ending_action = i;
            run_end_of_run_action(i);
        }
        run.ending_action.reset();
    }
    give_back_what_start_up_took();
    const bool done = run.file_converted || (run.converting && run.failure == Failure::none);
    dos().end_program(done ? converted : not_converted);
    std::abort();  // program end does not return
}

}  // namespace detail

}  // namespace korvelin::frame
