// What start-up took over from the platform and found about it, for the end of the run to give back.
#pragma once

#include "platform/dos.h"

namespace korvelin::frame::detail {

struct PlatformState {
    platform::Version version{};
    bool critical_error_handler_taken = false;
    platform::CriticalErrorHandler previous_critical_error_handler = nullptr;
    bool start_of_run_actions_ran = false;
    bool redirection_known = false;
    bool standard_input_redirected = false;
    bool standard_output_redirected = false;
    bool keyboard_hook_saved = false;
    bool keyboard_hook_taken = false;
    platform::KeyboardHook previous_keyboard_hook = nullptr;
    bool break_checking_saved = false;
    bool previous_break_checking = false;
};

extern PlatformState platform_state;

}  // namespace korvelin::frame::detail
