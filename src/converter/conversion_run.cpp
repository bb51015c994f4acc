#include "converter/conversion_run.h"

#include "converter/messages.h"
#include "converter/substitution.h"
#include "services/files/channels.h"
#include "services/files/command_tail.h"
#include "services/files/deletion.h"
#include "services/files/reader.h"
#include "services/files/writer.h"
#include "services/frame/failure_trap.h"
#include "services/frame/statement_hook.h"
#include "services/frame/string_space.h"
#include "services/screen/screen.h"

namespace korvelin::converter {

using namespace files;
using namespace screen;
using frame::end_the_run;
using frame::install_failure_trap;
using frame::statement_hook;

namespace {

// The run's one variable.
frame::Text line_buffer;

// One step: the first letter bright white, the rest light grey, both on black.
void show(const TwoToneMessage& message, const frame::Site& site = frame::Site::current()) {
    set_colours(15, 0, std::nullopt, site);
    print_without_line_end(message.first_letter, site);
    set_colours(7, 0, std::nullopt, site);
    print_with_line_end(message.rest, site);
}

void trap_code() {
    statement_hook(); print_line("");                        // T1
    statement_hook(); show(usage_1);                         // T2
    statement_hook(); print_line("");                        // T3
    statement_hook(); show(usage_2);                         // T4
    statement_hook(); print_line("");                        // T5
    statement_hook(); show(usage_3);                         // T6
    statement_hook();                                        // T7: go to T8
    statement_hook(); end_the_run();                         // T8
}

}  // namespace

void conversion_run() {
    statement_hook(); install_failure_trap(trap_code);                       // 1
    statement_hook(); clear_screen();                                        // 2
    statement_hook(); show(banner_1);                                        // 3
    statement_hook(); show(banner_2);                                        // 4
    statement_hook(); show(banner_3);                                        // 5
    statement_hook(); set_colours(7);                                        // 6
    statement_hook(); open_channel(command_tail(), 1, default_record_length, ChannelMode::read);  // 7
    statement_hook(); open_channel("TMP", 2, default_record_length, ChannelMode::write);         // 8
    statement_hook(); print_line("");                                        // 9
    statement_hook(); show(progress);                                        // 10
    statement_hook();                                                        // 11
    while (end_of_file(1) == 0) {
        statement_hook(); read_line(1, line_buffer);                         // 12
        statement_hook(); substitute_letters(line_buffer.bytes());           // 13
        statement_hook(); select_channel_for_printing(2); print_line(line_buffer);  // 14
        statement_hook();                                                    // 15: go to 11, past its hook
    }
    statement_hook();                                                        // 16: go to 17
    statement_hook(); close_channels({1});                                   // 17
    statement_hook(); close_channels({2});                                   // 18
    statement_hook(); delete_files(command_tail());                          // 19
    statement_hook(); rename_file("TMP", command_tail()); frame::note_file_converted();  // 20
    statement_hook(); print_line("");                                        // 21
    statement_hook(); show(closing_1);                                       // 22
    statement_hook(); print_line("");                                        // 23
    statement_hook(); show(closing_2);                                       // 24
    statement_hook(); show(closing_3);                                       // 25
    statement_hook(); end_the_run();                                         // 26
    frame::converter_end();
}

}  // namespace korvelin::converter
