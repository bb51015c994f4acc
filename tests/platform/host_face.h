// The host face for the platform tests: a HostDos whose current directory is a fresh folder.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "face.h"
#include "platform/host/host_dos.h"
#include "support/scratch_folder.h"

namespace korvelin::testing {

// Runs a real HostDos inside a scratch folder and gives the tests a second way to the same files
// through plain host calls, so that what the platform did can be checked from outside it. The
// working directory and KORVELIN_PRINTER belong to the whole process, so two of these cannot be
// used side by side independently. The destructor removes the variable and lets go of the locks.
class HostFace {
public:
    static constexpr const char* name = "host";

    // The display stays in memory: no test of the platform draws on the terminal it runs in.
    HostFace() : dos_(1, program_arguments()) {
        dos_.use_display_terminal(-1);
        ::setenv("KORVELIN_PRINTER", host_path("printer").c_str(), 1);
    }
    // A copy would close the same lock descriptors a second time.
    HostFace(const HostFace&) = delete;
    HostFace& operator=(const HostFace&) = delete;

    // The first printer is the file that KORVELIN_PRINTER names, made at the first byte.
    std::string printer_bytes() const { return file_bytes("printer").value_or(""); }
    // The folder "missing" is never made here, so the printer file can be neither opened nor
    // created.
    void make_printer_unusable() { ::setenv("KORVELIN_PRINTER", host_path("missing/printer").c_str(), 1); }

    platform::Dos& dos() { return dos_; }
    platform::HostDos& host_dos() { return dos_; }

    // C:\ is the host root, so the folder's MS-DOS name is its host path in upper case.
    std::string current_dos_directory() const { return scratch_.dos_name(); }

    // The stream is a temporary that closes at the end of its statement, so the bytes are written
    // before the mode can forbid it. Setting the mode outright makes it independent of the umask.
    void put_file(std::string_view relative, std::string_view bytes, Mode mode = Mode::normal) {
        const auto path = host_path(relative);
        std::ofstream(path, std::ios::binary) << bytes;
        std::filesystem::permissions(path, mode == Mode::read_only ? std::filesystem::perms(0444)
                                                                   : std::filesystem::perms(0644));
    }
    void make_directory(std::string_view relative) { std::filesystem::create_directories(host_path(relative)); }

    // An absent or unreadable file gives nullopt, an empty one gives an empty string.
    std::optional<std::string> file_bytes(std::string_view relative) const {
        std::ifstream in(host_path(relative), std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // symlink_status looks at the link itself, so a link whose target is missing still exists
    // here. A failed lookup counts as absent.
    bool exists(std::string_view relative) const {
        std::error_code ignored;
        return std::filesystem::exists(std::filesystem::symlink_status(host_path(relative), ignored));
    }

    bool can_show(Outsider what) const { return what != Outsider::other_owner || ::geteuid() == 0; }
    void make_outsider(std::string_view relative, Outsider what) {
        const auto path = host_path(relative);
        switch (what) {
            case Outsider::other_owner:
                if (::chown(path.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown failed");
                break;
            case Outsider::second_link:
                // Goes into the same folder as the file and raises its link count; the original
                // name stays as it was.
                std::filesystem::create_hard_link(path, path.parent_path() / ("second name of " + path.filename().string()));
                break;
            case Outsider::locked_by_another_run: {
                // Another open of the file, as another process would make, holding the lock.
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                // flock belongs to the open file and not to the process, so this lock conflicts
                // with the platform's own even within one process. LOCK_NB turns a lock held
                // elsewhere into a failure instead of a wait.
                if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("flock failed");
                lock_holders_.push_back(fd);
                break;
            }
        }
    }
    // The rename puts a different host file under the old name; a handle opened before keeps the
    // earlier one.
    void replace_behind(std::string_view relative, std::string_view bytes) {
        const auto saved = host_path(std::string(relative) + "-saved");
        std::ofstream(saved, std::ios::binary) << bytes;
        std::filesystem::rename(saved, host_path(relative));
    }
    void end_run() { dos_.carry_out_deletions(); }
    // Unlike replace_behind, this grows the same host file, so handles already open see the added
    // bytes.
    void append_behind(std::string_view relative, std::string_view bytes) {
        std::ofstream(host_path(relative), std::ios::binary | std::ios::app) << bytes;
    }
    // Closing the descriptors releases their locks.
    ~HostFace() {
        for (const int fd : lock_holders_) ::close(fd);
        ::unsetenv("KORVELIN_PRINTER");
    }

    std::filesystem::path host_path(std::string_view relative) const { return scratch_.path() / relative; }
    const std::filesystem::path& folder() const { return scratch_.path(); }

private:
    // Static and writable, because the argument list is handed over as char** and has to outlive
    // the constructor call that uses it.
    static char** program_arguments() {
        static char program[] = "korvelin";
        static char* arguments[] = {program, nullptr};
        return arguments;
    }

    // Declared before dos_ so that the folder is already the working directory when HostDos is
    // built, and is destroyed only after it.
    ScratchFolder scratch_{Enter::as_working_directory};
    platform::HostDos dos_;
    std::vector<int> lock_holders_;
};

}  // namespace korvelin::testing
