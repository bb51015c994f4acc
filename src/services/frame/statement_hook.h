// The call before every statement of the converter, where pending keyboard requests take effect.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvelin::frame {

// Set by the keyboard handling at any moment and taken by the statement hook's slow path; the
// run reads it only through key_event_pending.
extern std::atomic<std::uint8_t> event_pending;
extern std::atomic<bool> paused;

// Whether a key event waits for the next statement: one relaxed load, no system call. The
// statement hook asks it before every statement, and the substitution once for a stretch of
// positions that it rewrites without a hook between them.
[[nodiscard]] inline bool key_event_pending() noexcept { return event_pending.load(std::memory_order_relaxed) != 0; }

// The slow path: takes the pending requests, pauses, and stops the run on a break.
void take_keyboard_requests();

// With nothing pending this makes no system call: one load and one test. A load that finds 0
// is as good as the exchange that would have written 0 back, and the paused state needs no
// test of its own here, because a pause begins and ends inside take_keyboard_requests.
inline void statement_hook() {
    if (key_event_pending()) [[unlikely]] {
        take_keyboard_requests();
    }
}

}  // namespace korvelin::frame
