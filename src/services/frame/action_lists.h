// The action lists through which services that hold resources hook into the failure machinery.
#pragma once

#include <cstddef>

namespace korvelin::frame {

using Action = void (*)();

// Run in the order added: start-of-run actions by start-up, raise actions by every raise
// before the trap is offered the failure, closing actions (what the services close and restore
// at the end of the run) by the wind-up, and hardware-failure actions by the hardware-failure
// handler before it raises.
void add_start_of_run_action(Action action);
void add_raise_action(Action action);
void add_closing_action(Action action);
void add_hardware_failure_action(Action action);

}  // namespace korvelin::frame

// The frame's side: emptying the lists and running each one.
namespace korvelin::frame::detail {

void clear_action_lists() noexcept;
void run_start_of_run_actions();
void run_raise_actions() noexcept;
void run_hardware_failure_actions() noexcept;
// The number of closing actions, and one of them by its place in the list.
[[nodiscard]] std::size_t closing_action_count() noexcept;
void run_closing_action(std::size_t index);

}  // namespace korvelin::frame::detail
