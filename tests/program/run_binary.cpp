/*
 * Runs the built program as a child process in a throwaway folder and returns its exit status and
 * standard output. A test fills a ScratchFolder, passes its path to run_korvelin, then looks at
 * the files left behind; the folder goes with the object. The child's descriptors, working folder
 * and session are set through posix_spawn, so the test process keeps its own.
 */
#include "program/run_binary.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace korvelin::testing {

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvelin-XXXXXX").string();
    // mkdtemp writes the unique name over the six X's in place, so path_ can be taken only
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    // Failures to change permissions or remove files are dropped, because an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    // Give write access back so that read-only leftovers can be removed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

void ScratchFolder::put(const std::string& name, const std::string& bytes, std::filesystem::perms perms) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    // Comes after the write, so that a mode such as 0444 cannot block it, and sets the exact mode
    // whatever the umask.
    std::filesystem::permissions(file, perms);
}

std::optional<std::string> ScratchFolder::bytes_of(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    // Keeps a missing file (no value) apart from an empty one (an empty string).
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> ScratchFolder::names() const {
    std::vector<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) result.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(result.begin(), result.end());
    return result;
}

Outcome run_korvelin(const std::filesystem::path& folder, const std::vector<std::string>& arguments) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the order added, so the pipe is copied to descriptor 1 before its
    // original ends are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: no controlling terminal, as in a script or a CI job.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::vector<std::string> words{KORVELIN_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers reach into words, which must not change until the spawn is done.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, KORVELIN_BINARY, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While the parent held this write end, the read loop would never see end of file.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error("posix_spawn failed");
    }
    Outcome outcome;
    char chunk[4096];
    // Drains the pipe before waiting: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) outcome.standard_output.append(chunk, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by signal follows the shell's convention: SIGINT, number 2, gives 130.
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

}  // namespace korvelin::testing
