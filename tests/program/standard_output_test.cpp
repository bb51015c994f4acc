// Standard output through the built binary when it is not the console: the exact texts, written in
// a few host writes, each before the calls that come after it in the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/redirected_messages.h"
#include "support/run_binary.h"

namespace korvelin::testing {
namespace {

namespace fs = std::filesystem;

std::string banner() { return redirected_banner(); }
// What a run shows up to the moment it starts reading the input, and what it shows after the rename.
std::string before_reading() { return redirected_up_to_progress(); }
std::string after_renaming() { return redirected_closing(); }
std::string usage_text() { return redirected_usage(); }

int lines_in(const std::string& text) {
    int lines = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
    return lines;
}

bool has_strace() { return std::system("command -v strace >/dev/null 2>&1") == 0; }

// The calls that mark the steps of a run, each under every name that a C library may give it:
// the read of the input, the listing of a folder, the rename.
struct Step {
    std::vector<std::string_view> names;
    [[nodiscard]] bool is(std::string_view name) const {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
};
const Step reading{{"pread64", "pread"}};
const Step listing{{"getdents64", "getdents"}};
const Step renaming{{"renameat2", "renameat", "rename"}};
const Step looking_at_the_working_folder{{"getcwd"}};
// strace's filter for them, which leaves out the names that this machine does not have.
const std::string traced_calls = "trace=write,getcwd,/^getdents(64)?$,/^pread(64)?$,/^rename(at2?)?$";

// One traced call: its name, its descriptor (for a write) and what it returned.
struct Call {
    std::string name;
    int fd = -1;
    long result = -1;
};

std::vector<Call> calls_in(const fs::path& trace) {
    std::vector<Call> calls;
    std::ifstream in(trace);
    for (std::string text; std::getline(in, text);) {
        const auto open = text.find('(');
        const auto equals = text.rfind(" = ");
        if (open == std::string::npos || equals == std::string::npos) continue;
        Call call;
        call.name = text.substr(0, open);
        if (call.name == "write") call.fd = std::atoi(text.c_str() + open + 1);
        call.result = std::atol(text.c_str() + equals + 3);
        calls.push_back(call);
    }
    return calls;
}

enum class Output { file,
                    pipe,
                    socket,
                    null_device };

struct Traced {
    int exit_status = -1;
    std::string standard_output;  // what reached it (nothing for the null device)
    std::vector<Call> calls;
};

// Runs korvelin under strace in the folder, with standard input from /dev/null, a session of its
// own (no terminal) and standard output of the given kind.
Traced run_traced(const ScratchFolder& folder, const std::vector<std::string>& arguments, Output output) {
    const ScratchFolder elsewhere;
    const fs::path trace = elsewhere.path() / "trace";
    const fs::path output_file = elsewhere.path() / "out";
    int ends[2] = {-1, -1};
    if (output == Output::pipe && ::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (output == Output::socket && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::runtime_error("socketpair failed");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    switch (output) {
        case Output::file:
            posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            break;
        case Output::null_device: posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0); break;
        case Output::pipe:
        case Output::socket: posix_spawn_file_actions_adddup2(&actions, ends[1], 1); break;
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::vector<std::string> words{"strace", "-qq", "-o", trace.string(), "-e", traced_calls, KORVELIN_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // LeakSanitizer cannot work under a tracer, and its report would change the exit status.
    std::vector<std::string> variables{"ASAN_OPTIONS=detect_leaks=0"};
    for (char** v = environ; *v != nullptr; ++v) {
        if (!std::string_view(*v).starts_with("ASAN_OPTIONS=")) variables.emplace_back(*v);
    }
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "strace", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw std::runtime_error("strace could not start");

    Traced traced;
    if (output == Output::pipe || output == Output::socket) {
        ::close(ends[1]);
        char chunk[4096];
        for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;) traced.standard_output.append(chunk, static_cast<std::size_t>(n));
        ::close(ends[0]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    traced.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (output == Output::file) {
        std::ifstream in(output_file, std::ios::binary);
        traced.standard_output.assign(std::istreambuf_iterator<char>(in), {});
    }
    traced.calls = calls_in(trace);
    return traced;
}

// The bytes that reached standard output before the run's first call of that name, and from its
// last one on; and how many writes carried them all. The run's calls start at its first look at the
// working folder: the sanitizers read and write files of their own before.
struct Around {
    long before = 0;
    long after = 0;
    int writes = 0;
};

Around writes_around(const std::vector<Call>& calls, const Step& first, const Step& last) {
    Around around;
    bool seen_first = false;
    bool seen_last = false;
    bool started = false;
    for (const Call& call : calls) {
        if (looking_at_the_working_folder.is(call.name)) started = true;
        if (started && first.is(call.name)) seen_first = true;
        if (started && last.is(call.name)) {
            seen_last = true;
            around.after = 0;
        }
        if (call.name != "write" || call.fd != 1) continue;
        ++around.writes;
        if (!seen_first) around.before += call.result;
        if (seen_last) around.after += call.result;
    }
    return around;
}

const std::string hello = "Hello, World\r\n";
const std::string hello_converted =
    "H\xEE\x9C\x9C"
    "0, W0r\x9C"
    "d\r\n";

struct Case {
    const char* what;
    Output output;
};
const Case outputs[] = {
    {"a file", Output::file},
    {"a pipe", Output::pipe},
    {"a socket", Output::socket},
    {"the null device", Output::null_device},
};

// A converted run and a refused one: what each shows on standard output, split at the two calls
// that its texts come before and after.
struct RunCase {
    const char* what;
    const char* input;  // notes.txt's bytes, or none
    const char* argument;
    int exit_status;
    std::string (*shown_before)();
    std::string (*shown_after)();
    const Step* first;             // what shown_before precedes
    const Step* last;              // what shown_after follows
    const std::string* converted;  // notes.txt's bytes after the run, where it has any
};
const RunCase runs[] = {
    // The banner and the progress line are out before the input is read, the closing text only
    // after the rename: as each byte by itself would have been.
    {"a conversion", hello.c_str(), "notes.txt", 0, before_reading, after_renaming, &reading, &renaming, &hello_converted},
    // The banner before the run looks for the file; the usage text after the folder was searched.
    {"a refused run", nullptr, "missing.txt", 1, banner, usage_text, &looking_at_the_working_folder, &listing, nullptr},
};

TEST(StandardOutputNotTheConsole, EachTextIsShownWholeBeforeTheCallsThatFollowIt) {
    if (!has_strace()) GTEST_SKIP() << "strace is not installed";
    for (const RunCase& r : runs) {
        for (const Case& c : outputs) {
            SCOPED_TRACE(std::string(r.what) + " into " + c.what);
            ScratchFolder folder;
            if (r.input) folder.put("notes.txt", r.input);
            const Traced run = run_traced(folder, {r.argument}, c.output);
            EXPECT_EQ(run.exit_status, r.exit_status);
            if (r.converted) {
                EXPECT_EQ(folder.bytes_of("notes.txt"), *r.converted);
            }
            const std::string before = r.shown_before();
            const std::string after = r.shown_after();
            if (c.output != Output::null_device) {
                EXPECT_EQ(run.standard_output, before + after);
            }
            const Around around = writes_around(run.calls, *r.first, *r.last);
            if (c.output == Output::null_device) {
                // The null device keeps nothing: no host write is made to it.
                EXPECT_EQ(around.writes, 0);
                continue;
            }
            EXPECT_EQ(around.before, static_cast<long>(before.size()));
            EXPECT_EQ(around.after, static_cast<long>(after.size()));
            // One write per line, where each byte was one before.
            EXPECT_EQ(around.writes, lines_in(before + after));
        }
    }
}

}  // namespace
}  // namespace korvelin::testing
