#include "services/frame/key_prompt.h"

#include <cstdint>

#include "platform/current.h"
#include "services/frame/console.h"
#include "services/frame/message_table.h"
#include "services/frame/platform_state.h"
#include "services/frame/run_state.h"

namespace korvelin::frame {

namespace {

using detail::platform_state;
using detail::run;
using platform::dos;

// The busy pause before the key is read: two hundred rounds of a thousand empty passes, with
// stores to a volatile so that the optimiser keeps them.
volatile std::uint32_t pause_pass = 0;

void busy_pause() {
    for (std::uint32_t outer = 0; outer < 200; ++outer) {
        for (std::uint32_t inner = 0; inner < 1000; ++inner) pause_pass = inner;
    }
}

}  // namespace

void key_prompt() {
    if (run.failure == Failure::none || is_fatal(run.failure)) return;
    if (!platform_state.redirection_known || platform_state.standard_input_redirected ||
        platform_state.standard_output_redirected) {
        return;
    }
    detail::write_line_end();
    detail::write_console(phrase::hit_any_key);
    busy_pause();
    (void)dos().flush_keyboard(platform::KeyboardWait::read_key_without_echo);
    detail::write_line_end();
}

}  // namespace korvelin::frame
