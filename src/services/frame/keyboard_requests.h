// The request bytes that the keyboard handling sets and the statement hook takes.
#pragma once

#include "platform/dos.h"

namespace korvelin::frame {

// Each sets its request and the event-pending byte; safe at any moment, from a signal handler too.
void request_break() noexcept;
void request_pause_toggle() noexcept;
void request_printer_echo_toggle() noexcept;

// Changed only by the statement hook: whether screen output is echoed to the first printer,
// and whether the run is paused (the keyboard handling reads it to tell a resume from a pause).
[[nodiscard]] bool printer_echo() noexcept;
[[nodiscard]] bool run_paused() noexcept;

// The keyboard handling, the platform's keyboard hook for the run: Ctrl+Break stops the run, or
// resumes it while paused; Ctrl+Num Lock pauses it; Ctrl+PrtSc toggles printer echo and is
// otherwise an ordinary key; while paused, an ordinary key ends the pause and is swallowed. A
// request to end from outside is a break even while paused, and a repaint request has the
// display drawn anew before the next statement.
bool keyboard_handling(platform::KeyCombination key) noexcept;

namespace detail {
// Clears the keyboard requests and the flags of the statement hook for a fresh run.
void reset_keyboard_requests() noexcept;
}  // namespace detail

}  // namespace korvelin::frame
