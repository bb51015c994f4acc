// The failure state of the run: the failure raised last, where it came from, and the trap's state.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/frame/run_error.h"

namespace korvelin::frame {

// Where a failing call returns into the converter's code: a paragraph and the return point in it.
struct FailurePosition {
    std::uint16_t paragraph = 0;
    std::uint16_t offset = 0;
    friend bool operator==(const FailurePosition&, const FailurePosition&) = default;
};

// The converter's code has no load address here, so its paragraph is a number of our own.
inline constexpr std::uint16_t converter_paragraph = 0x1C4F;
inline constexpr std::string_view converter_name = "KORVELIN";

// The position of a call site of the converter: the same site always gives the same position.
[[nodiscard]] FailurePosition position_of(const Site& site) noexcept;

// The failure code now: 0 while none, the raised code while the trap code or the end runs.
[[nodiscard]] Failure failure_code() noexcept;
// The position found by the last raise.
[[nodiscard]] FailurePosition failure_position() noexcept;
// Whether the trap code runs or the end of the run has begun.
[[nodiscard]] bool in_trap() noexcept;
// The device that the hardware-failure handler noted last: "A:" for a disk, the 8-character
// name for a character device; empty while none failed.
[[nodiscard]] std::string_view failing_device() noexcept;

}  // namespace korvelin::frame
