// The print target: where the print operations write, the screen or the channel selected for the line.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvelin::frame {

enum class LineEnd : std::uint8_t { without,
                                    with };

// The channel selected for the current line, 0 for none: then the screen is the print target.
[[nodiscard]] std::int16_t selected_channel() noexcept;
[[nodiscard]] inline bool channel_selected() noexcept { return selected_channel() != 0; }
void select_channel(std::int16_t channel) noexcept;
// The print target goes back to the screen (after a line end, a close, and at every raise).
void drop_selection() noexcept;

// The two ends that printing reaches. The line writer puts text to the selected channel; the
// screen shows text on the screen or on standard output. Each is named once, when the services
// register their actions, so that neither of the two services includes the other.
using Printer = void (*)(std::string_view text, LineEnd line_end);
void set_channel_printer(Printer printer) noexcept;
void set_screen_printer(Printer printer) noexcept;

// To the selected channel, as the line writer prints to it.
void print_to_channel(std::string_view text, LineEnd line_end);
// On the screen (or standard output), past the selection: for the channels that print on the screen.
void print_on_screen(std::string_view text, LineEnd line_end);

}  // namespace korvelin::frame
