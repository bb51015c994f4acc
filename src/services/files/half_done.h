// What a channel operation is in the middle of, so that the hardware-failure handler can finish it.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/dos.h"

namespace korvelin::files {

struct HalfDone {
    std::int16_t closing_channel = 0;             // a channel whose handle is being closed
    std::optional<platform::Handle> bare_handle;  // a handle that an open is closing right after the create
    std::uint16_t opening_record = 0;             // the record of an open not yet entered in the table
};

namespace detail {
extern HalfDone half_done;
}

// Marks the channel as being closed for as long as the mark lives. The mark only clears the note
// when it goes: the handler does the freeing, and a failure that unwinds through here finds it done.
class ClosingMark {
public:
    explicit ClosingMark(std::int16_t channel) noexcept { detail::half_done.closing_channel = channel; }
    ~ClosingMark() { detail::half_done.closing_channel = 0; }
    ClosingMark(const ClosingMark&) = delete;
    ClosingMark& operator=(const ClosingMark&) = delete;
};

}  // namespace korvelin::files
