// The file services on the host platform, in a fresh folder that is the working directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "platform/current.h"
#include "platform/host/host_dos.h"
#include "services/files/channels.h"
#include "services/frame/action_lists.h"
#include "services/frame/heap.h"
#include "services/frame/run_error.h"
#include "services/frame/run_state.h"
#include "support/scratch_folder.h"
#include "support/service_state.h"

namespace korvelin::testing {

namespace fs = std::filesystem;

class HostFilesTest : public ::testing::Test {
protected:
    HostFilesTest() : dos(1, arguments()) {
        fresh_services(dos);
    }
    ~HostFilesTest() override {
        // What a test left open is closed as the end of the run would, through the same face.
        (void)failure_of([] { files::close_all_channels(); });
        files::forget_channels();
    }

    template <class Call>
    static frame::Failure failure_of(Call&& call) {
        return testing::failure_of(std::forward<Call>(call));
    }

    void put(const std::string& name, std::string_view bytes, fs::perms perms = fs::perms(0644)) const {
        folder.put(name, bytes, perms);
    }
    [[nodiscard]] std::optional<std::string> bytes_of(const std::string& name) const { return folder.bytes_of(name); }
    [[nodiscard]] bool exists(const std::string& name) const { return folder.exists(name); }
    // The folder as MS-DOS names it: C:\ is the host root.
    [[nodiscard]] std::string dos_folder() const { return folder.dos_name(); }

    ScratchFolder folder{Enter::as_working_directory};
    platform::HostDos dos;

private:
    static char** arguments() {
        static char program[] = "korvelin";
        static char* list[] = {program, nullptr};
        return list;
    }
};

}  // namespace korvelin::testing
