/*
 * Keeps the run's single print target and forwards prints through its two function pointers, which
 * must be set before the first print.
 */
#include "services/frame/print_target.h"

namespace korvelin::frame {

namespace detail {
PrintTarget print_target;
}  // namespace detail

using detail::print_target;

void set_channel_printer(Printer printer) noexcept { print_target.channel_printer = printer; }
void set_screen_printer(Printer printer) noexcept { print_target.screen_printer = printer; }
// Drops both printers too, so begin_new_run calls this before register_services, never after.
void reset_print_target() noexcept { print_target = {}; }

// Leaves the selection as it is; the printer gets no channel number.
void print_to_channel(std::string_view text, LineEnd line_end) { print_target.channel_printer(text, line_end); }
void print_on_screen(std::string_view text, LineEnd line_end) { print_target.screen_printer(text, line_end); }

}  // namespace korvelin::frame
