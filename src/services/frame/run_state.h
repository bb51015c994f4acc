// The state of one run, shared by the frame's raise, trap, end and start-up, with the services'
// search record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "services/frame/failure_state.h"
#include "services/frame/failure_trap.h"
#include "services/frame/run_error.h"

namespace korvelin::frame::detail {

struct RunState {
    // The failure state proper.
    Failure failure = Failure::none;
    FailurePosition position{};
    std::uint16_t line = 0;  // the converter's statements carry no line numbers
    bool in_trap = false;
    TrapCode trap = nullptr;

    // The failure that the trap took, for removing the trap inside the trap code.
    Failure trapped_failure = Failure::none;
    FailurePosition trapped_position{};
    std::optional<Site> trapped_site;

    // The converter's call into the services that is active now (its mark's own copy of the
    // site), and the one of the failure raised last.
    const Site* active_site = nullptr;
    std::optional<Site> failure_site;

    bool started = false;         // the converter's first statement has run
    bool goes_to_trap = false;    // the raise under way is taken by the trap
    bool converting = false;      // end_cleanly came from the converter's main sequence, not its trap code
    bool file_converted = false;  // the converter's file has its converted text under its name

    // The end of the run under way: the converter's call it runs for, the action it is in, and
    // how often each action has failed, so that one that fails without end is given up.
    bool ending = false;
    std::optional<Site> ending_site;
    std::optional<std::size_t> ending_action;
    std::array<std::uint16_t, 16> ending_action_failures{};

    std::array<char, 8> device{};  // the failing device, noted by the hardware-failure handler
    std::uint8_t device_length = 0;

    // What the service call under way works on (a name as typed, an MS-DOS path, a channel's
    // file), held by the call; and, copied at the raise, what the failure raised last concerned
    // and why, in the words that the run's parting line gives a user.
    std::string_view subject;
    std::string failure_subject;
    std::string failure_reason;

    // The disk transfer area of the services' searches: the command tail at offset 81h is never it.
    platform::FindRecord search_record{};
};

extern RunState run;

// Clears everything for a fresh run; start-up calls it first.
void reset_run_state();

}  // namespace korvelin::frame::detail

namespace korvelin::frame {

// The services' search record of this run, made afresh with the rest of the run's state.
[[nodiscard]] platform::FindRecord& search_record() noexcept;

}  // namespace korvelin::frame
