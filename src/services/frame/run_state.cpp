#include "services/frame/run_state.h"

namespace korvelin::frame::detail {

RunState run;

void reset_run_state() { run = RunState{}; }

}  // namespace korvelin::frame::detail
