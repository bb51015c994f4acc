#include "services/files/channels.h"
#include "services/files/writer.h"
#include "services/frame/actions.h"
#include "services/print/print_target.h"
#include "services/screen/screen.h"

namespace korvelin::frame {

void register_service_actions() {
    // The two ends of printing, wired here so that the line writer and the screen need not know each other.
    print::set_channel_printer([](std::string_view text, print::LineEnd line_end) {
        files::print_to_selected_channel(text, line_end == print::LineEnd::with);
    });
    print::set_screen_printer(screen::show_text);
    add_start_of_run_action(screen::start_of_run);
    // A run starts with no channel, even where one process runs several (the tests do).
    add_start_of_run_action(files::forget_channels);
    add_raise_action(files::print_target_to_screen);
    // The end of the run: every channel closed (buffered output written out), then the key
    // prompt, then the screen restored, so that the prompt still finds the run's screen.
    add_end_of_run_action([] { files::close_all_channels(); });
    // The printer-echo channel, once the screen echoes to the printer, closes here.
    add_end_of_run_action(key_prompt);
    add_end_of_run_action([] {
        if (screen::screen_used()) screen::end_of_run();
    });
    add_hardware_failure_action(files::release_half_done_close);
}

}  // namespace korvelin::frame
