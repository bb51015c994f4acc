// The action lists through which services that hold resources hook into the failure machinery.
#pragma once

namespace korvelin::frame {

using Action = void (*)();

// Run in the order added: start-of-run actions by start-up, raise actions by every raise
// before the trap is offered the failure, end-of-run actions by the end of the run, and
// hardware-failure actions by the hardware-failure handler before it raises.
void add_start_of_run_action(Action action);
void add_raise_action(Action action);
void add_end_of_run_action(Action action);
void add_hardware_failure_action(Action action);

}  // namespace korvelin::frame
