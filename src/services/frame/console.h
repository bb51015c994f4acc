// The frame's own texts on standard output: the untrapped report, "*Break*", the key prompt, the fatal and start-up messages.
#pragma once

#include <string_view>

#include "services/frame/failure_state.h"
#include "services/frame/run_error.h"

namespace korvelin::frame::detail {

// One character at a time with function 06h, so that the text follows a redirection of standard output.
void write_console(std::string_view text);
void write_line_end();

// A line end, the message, and unless the failure is fatal its place: " in ", "line ",
// "No line number in ", "module ", the converter's name, " at address ", the position; a line end.
void untrapped_report(Failure failure, FailurePosition position);

// "XXXX:XXXX", four upper-case hexadecimal digits each.
[[nodiscard]] std::string_view position_text(FailurePosition position, char (&room)[9]);

}  // namespace korvelin::frame::detail
