// The simulated machine and run state that each fuzz input starts from, and a check that stops loudly.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/current.h"
#include "platform/simulated/simulated_dos.h"
#include "services/files/channels.h"
#include "services/frame/action_lists.h"
#include "services/frame/actions.h"
#include "services/frame/heap.h"
#include "services/frame/run_error.h"
#include "services/frame/run_state.h"

namespace korvelin::fuzzing {

// C:\WORK\SUB is the current directory; a fresh data area and run state.
inline platform::SimulatedDos& fresh_machine() {
    static std::unique_ptr<platform::SimulatedDos> dos;
    files::forget_channels();
    dos = std::make_unique<platform::SimulatedDos>();
    dos->make_directory(R"(C:\WORK\SUB)");
    dos->set_current_directory(R"(C:\WORK\SUB)");
    platform::use_platform(*dos);
    frame::detail::reset_run_state();
    frame::detail::clear_action_lists();
    frame::register_service_actions();
    frame::lay_out_data_area(frame::layout_for(frame::full_data_area_bytes));
    frame::set_up_heap();
    return *dos;
}

// The run error that the call raises, or Failure::none.
template <class Call>
frame::Failure failure_of(Call&& call) {
    try {
        call();
    } catch (const frame::RunError& error) {
        return error.failure;
    }
    return frame::Failure::none;
}

#define FUZZ_CHECK(condition)                                                             \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (false)

}  // namespace korvelin::fuzzing
