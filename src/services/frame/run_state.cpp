/*
 * Keeps the one state object that the frame's functions share during a run.
 */
#include "services/frame/run_state.h"

namespace korvelin::frame::detail {

RunState run;

// Assigns in place, so references from search_record() stay valid but see cleared contents.
void reset_run_state() { run = RunState{}; }

}  // namespace korvelin::frame::detail

namespace korvelin::frame {

platform::FindRecord& search_record() noexcept { return detail::run.search_record; }

}  // namespace korvelin::frame
