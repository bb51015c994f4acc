// The simulated machine and run state that each fuzz input starts from, and a check that stops loudly.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../support/service_state.h"
#include "platform/current.h"
#include "platform/simulated/simulated_dos.h"
#include "services/files/channels.h"
#include "services/frame/action_lists.h"
#include "services/frame/heap.h"
#include "services/frame/run_error.h"
#include "services/frame/run_state.h"

namespace korvelin::fuzzing {

// C:\WORK\SUB is the current directory; a fresh data area and run state.
inline platform::SimulatedDos& fresh_machine() {
    static std::unique_ptr<platform::SimulatedDos> dos;
    files::forget_channels();
    dos = std::make_unique<platform::SimulatedDos>();
    dos->make_directory(R"(C:\WORK\SUB)");
    dos->set_current_directory(R"(C:\WORK\SUB)");
    testing::fresh_services(*dos);
    return *dos;
}

using testing::failure_of;

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

}  // namespace korvelin::fuzzing
