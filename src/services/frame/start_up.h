// The program's entry: platform checks, the data area, the start-of-run actions, then the converter.
#pragma once

#include "platform/dos.h"

namespace korvelin::frame {

using ConverterEntry = void (*)();

// Never returns: the run ends through the platform's program end.
[[noreturn]] void start_up(platform::Dos& dos, ConverterEntry converter);

}  // namespace korvelin::frame
