// Runs a small test converter through start-up on the simulated platform, to its program end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/current.h"
#include "platform/simulated/simulated_dos.h"
#include "services/frame/failure_state.h"
#include "services/frame/failure_trap.h"
#include "services/frame/start_up.h"
#include "services/service_actions.h"

namespace korvelin::testing {

// A failure position as the report prints it: four upper-case hex digits, a colon, four more.
inline bool is_printed_position(std::string_view text) {
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if (text.size() != 9 || text[4] != ':') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != 4 && !hex(text[i])) return false;
    }
    return true;
}

struct Ending {
    bool ended = false;                             // the program ended through the platform
    std::optional<std::uint8_t> exit_code;          // nullopt: the MS-DOS 1 program end
    std::string output;                             // everything that reached standard output
    frame::Failure trapped = frame::Failure::none;  // the failure that the test's trap took
    frame::FailurePosition trapped_position{};
};

// A converter is a plain function: what it needs comes through variables of the test.
inline Ending run_to_end(platform::SimulatedDos& dos, frame::ConverterEntry converter) {
    Ending ending;
    try {
        frame::start_up(dos, services::register_service_actions, converter);
    } catch (const platform::ProgramEnded& ended) {
        ending.ended = true;
        ending.exit_code = ended.exit_code;
    }
    ending.output = dos.standard_output_bytes();
    return ending;
}

namespace detail {
inline std::function<void()> body;
inline std::function<void()> trap_body;
inline Ending* current = nullptr;

inline void note_and_end() {
    current->trapped = frame::failure_code();
    current->trapped_position = frame::failure_position();
    if (trap_body) trap_body();
    frame::end_cleanly();
}

inline void converter_with_trap() {
    frame::install_failure_trap(note_and_end);
    body();
}
}  // namespace detail

// Runs the body as the converter, after it installed a trap that notes the failure it takes,
// runs the trap body if there is one, and ends the run.
inline Ending run_with_trap(platform::SimulatedDos& dos, std::function<void()> body,
                            std::function<void()> trap_body = {}) {
    Ending noted;
    detail::current = &noted;
    detail::body = std::move(body);
    detail::trap_body = std::move(trap_body);
    Ending ending = run_to_end(dos, detail::converter_with_trap);
    ending.trapped = noted.trapped;
    ending.trapped_position = noted.trapped_position;
    detail::body = {};
    detail::trap_body = {};
    detail::current = nullptr;
    return ending;
}

// A service entry of the test's own: marks the converter's call, then raises.
inline void failing_service(frame::Failure failure, const frame::Site& site = frame::Site::current()) {
    const frame::ServiceCall call(site);
    frame::raise_run_error(failure);
}

}  // namespace korvelin::testing
