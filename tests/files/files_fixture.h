// A fresh simulated machine and run state for each test of the file services.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/current.h"
#include "platform/simulated/simulated_dos.h"
#include "services/files/channel_record.h"
#include "services/files/channels.h"
#include "services/files/reader.h"
#include "services/frame/action_lists.h"
#include "services/frame/heap.h"
#include "services/frame/run_error.h"
#include "services/frame/run_state.h"
#include "services/frame/string_space.h"
#include "support/service_state.h"

namespace korvelin::testing {

// Drives A:, B: and C:, with C:\WORK\SUB the current directory of C:; a full 64 KB data area;
// the services' actions registered as start-up registers them.
class FilesTest : public ::testing::Test {
protected:
    FilesTest() { reset_machine(); }
    ~FilesTest() override { files::forget_channels(); }

    // A new machine and a new run, for the rows of a table that each need a clean start.
    void reset_machine() {
        files::forget_channels();
        std::destroy_at(&dos);
        std::construct_at(&dos);
        dos.make_directory(R"(C:\WORK\SUB)");
        dos.set_current_directory(R"(C:\WORK\SUB)");
        fresh_services(dos);
    }

    template <class Call>
    static frame::Failure failure_of(Call&& call) {
        return testing::failure_of(std::forward<Call>(call));
    }

    static std::string read_line_of(std::int16_t channel) {
        frame::Text line;
        files::read_line(channel, line);
        return std::string(line.view());
    }

    // Every line, with the end-of-file test before each read as the converter makes it.
    static std::vector<std::string> read_to_end(std::int16_t channel) {
        std::vector<std::string> lines;
        while (files::end_of_file(channel) == 0) lines.push_back(read_line_of(channel));
        return lines;
    }

    static platform::Handle channel_handle(std::int16_t channel) { return files::channel_record(channel)->handle; }

    platform::SimulatedDos dos;
};

}  // namespace korvelin::testing
