// The program's entry: platform checks, the data area, the start-of-run actions, then the converter.
#pragma once

#include "platform/dos.h"

namespace korvelin::frame {

using ConverterEntry = void (*)();
// Fills the action lists with the services' actions, in their fixed order.
using ServiceRegistration = void (*)();

// Everything that the frame keeps for one run, made afresh on the given face: the failure and
// run state, what start-up took over, the keyboard requests, the print target and the action
// lists, filled again by the registration. Start-up calls it first; a test calls it before each
// run, so that no run inherits another's state.
void begin_new_run(platform::Dos& dos, ServiceRegistration register_services);

// Never returns: the run ends through the platform's program end.
[[noreturn]] void start_up(platform::Dos& dos, ServiceRegistration register_services, ConverterEntry converter);

}  // namespace korvelin::frame
