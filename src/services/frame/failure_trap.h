// The converter's failure trap, the end of the run, and the converter end.
#pragma once

#include "services/frame/run_error.h"

namespace korvelin::frame {

// The trap code: a level of the converter of its own, whose only way out is end_the_run.
using TrapCode = void (*)();

// Records the trap; nullptr removes it. Removing it while the trap code runs raises the
// trapped failure again, at its recorded position and now untrapped.
void install_failure_trap(TrapCode trap, const Site& site = Site::current());
// Ends the run: failure code 0, then the end-of-run actions and the program end. Never returns.
[[noreturn]] void end_the_run(const Site& site = Site::current());
// The file is converted: from here on, whatever ends the run, a break or a failure included,
// the exit status says that it was, since the scripts that call the program rely on it.
void note_file_converted() noexcept;
// Stands after end_the_run at the end of the converter's code; never reached.
[[noreturn]] void converter_end(const Site& site = Site::current());

}  // namespace korvelin::frame
