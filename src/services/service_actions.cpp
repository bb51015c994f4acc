#include "services/service_actions.h"

#include "services/files/channels.h"
#include "services/files/writer.h"
#include "services/frame/action_lists.h"
#include "services/frame/key_prompt.h"
#include "services/frame/print_target.h"
#include "services/screen/printer_echo.h"
#include "services/screen/screen.h"

namespace korvelin::services {

void register_service_actions() {
    // The two ends of printing, wired here so that the line writer and the screen need not know each other.
    frame::set_channel_printer(files::print_to_selected_channel);
    frame::set_screen_printer(screen::show_text);
    frame::add_start_of_run_action(screen::start_of_run);
    // A run starts with no channel, even where one process runs several (the tests do).
    frame::add_start_of_run_action(files::forget_channels);
    frame::add_start_of_run_action(screen::forget_printer_echo);
    frame::add_raise_action(files::print_target_to_screen);
    // The end of the run: every channel closed (buffered output written out), then the channel
    // of printer echo, then the key prompt, then the screen restored, so that the prompt still
    // finds the run's screen.
    frame::add_closing_action([] { files::close_all_channels(); });
    frame::add_closing_action(screen::close_printer_echo);
    frame::add_closing_action(frame::key_prompt);
    frame::add_closing_action([] {
        if (screen::screen_used()) screen::restore_display();
    });
    frame::add_hardware_failure_action(files::release_half_done_close);
}

}  // namespace korvelin::services
