// Runs the built korvelin binary as a user would, in a folder of the test, and captures what it shows.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scratch_folder.h"

extern char** environ;

namespace korvelin::testing {

struct Outcome {
    int exit_status = -1;
    std::string standard_output;
    std::string standard_error;
};

namespace detail {

// Spawns korvelin with the arguments in the folder: standard input from /dev/null, a session of
// its own (no controlling terminal, as in a script or a CI job), and standard output as the
// caller's actions set it.
template <class SetStandardOutput>
pid_t spawn_korvelin(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                     SetStandardOutput set_standard_output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    set_standard_output(actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::vector<std::string> words{KORVELIN_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawn(&pid, KORVELIN_BINARY, &actions, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

}  // namespace detail

// Starts korvelin with the arguments in the folder and returns at once with its process number
// (-1 if it could not start); its standard output goes to the named file in the folder.
[[nodiscard]] inline pid_t start_korvelin(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                                          const std::string& output_file, const std::string& error_file = {}) {
    return detail::spawn_korvelin(folder, arguments, [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!error_file.empty()) {
            posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
    });
}

// Runs korvelin with the arguments in the folder to its end; standard output captured through a
// pipe; no controlling terminal needed.
[[nodiscard]] inline Outcome run_korvelin(const std::filesystem::path& folder, const std::vector<std::string>& arguments) {
    int out[2];
    int err[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    if (pipe(err) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = detail::spawn_korvelin(folder, arguments, [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        for (const int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    });
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("posix_spawn failed");
    }
    Outcome outcome;
    char chunk[4096];
    // Standard error gets one line at most, written last: it fits in its pipe while standard
    // output is read to its end.
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) outcome.standard_output.append(chunk, static_cast<std::size_t>(n));
    for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;) outcome.standard_error.append(chunk, static_cast<std::size_t>(n));
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

}  // namespace korvelin::testing
