// Winding a run up: the services' closing actions, what start-up took given back, the program end.
#pragma once

namespace korvelin::frame::detail {

// Runs the closing actions, gives back what start-up took, hands the line that says why a run
// failed to the platform, and ends the program with the exit status that says whether the file
// was converted. A failure raised on the way propagates to the run's loop, which reports it and
// winds up again from the start.
[[noreturn]] void wind_up_and_exit();

}  // namespace korvelin::frame::detail
