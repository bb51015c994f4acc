// The request bytes that the keyboard handling sets and the statement hook takes.
#pragma once

namespace korvelin::frame {

// Each sets its request and the event-pending byte; safe at any moment, from a signal handler too.
void request_break() noexcept;
void request_pause_toggle() noexcept;
void request_printer_echo_toggle() noexcept;

// Changed only by the statement hook: whether screen output is echoed to the first printer,
// and whether the run is paused (the keyboard handling reads it to tell a resume from a pause).
[[nodiscard]] bool printer_echo() noexcept;
[[nodiscard]] bool run_paused() noexcept;

}  // namespace korvelin::frame
