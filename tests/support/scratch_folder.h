// A fresh folder for one test, removed with everything in it however the test left its permissions.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvelin::testing {

// Whether the folder becomes the test program's working directory while it lives.
enum class Enter : std::uint8_t { stay_outside,
                                  as_working_directory };

// A folder made with mkdtemp, under the system's temporary directory unless another parent is
// given (a test that needs a second file system names one). On leaving, the old working
// directory comes back (when the folder was entered), every folder inside is opened again for its
// owner, and the folder goes with everything in it.
class ScratchFolder {
public:
    explicit ScratchFolder(Enter enter = Enter::stay_outside,
                           const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        // A path through the folder reaches it by its 8.3 form, which must not be shared with the
        // scratch folders of tests running beside this one: eight letters fit the form whole.
        std::string pattern = (parent / "kvXXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        if (enter == Enter::as_working_directory) {
            previous_ = std::filesystem::current_path();
            std::filesystem::current_path(pattern);
            path_ = std::filesystem::current_path();
        } else {
            path_ = pattern;
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (previous_) std::filesystem::current_path(*previous_, ignored);
        // Folders a test made unwritable or unlistable must be opened again before they can go;
        // each is opened before the walk steps into it. A link is never followed out of the folder.
        ::chmod(path_.c_str(), 0700);
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
            }
        }
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Writes a file (and the folders on its way) with the given permissions.
    void put(std::string_view name, std::string_view bytes,
             std::filesystem::perms perms = std::filesystem::perms(0644)) const {
        const auto file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        std::filesystem::permissions(file, perms);
    }
    [[nodiscard]] std::optional<std::string> bytes_of(std::string_view name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Whether the name is there, as a file, a folder or a link (even a dangling one).
    [[nodiscard]] bool exists(std::string_view name) const {
        std::error_code ignored;
        return std::filesystem::exists(std::filesystem::symlink_status(path_ / name, ignored));
    }
    // The names in the folder, sorted.
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            result.push_back(entry.path().filename().string());
        }
        std::sort(result.begin(), result.end());
        return result;
    }
    // The folder as MS-DOS names it: C:\ is the host root.
    [[nodiscard]] std::string dos_name() const {
        std::string text = "C:" + path_.string();
        for (char& c : text) {
            if (c == '/') c = '\\';
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return text;
    }

private:
    std::optional<std::filesystem::path> previous_;
    std::filesystem::path path_;
};

}  // namespace korvelin::testing
