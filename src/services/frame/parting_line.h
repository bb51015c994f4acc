// The line that tells a user outside the PC why a run ended without converting its file.
#pragma once

#include <string>
#include <string_view>

#include "services/frame/run_error.h"

namespace korvelin::frame {

// "korvelin: " and the failure's text, with its number for a run error; then what it concerned
// and why, where they are known: "korvelin: Bad file name (64): meeting-notes.txt: more than 8
// characters before the dot".
[[nodiscard]] std::string parting_line(Failure failure, std::string_view subject, std::string_view reason);

// The same for a failure of the start-up layer, which has a number and a text of its own.
[[nodiscard]] std::string start_up_parting_line(std::string_view number, std::string_view text);

}  // namespace korvelin::frame
