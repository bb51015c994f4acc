// Printer echo: the bytes that the screen shows, also sent to the first printer while echo is on.
#pragma once

#include <cstdint>

namespace korvelin::screen {

// Called by the screen for every byte it shows, line ends included (as CR, LF), when standard
// output is the console. A printer that cannot take it raises the run error of its hardware failure.
void echo_to_printer(std::uint8_t byte);

// The end of the run's printer-echo channel: closed once, if echo ever reached the printer.
void close_printer_echo();
// A run starts with no printer-echo channel, also where one process runs several.
void forget_printer_echo() noexcept;

}  // namespace korvelin::screen
