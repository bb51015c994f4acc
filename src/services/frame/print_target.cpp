/*
 * Keeps the selected channel and the two function pointers that printing goes through. Both
 * pointers start null and are called without a test, so each must be set before its print function
 * is used.
 */
#include "services/frame/print_target.h"

namespace korvelin::frame {

namespace {
std::int16_t selected = 0;
Printer channel_printer = nullptr;
Printer screen_printer = nullptr;
}  // namespace

std::int16_t selected_channel() noexcept { return selected; }
void select_channel(std::int16_t channel) noexcept { selected = channel; }
void drop_selection() noexcept { selected = 0; }

void set_channel_printer(Printer printer) noexcept { channel_printer = printer; }
void set_screen_printer(Printer printer) noexcept { screen_printer = printer; }

// Does not look at the selection.
void print_to_channel(std::string_view text, LineEnd line_end) { channel_printer(text, line_end); }
void print_on_screen(std::string_view text, LineEnd line_end) { screen_printer(text, line_end); }

}  // namespace korvelin::frame
