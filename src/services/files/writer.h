// The text line writer: selecting a channel for printing, and writing printed lines to it.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/frame/print_target.h"
#include "services/frame/run_error.h"

namespace korvelin::files {

// The print target becomes the channel until the next line end, close or raise.
void select_channel_for_printing(std::int16_t channel, const frame::Site& site = frame::Site::current());

// Whether a channel is selected for the current line (the print operations ask).
[[nodiscard]] bool channel_selected();
// Puts the bytes, and with a line end CR LF, to the selected channel; a line end ends the selection.
void print_to_selected_channel(std::string_view bytes, frame::LineEnd line_end);
// The print target goes back to the screen (after a line end, a close, and at every raise).
void print_target_to_screen() noexcept;

}  // namespace korvelin::files
