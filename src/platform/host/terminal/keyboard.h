// The controlling terminal as the PC keyboard: raw mode for the run, keys read on a thread of
// their own and handed to the keyboard hook or the type-ahead, and the terminal given back at every end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/dos.h"
#include "platform/host/terminal/terminal_access.h"

namespace korvelin::platform::host {

// What a key typed on a terminal is to the keyboard hook: Ctrl+C is Ctrl+Break, Ctrl+S is
// Ctrl+Num Lock, Ctrl+P is Ctrl+PrtSc, anything else is an ordinary key.
[[nodiscard]] KeyCombination combination_of(std::span<const std::uint8_t> key);
// The length of the key at the start of what one read gave: an escape sequence, or one
// character of UTF-8, is one key, as one press is on a PC keyboard.
[[nodiscard]] std::size_t key_length(std::span<const std::uint8_t> bytes);

// With a hook: SIGINT becomes Ctrl+Break and SIGTERM and SIGHUP a request to end, and when the
// process is in its terminal's foreground the terminal goes into raw mode and every key goes
// to the hook, or to the type-ahead when the hook does not take it. A stop from elsewhere
// (SIGTSTP) gives the terminal back; SIGCONT takes it again and, like a resize (SIGWINCH),
// brings the hook a repaint request. A signal that was ignored when the hook was set stays
// ignored. With none: everything given back as it was found, but the terminal's modes only
// while they are still the ones the run set; the keys left in the type-ahead then go to the
// terminal's input. The break signals' handlers stay, and hand a signal that comes with no hook
// on to what handled it before (and give it back its place then), which saves the end of every
// run three calls.
void set_keyboard(KeyboardHook hook);
[[nodiscard]] KeyboardHook current_keyboard_hook();
// Whether the keyboard may be the controlling terminal at all; left alone, there is no keyboard
// and only the signals are watched.
void set_terminal_access(TerminalAccess access);
// The terminal as it was found, if the run still has it in its own modes: the last thing before
// the process ends.
void give_terminal_back_at_exit() noexcept;

// Function 0Ch: empties the type-ahead; the wait reads one key. The wait ends at once without
// a keyboard (no terminal, or not its foreground), and when SIGTERM or SIGHUP came.
void empty_type_ahead();
[[nodiscard]] std::optional<std::uint8_t> wait_for_key();
// Whether keys are being read from the terminal now.
[[nodiscard]] bool keyboard_present();

// What the display registers, so that the terminal is usable after a stop or a crash: the
// bytes that reset the attributes and show the cursor (none for a teletype).
void set_terminal_restore_bytes(std::span<const std::uint8_t> bytes);

}  // namespace korvelin::platform::host
