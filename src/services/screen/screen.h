// Screen output: clearing, colours, and printing with and without a line end.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "services/frame/print_target.h"
#include "services/frame/run_error.h"

namespace korvelin::screen {

void clear_screen(const frame::Site& site = frame::Site::current());
// Each value is optional; a missing one keeps its current value. A bad value raises 5.
void set_colours(std::optional<std::int16_t> foreground, std::optional<std::int16_t> background = std::nullopt,
                 std::optional<std::int16_t> border = std::nullopt, const frame::Site& site = frame::Site::current());
// The print under a service call for the converter's call at `site`.
void print_in_call(std::string_view text, frame::LineEnd line_end, const frame::Site& site);
// Both go to the print target: the screen, or the channel selected for the current line. A print
// to a channel whose buffer takes it cannot fail, and runs without a service call around it.
inline void print_without_line_end(std::string_view text, const frame::Site& site = frame::Site::current()) {
    if (!frame::print_to_channel_if_room(text, frame::LineEnd::without)) print_in_call(text, frame::LineEnd::without, site);
}
inline void print_with_line_end(std::string_view text, const frame::Site& site = frame::Site::current()) {
    if (!frame::print_to_channel_if_room(text, frame::LineEnd::with)) print_in_call(text, frame::LineEnd::with, site);
}
inline void print_line(std::string_view text, const frame::Site& site = frame::Site::current()) {
    print_with_line_end(text, site);
}

// The text on the screen, or on standard output when that is not the console, whatever the
// print target: the fit rule, the bytes, the line end. A line end also drops a channel selection.
void show_text(std::string_view text, frame::LineEnd line_end);

// The screen's start-of-run set-up, and the display given back as the run found it (its cursor,
// page and palette, with the start colours in memory), run by the failure machinery.
void start_of_run();
void restore_display();
[[nodiscard]] bool screen_used();

}  // namespace korvelin::screen
