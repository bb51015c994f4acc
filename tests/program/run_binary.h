// Runs the built korvelin binary as a user would, in a scratch folder, and captures what it shows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvelin::testing {

struct Outcome {
    int exit_status = -1;
    std::string standard_output;
};

// A fresh folder under the system's temporary directory, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    void put(const std::string& name, const std::string& bytes, std::filesystem::perms perms = std::filesystem::perms(0644)) const;
    [[nodiscard]] std::optional<std::string> bytes_of(const std::string& name) const;
    [[nodiscard]] std::vector<std::string> names() const;  // sorted

private:
    std::filesystem::path path_;
};

// Runs korvelin with the arguments in the folder; standard input from /dev/null, standard output
// captured through a pipe; no controlling terminal needed.
[[nodiscard]] Outcome run_korvelin(const std::filesystem::path& folder, const std::vector<std::string>& arguments);

}  // namespace korvelin::testing
