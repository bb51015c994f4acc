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
#include <utility>
#include <system_error>

#include "platform/current.h"
#include "platform/host/host_dos.h"
#include "services/files/channels.h"
#include "services/frame/action_lists.h"
#include "services/frame/heap.h"
#include "services/frame/run_error.h"
#include "services/frame/run_state.h"
#include "service_state.h"

namespace korvelin::testing {

namespace fs = std::filesystem;

// A folder made with mkdtemp and made the working directory, removed with everything in it.
class HostFolder {
public:
    HostFolder() : previous_(fs::current_path()) {
        std::string pattern = (fs::temp_directory_path() / "kvf-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        fs::current_path(pattern);
        path_ = fs::current_path();
    }
    ~HostFolder() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
        fs::remove_all(path_, ignored);
    }
    HostFolder(const HostFolder&) = delete;
    HostFolder& operator=(const HostFolder&) = delete;

    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path previous_;
    fs::path path_;
};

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
        const fs::path path = folder.path() / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        fs::permissions(path, perms);
    }
    [[nodiscard]] std::optional<std::string> bytes_of(const std::string& name) const {
        std::ifstream in(folder.path() / name, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    [[nodiscard]] bool exists(const std::string& name) const {
        std::error_code ignored;
        return fs::exists(fs::symlink_status(folder.path() / name, ignored));
    }
    // The folder as MS-DOS names it: C:\ is the host root.
    [[nodiscard]] std::string dos_folder() const {
        std::string text = "C:" + folder.path().string();
        for (char& c : text) {
            if (c == '/') c = '\\';
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return text;
    }

    HostFolder folder;
    platform::HostDos dos;

private:
    static char** arguments() {
        static char program[] = "korvelin";
        static char* list[] = {program, nullptr};
        return list;
    }
};

}  // namespace korvelin::testing
