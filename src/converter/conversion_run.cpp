#include "converter/conversion_run.h"

#include "converter/messages.h"
#include "converter/substitution.h"
#include "services/files/channels.h"
#include "services/files/command_tail.h"
#include "services/files/deletion.h"
#include "services/files/reader.h"
#include "services/files/renaming.h"
#include "services/files/writer.h"
#include "services/frame/failure_trap.h"
#include "services/frame/statement_hook.h"
#include "services/frame/string_space.h"
#include "services/screen/screen.h"

namespace korvelin::converter {

using namespace files;
using namespace screen;
using frame::end_cleanly;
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

// The trap code prints the usage text below whatever the screen shows and ends the run; the end
// of the run closes every channel that is still open.
void trap_code() {
    // clang-format off
    statement_hook(); print_line("");
    statement_hook(); show(usage_1);
    statement_hook(); print_line("");
    statement_hook(); show(usage_2);
    statement_hook(); print_line("");
    statement_hook(); show(usage_3);
    statement_hook();  // the jump to the end of the run
    statement_hook(); end_cleanly();
    // clang-format on
}

}  // namespace

// Every statement first calls the statement hook, where a pending break, pause or printer-echo key
// takes effect, so that a request acts between two statements and never inside one. A jump is a
// statement too: its hook stands alone.
void conversion_run() {
    // clang-format off
    statement_hook(); install_failure_trap(trap_code);
    statement_hook(); clear_screen();
    statement_hook(); show(banner_1);
    statement_hook(); show(banner_2);
    statement_hook(); show(banner_3);
    statement_hook(); set_colours(7);
    statement_hook(); open_channel(command_tail(), 1, default_record_length, ChannelMode::read);
    statement_hook(); open_channel("TMP", 2, default_record_length, ChannelMode::write);
    statement_hook(); print_line("");
    statement_hook(); show(progress);
    // The end-of-file test comes before every read, so an empty input is never read.
    statement_hook();
    while (end_of_file(1) == 0) {
        statement_hook(); read_line(1, line_buffer);
        statement_hook(); substitute_letters(line_buffer.bytes());
        statement_hook(); select_channel_for_printing(2); print_line(line_buffer);
        statement_hook();  // the jump back to the end-of-file test, which lands past that test's hook
    }
    statement_hook();  // the jump out of the loop at the end of the input
    statement_hook(); close_channels({1});
    statement_hook(); close_channels({2});
    statement_hook(); delete_files(command_tail());
    statement_hook(); rename_file("TMP", command_tail()); frame::note_file_converted();
    statement_hook(); print_line("");
    statement_hook(); show(closing_1);
    statement_hook(); print_line("");
    statement_hook(); show(closing_2);
    statement_hook(); show(closing_3);
    statement_hook(); end_cleanly();
    // clang-format on
    frame::after_last_statement();
}

}  // namespace korvelin::converter
