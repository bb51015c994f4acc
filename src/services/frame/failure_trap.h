// The converter's failure trap and its two ways to the end of the run.
#pragma once

#include "services/frame/run_error.h"

namespace korvelin::frame {

// The trap code: a level of the converter of its own, whose only way out is end_cleanly.
using TrapCode = void (*)();

// Records the trap; nullptr removes it. Removing it while the trap code runs raises the
// trapped failure again, at its recorded position and now untrapped.
void install_failure_trap(TrapCode trap, const Site& site = Site::current());
// Ends the run with no failure pending, as the converter's last statement and its trap code's
// way out: clears the failure code, notes which of the two it came from, and winds the run up.
// Never returns.
[[noreturn]] void end_cleanly(const Site& site = Site::current());
// The file is converted: from here on, whatever ends the run, a break or a failure included,
// the exit status says that it was, since the scripts that call the program rely on it.
void note_file_converted() noexcept;
// Stands after end_cleanly at the end of the converter's code and its trap code, so that a
// converter that came past its last statement still ends as end_cleanly ends it; never reached.
[[noreturn]] void after_last_statement(const Site& site = Site::current());

}  // namespace korvelin::frame
