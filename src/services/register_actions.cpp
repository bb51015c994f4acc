#include "services/files/channels.h"
#include "services/files/writer.h"
#include "services/frame/actions.h"
#include "services/screen/screen.h"

namespace korvelin::frame {

void register_service_actions() {
    add_start_of_run_action(screen::start_of_run);
    add_raise_action(files::print_target_to_screen);
    add_end_of_run_action([] { files::close_all_channels(); });
    add_end_of_run_action([] {
        if (screen::screen_used()) screen::end_of_run();
    });
}

}  // namespace korvelin::frame
