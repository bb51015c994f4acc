// Runs a small test converter through start-up on the simulated platform, to its program end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/simulated/simulated_dos.h"
#include "services/frame/start_up.h"

namespace korvelin::testing {

struct Ending {
    bool ended = false;                     // the program ended through the platform
    std::optional<std::uint8_t> exit_code;  // nullopt: the MS-DOS 1 program end
    std::string output;                     // everything that reached standard output
};

// A converter is a plain function: state it needs comes through variables of the test.
inline Ending run_to_end(platform::SimulatedDos& dos, frame::ConverterEntry converter) {
    Ending ending;
    try {
        frame::start_up(dos, converter);
    } catch (const platform::ProgramEnded& ended) {
        ending.ended = true;
        ending.exit_code = ended.exit_code;
    }
    ending.output = dos.standard_output_bytes();
    return ending;
}

}  // namespace korvelin::testing
