#include "services/frame/statement_hook.h"

#include <chrono>
#include <thread>

#include "platform/current.h"
#include "services/frame/console.h"
#include "services/frame/keyboard_requests.h"
#include "services/frame/message_table.h"
#include "services/frame/platform_state.h"
#include "services/frame/run_state.h"
#include "services/frame/wind_up.h"

namespace korvelin::frame {

std::atomic<std::uint8_t> event_pending{0};
std::atomic<bool> paused{false};

namespace {

std::atomic<std::uint8_t> break_request{0};
std::atomic<std::uint8_t> pause_request{0};
std::atomic<std::uint8_t> printer_echo_request{0};
std::atomic<std::uint8_t> repaint_request{0};
bool echo_on = false;
bool break_flag = false;

// The paused loop waits for the keyboard handling to set a request; a short sleep between
// polls keeps a paused run from taking a whole processor.
constexpr auto paused_poll = std::chrono::milliseconds(1);

enum class Taken { none,
                   repaint,
                   printer_echo,
                   pause,
                   stop };

// The first pending request in order: a repaint of the display, printer echo, pause, break;
// each cleared as it is taken. The repaint is the platform's own and comes first, so that a
// paused run shows its screen again at once.
Taken take_first_request() noexcept {
    if (repaint_request.exchange(0) != 0) return Taken::repaint;
    if (printer_echo_request.exchange(0) != 0) {
        echo_on = !echo_on;
        return Taken::printer_echo;
    }
    if (pause_request.exchange(0) != 0) {
        paused = !paused.load();
        return Taken::pause;
    }
    if (break_request.exchange(0) != 0) {
        break_flag = true;
        paused = false;
        return Taken::stop;
    }
    return Taken::none;
}

void stop_with_a_break() {
    const ServiceCall call(Site::current());
    (void)platform::dos().flush_keyboard(platform::KeyboardWait::none);
    detail::run.failure = Failure::break_request;
    detail::run.converting = false;
    detail::run.ending_site = Site::current();
    // The screen is not finished with the run yet: "*Break*" goes straight to standard output.
    detail::write_console(message_of(Failure::break_request));
    detail::wind_up_and_exit();
}

void request(std::atomic<std::uint8_t>& byte) noexcept {
    byte.store(1);
    event_pending.store(1);
}

}  // namespace

void take_keyboard_requests() {
    for (;;) {
        const std::uint8_t was_pending = event_pending.exchange(0);
        if (was_pending == 0 && !paused) break;
        if (was_pending != 0) {
            const Taken taken = take_first_request();
            // Another request may be pending behind this one: the next poll looks once more.
            if (taken != Taken::none) event_pending.store(1);
            if (taken == Taken::stop) break;
            if (taken == Taken::repaint) platform::dos().repaint_display();
            if (taken != Taken::none) continue;
        }
        if (!paused) break;
        std::this_thread::sleep_for(paused_poll);
    }
    if (break_flag) {
        break_flag = false;
        stop_with_a_break();
    }
}

bool keyboard_handling(platform::KeyCombination key) noexcept {
    using platform::KeyCombination;
    const bool was_paused = paused.load();
    switch (key) {
        case KeyCombination::ctrl_break:
            request(was_paused ? pause_request : break_request);
            return true;
        case KeyCombination::ctrl_num_lock:
            // A lock key never ends a pause.
            if (!was_paused) request(pause_request);
            return true;
        case KeyCombination::ctrl_print_screen:
            request(printer_echo_request);
            if (!was_paused) return false;
            request(pause_request);
            return true;
        case KeyCombination::ordinary:
            if (!was_paused) return false;
            request(pause_request);
            return true;
        case KeyCombination::end_request:
            // Taken as a break whether paused or not: the break also ends the pause.
            request(break_request);
            return true;
        case KeyCombination::repaint_request:
            request(repaint_request);
            return true;
    }
    return false;
}

void request_break() noexcept { request(break_request); }
void request_pause_toggle() noexcept { request(pause_request); }
void request_printer_echo_toggle() noexcept { request(printer_echo_request); }
bool printer_echo() noexcept { return echo_on; }
bool run_paused() noexcept { return paused; }

namespace detail {

void reset_keyboard_requests() noexcept {
    event_pending.store(0);
    break_request.store(0);
    pause_request.store(0);
    printer_echo_request.store(0);
    repaint_request.store(0);
    paused = false;
    echo_on = false;
    break_flag = false;
}

}  // namespace detail

}  // namespace korvelin::frame
