// The print target: where the print operations write, the screen or the channel selected for the line.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/text_codes.h"

namespace korvelin::frame {

enum class LineEnd : std::uint8_t { without,
                                    with };

// The two ends that printing reaches. The line writer puts text to the selected channel; the
// screen shows text on the screen or on standard output. Each is named once, when the services
// register their actions, so that neither of the two services includes the other.
using Printer = void (*)(std::string_view text, LineEnd line_end);

// What a print changes in a channel's record, at the record's start: the size of its buffer, the
// bytes waiting in it, the column of the line being printed.
struct [[gnu::packed]] ChannelBuffer {
    std::uint16_t buffer_size = 0;
    std::uint16_t position = 0;  // the next byte to hand out; for writing, the bytes waiting
    std::uint8_t column = 0;
};

namespace detail {

// The print target of one run, made afresh with the rest of the frame's state.
struct PrintTarget {
    std::int16_t selected = 0;  // the channel selected for the current line, 0 for none
    // The selected channel's buffer and its bytes, as the line writer named them at the selection,
    // or none (a channel that prints on the screen, a channel given back): a print that they hold
    // goes straight into them.
    ChannelBuffer* selected_buffer = nullptr;
    std::uint8_t* selected_bytes = nullptr;
    bool screen_in_use = false;  // the screen's first use is behind the run
    Printer channel_printer = nullptr;
    Printer screen_printer = nullptr;
};

extern PrintTarget print_target;

}  // namespace detail

// The channel selected for the current line, 0 for none: then the screen is the print target.
[[nodiscard]] inline std::int16_t selected_channel() noexcept { return detail::print_target.selected; }
[[nodiscard]] inline bool channel_selected() noexcept { return selected_channel() != 0; }
inline void select_channel(std::int16_t channel, ChannelBuffer* buffer = nullptr, std::uint8_t* bytes = nullptr) noexcept {
    detail::print_target.selected = channel;
    detail::print_target.selected_buffer = buffer;
    detail::print_target.selected_bytes = bytes;
}
// The print target goes back to the screen (after a line end, a close, and at every raise).
inline void drop_selection() noexcept {
    detail::print_target.selected = 0;
    detail::print_target.selected_buffer = nullptr;
}
// The selected channel's buffer is gone: a print finds the channel by its number.
inline void forget_selected_buffer() noexcept { detail::print_target.selected_buffer = nullptr; }

// The screen tells when its first use is done: from then on a print to a channel has nothing to
// do on the screen.
inline void note_screen_in_use(bool in_use) noexcept { detail::print_target.screen_in_use = in_use; }

void set_channel_printer(Printer printer) noexcept;
void set_screen_printer(Printer printer) noexcept;
// A fresh print target: no channel selected, no printer named, the screen not used yet.
void reset_print_target() noexcept;

// To the selected channel, as the line writer prints to it.
void print_to_channel(std::string_view text, LineEnd line_end);
// The same where nothing in it can fail and the screen has nothing to do: the selected channel's
// buffer is named and holds the text and its line end, so that nothing goes to MS-DOS and the print
// needs no service call around it. False, with nothing printed, otherwise.
[[nodiscard]] inline bool print_to_channel_if_room(std::string_view text, LineEnd line_end) noexcept {
    detail::PrintTarget& target = detail::print_target;
    ChannelBuffer* const buffer = target.selected_buffer;
    if (buffer == nullptr || !target.screen_in_use) return false;
    const std::size_t room = std::size_t{buffer->buffer_size} - buffer->position;
    std::uint8_t* const to = target.selected_bytes + buffer->position;
    if (line_end == LineEnd::with) {
        constexpr std::string_view end = platform::text::line_end;
        if (text.size() + end.size() > room) return false;
        buffer->position = static_cast<std::uint16_t>(buffer->position + text.size() + end.size());
        buffer->column = 0;
        std::memcpy(to + text.size(), end.data(), end.size());
        drop_selection();
    } else {
        if (text.size() > room) return false;
        buffer->position = static_cast<std::uint16_t>(buffer->position + text.size());
        // A width of 255 never wraps, so no line end is put in before the text.
        buffer->column = static_cast<std::uint8_t>(buffer->column + text.size());
    }
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
    return true;
}
// On the screen (or standard output), past the selection: for the channels that print on the screen.
void print_on_screen(std::string_view text, LineEnd line_end);

}  // namespace korvelin::frame
