#include "services/frame/start_up.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/current.h"
#include "services/frame/action_lists.h"
#include "services/frame/console.h"
#include "services/frame/hardware_failure.h"
#include "services/frame/heap.h"
#include "services/frame/keyboard_requests.h"
#include "services/frame/message_table.h"
#include "services/frame/parting_line.h"
#include "services/frame/platform_state.h"
#include "services/frame/print_target.h"
#include "services/frame/run_state.h"
#include "services/frame/wind_up.h"

namespace korvelin::frame {

namespace {

using detail::platform_state;
using detail::run;
using platform::DosError;

// Where the run's loop stands: the start-up steps, the converter's main sequence, its trap
// code, or the end of the run.
enum class Level { starting,
                   converter,
                   trap_code,
                   ending };

// The start-up layer's own failures: no run error, no end of the run, exit status 255.
[[noreturn]] void start_up_layer_failure(platform::Dos& dos, std::string_view number, std::string_view text) {
    detail::write_line_end();
    detail::write_console(phrase::run_time_error);
    detail::write_console(number);
    detail::write_line_end();
    detail::write_console(text);
    detail::write_line_end();
    dos.set_parting_line(start_up_parting_line(number, text));
    dos.end_program(255);
    std::abort();  // program end does not return
}

bool redirected(platform::Dos& dos, platform::Handle handle) {
    namespace bit = platform::device_info;
    const auto information = dos.device_information(handle);
    // A handle that does not answer is no console either.
    if (!information || (*information & bit::character_device) == 0) return true;
    return (*information & (bit::console_input | bit::console_output)) == 0;
}

// The data area, and every byte above it back to MS-DOS.
DataAreaLayout lay_out_memory(platform::Dos& dos) {
    const DataAreaLayout layout = layout_for(dos.start_state().memory_after_program);
    lay_out_data_area(layout);
    if (const auto resized = dos.resize_memory(layout.area_bytes); !resized) {
        if (resized.error() == DosError::arena_trashed) raise_run_error(Failure::memory_arena_error);
        if (resized.error() != DosError::not_enough_memory) raise_run_error(Failure::far_heap_corrupt);
    }
    if (!layout.stack_laid_out()) start_up_layer_failure(dos, "R6000", "- stack overflow");
    return layout;
}

// The platform has no divide-error, overflow, keyboard or timer hooks to take; the critical-error
// hook becomes the hardware-failure handler, and the keyboard hook is saved for the converter's
// first statement, which takes it.
void take_over_hooks(platform::Dos& dos) {
    platform_state.previous_critical_error_handler = dos.critical_error_handler();
    dos.set_critical_error_handler(&detail::hardware_failure_handler);
    platform_state.critical_error_handler_taken = true;
    platform_state.previous_keyboard_hook = dos.keyboard_hook();
    platform_state.keyboard_hook_saved = true;
}

// Standard output first: its answer is also the screen's console flag.
void find_redirection(platform::Dos& dos) {
    platform_state.standard_output_redirected = redirected(dos, platform::standard_output);
    platform_state.standard_input_redirected = redirected(dos, platform::standard_input);
    platform_state.redirection_known = true;
}

void switch_break_checking_off(platform::Dos& dos) {
    platform_state.previous_break_checking = dos.break_checking();
    platform_state.break_checking_saved = true;
    dos.set_break_checking(false);
}

// The failure state starts clear (begin_new_run cleared it) and the command tail stays where
// MS-DOS put it, in the platform's start state.
void start_up_steps(platform::Dos& dos) {
    // MS-DOS 1 cannot run the program and is told nothing.
    const platform::Version version = dos.version();
    if (version.major < 2) dos.end_program_without_code();
    platform_state.version = version;

    const DataAreaLayout layout = lay_out_memory(dos);
    if (!dos.start_state().floating_point_starts) start_up_layer_failure(dos, "R6002", "- floating point not loaded");
    // MS-DOS 2.0 to 2.09 lack what the services need.
    if (version.major == 2 && version.minor < 10) raise_run_error(Failure::requires_dos_2_10);
    // A divide fault before the hooks are taken meets the start-up layer's own handler.
    if (dos.start_state().divide_fault_at_start) start_up_layer_failure(dos, "R6003", "- integer divide by 0");
    take_over_hooks(dos);

    platform_state.start_of_run_actions_ran = true;
    detail::run_start_of_run_actions();
    if (!layout.heap_in_bounds()) raise_run_error(Failure::out_of_memory_at_start);
    find_redirection(dos);
    switch_break_checking_off(dos);
    set_up_heap();
}

// After a raise has unwound to the converter's top level: the trap code, or the untrapped
// report and the end of the run.
Level after_raise(const RunError& error) {
    if (run.goes_to_trap) {
        run.goes_to_trap = false;
        run.trapped_failure = error.failure;
        run.trapped_position = run.position;
        run.trapped_site = run.failure_site;
        run.line = 0;
        run.in_trap = true;
        return Level::trap_code;
    }
    if (run.ending && run.ending_action && *run.ending_action < run.ending_action_failures.size()) {
        ++run.ending_action_failures[*run.ending_action];
    }
    // A failure raised while the run ends belongs to the converter's call that began the end;
    // any other one ends the run on behalf of its own failing call.
    if (!run.ending) run.ending_site = run.failure_site;
    run.in_trap = false;
    detail::untrapped_report(error.failure, run.position);
    return Level::ending;
}

}  // namespace

void begin_new_run(platform::Dos& dos, ServiceRegistration register_services) {
    platform::use_platform(dos);
    detail::reset_run_state();
    platform_state = {};
    detail::reset_keyboard_requests();
    reset_print_target();
    detail::clear_action_lists();
    register_services();
}

void start_up(platform::Dos& dos, ServiceRegistration register_services, ConverterEntry converter) {
    begin_new_run(dos, register_services);

    Level level = Level::starting;
    TrapCode trap_code = nullptr;
    for (;;) {
        try {
            if (level == Level::starting) {
                start_up_steps(dos);
                level = Level::converter;
                run.started = true;
                // The keyboard handling watches every key from the converter's first statement on.
                dos.set_keyboard_hook(&keyboard_handling);
                platform_state.keyboard_hook_taken = true;
                converter();
                after_last_statement();
            }
            if (level == Level::trap_code) {
                trap_code();
                after_last_statement();
            }
            // A raise leaves the converter for its trap code or for the end of the run; nothing
            // comes back to the converter's level.
            std::optional<ServiceCall> call;
            if (run.ending_site) call.emplace(*run.ending_site);
            detail::wind_up_and_exit();
        } catch (const RunError& error) {
            // The one place where a run error ends its way: every service and converter frame
            // between the raise and here is gone, and with them the temporary texts they held.
            const bool to_trap = run.goes_to_trap;
            level = after_raise(error);
            if (to_trap) trap_code = run.trap;
        }
    }
}

}  // namespace korvelin::frame
