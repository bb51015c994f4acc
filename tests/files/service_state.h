// The services' state as start-up leaves it, made afresh for a test, and the run error a call raises.
#pragma once

#include "platform/current.h"
#include "platform/dos.h"
#include "services/files/channels.h"
#include "services/frame/action_lists.h"
#include "services/frame/heap.h"
#include "services/frame/run_error.h"
#include "services/frame/run_state.h"
#include "services/service_actions.h"

namespace korvelin::testing {

// No channel, a clear run state, the services' actions registered as start-up registers them,
// and a full 64 KB data area, all on the given face.
inline void fresh_services(platform::Dos& face) {
    files::forget_channels();
    platform::use_platform(face);
    frame::detail::reset_run_state();
    frame::detail::clear_action_lists();
    services::register_service_actions();
    frame::lay_out_data_area(frame::layout_for(frame::full_data_area_bytes));
    frame::set_up_heap();
}

// The run error that the call raises, or Failure::none. Only a test looks at a run error this
// way; in the program the failure machinery alone catches it.
template <class Call>
frame::Failure failure_of(Call&& call) {
    try {
        call();
    } catch (const frame::RunError& error) {
        return error.failure;
    }
    return frame::Failure::none;
}

}  // namespace korvelin::testing
