// The end of the run: the end-of-run actions, what start-up took given back, and the program end.
#pragma once

namespace korvelin::frame::detail {

// The end of the run from its first step; a failure raised in it propagates to the run's loop,
// which reports it and starts the end again. The exit status tells whether the file was converted.
[[noreturn]] void the_end_of_the_run();

}  // namespace korvelin::frame::detail
