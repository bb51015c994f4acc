#include "services/frame/failure_trap.h"

#include "services/frame/action_lists.h"
#include "services/frame/run_state.h"
#include "services/frame/wind_up.h"

namespace korvelin::frame {

namespace {

using detail::run;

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

void end_cleanly(const Site& site) {
    const ServiceCall call(site);
    run.converting = !run.in_trap;
    run.failure = Failure::none;
    run.ending_site = site;
    detail::wind_up_and_exit();
}

void note_file_converted() noexcept { run.file_converted = true; }

// The converter never reaches it; should it, the run ends as end_cleanly ends it.
void after_last_statement(const Site& site) { end_cleanly(site); }

}  // namespace korvelin::frame
