// The services' state as start-up leaves it, made afresh for a test, and the run error a call raises.
#pragma once

#include "platform/current.h"
#include "platform/dos.h"
#include "services/files/channels.h"
#include "services/frame/action_lists.h"
#include "services/frame/heap.h"
#include "services/frame/run_error.h"
#include "services/frame/run_state.h"
#include "services/frame/start_up.h"
#include "services/service_actions.h"

namespace korvelin::testing {

// A new run as start-up begins one, with no channel and a full 64 KB data area, on the given face.
inline void fresh_services(platform::Dos& face) {
    frame::begin_new_run(face, services::register_service_actions);
    files::forget_channels();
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
