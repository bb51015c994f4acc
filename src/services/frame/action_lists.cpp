/*
 * Keeps four fixed lists of plain function pointers, which run in the order they were added. The
 * add functions fill them and the detail functions run them; clearing empties all four together,
 * so actions have to be added again afterwards.
 */
#include "services/frame/action_lists.h"

#include <array>
#include <cstddef>
#include <stdexcept>

namespace korvelin::frame {

namespace {

// A handful of services register a handful of actions; a fixed list needs no allocation.
class ActionList {
public:
    void add(Action action) {
        // The list holds 16 actions: the seventeenth add throws and leaves the list as it was.
        if (count_ == actions_.size()) throw std::logic_error("too many actions in one list");
        actions_[count_++] = action;
    }
    // Only the count goes back to 0; the old pointers stay until later adds overwrite them, so
    // run() needs an index below size().
    void clear() noexcept { count_ = 0; }
    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    void run(std::size_t index) const { actions_[index](); }
    void run_all() const {
        for (std::size_t i = 0; i < count_; ++i) actions_[i]();
    }

private:
    std::array<Action, 16> actions_{};
    std::size_t count_ = 0;
};

ActionList start_of_run_actions;
ActionList raise_actions;
ActionList closing_actions;
ActionList hardware_failure_actions;

}  // namespace

void add_start_of_run_action(Action action) { start_of_run_actions.add(action); }
void add_raise_action(Action action) { raise_actions.add(action); }
void add_closing_action(Action action) { closing_actions.add(action); }
void add_hardware_failure_action(Action action) { hardware_failure_actions.add(action); }

namespace detail {

void clear_action_lists() noexcept {
    start_of_run_actions.clear();
    raise_actions.clear();
    closing_actions.clear();
    hardware_failure_actions.clear();
}

void run_start_of_run_actions() { start_of_run_actions.run_all(); }
// An exception leaving one of these actions would end the program at the noexcept, so each must
// deal with its own failures.
void run_raise_actions() noexcept { raise_actions.run_all(); }
void run_hardware_failure_actions() noexcept { hardware_failure_actions.run_all(); }
std::size_t closing_action_count() noexcept { return closing_actions.size(); }
void run_closing_action(std::size_t index) { closing_actions.run(index); }

}  // namespace detail

}  // namespace korvelin::frame
