// The frame's side of the action lists: emptying them and running each one.
#pragma once

#include <cstddef>

namespace korvelin::frame::detail {

void clear_action_lists() noexcept;
void run_start_of_run_actions();
void run_raise_actions() noexcept;
void run_hardware_failure_actions() noexcept;
// The number of end-of-run actions, and one of them by its place in the list.
[[nodiscard]] std::size_t end_of_run_action_count() noexcept;
void run_end_of_run_action(std::size_t index);

}  // namespace korvelin::frame::detail
