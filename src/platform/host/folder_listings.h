// The folders that the run has listed, kept for later lookups while nothing says they changed.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "platform/host/host_calls.h"

namespace korvelin::platform::host {

// The names of the folder behind the descriptor, without "." and "..": from the run's own copy
// when the folder's identity, modification time and status change time are those it had when it
// was listed, and the listing began more than one step of the timestamp clock after its last
// change (a change in the same step could leave both times as they were); otherwise listed anew.
[[nodiscard]] Sys<const std::vector<std::string>*> folder_names(int directory);

}  // namespace korvelin::platform::host
