// The program's entry: platform checks, the data area, the start-of-run actions, then the converter.
#pragma once

#include "platform/dos.h"

namespace korvelin::frame {

using ConverterEntry = void (*)();
// Fills the action lists with the services' actions, in their fixed order.
using ServiceRegistration = void (*)();

// Never returns: the run ends through the platform's program end.
[[noreturn]] void start_up(platform::Dos& dos, ServiceRegistration register_services, ConverterEntry converter);

}  // namespace korvelin::frame
