// The call before every statement of the converter, where pending keyboard requests take effect.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvelin::frame {

// Written by the keyboard handling at any moment; read only by the statement hook.
extern std::atomic<std::uint8_t> event_pending;
extern std::atomic<bool> paused;

// The slow path: takes the pending requests, pauses, and stops the run on a break.
void take_keyboard_requests();

// With nothing pending this makes no system call: one load and one test. A load that finds 0
// is as good as the exchange that would have written 0 back, and the paused state needs no
// test of its own here, because a pause begins and ends inside take_keyboard_requests.
inline void statement_hook() {
    if (event_pending.load(std::memory_order_relaxed) != 0) [[unlikely]] {
        take_keyboard_requests();
    }
}

}  // namespace korvelin::frame
