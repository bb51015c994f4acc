// The run on a real terminal: tmux plays the user's terminal, and its pane is read back afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "converter/messages.h"
#include "program/run_binary.h"

namespace korvelin::testing {
namespace {

using namespace korvelin::converter;

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string output_of(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    std::array<char, 4096> chunk{};
    for (std::size_t n; (n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) text.append(chunk.data(), n);
    pclose(pipe);
    return text;
}

// One tmux server of its own, 80 x 25, running korvelin in the folder and keeping the pane afterwards.
class Terminal {
public:
    explicit Terminal(const std::string& folder) : socket_("korvelin-test-" + std::to_string(getpid())) {
        tmux_ = "tmux -L " + socket_ + " -f /dev/null ";
        folder_ = folder;
    }
    ~Terminal() { (void)std::system((tmux_ + "kill-server 2>/dev/null").c_str()); }

    // Runs korvelin with the argument and waits (at most a few seconds) for it to end.
    int run(const std::string& argument) {
        const std::string script = "cd " + shell_quote(folder_) + " && " + shell_quote(KORVELIN_BINARY) + " " +
                                   shell_quote(argument) + "; echo $? > status; tmux -L " + socket_ +
                                   " wait-for -S finished; sleep 30";
        const std::string start = tmux_ + "new-session -d -x 80 -y 25 " + shell_quote(script);
        if (std::system(start.c_str()) != 0) return -1;
        if (std::system(("timeout 20 " + tmux_ + "wait-for finished").c_str()) != 0) return -1;
        return 0;
    }
    std::string pane() { return output_of(tmux_ + "capture-pane -p"); }

private:
    std::string socket_;
    std::string tmux_;
    std::string folder_;
};

std::string row(const TwoToneMessage& m) { return std::string(m.first_letter) + std::string(m.rest); }

TEST(RunOnATerminal, ShowsBannerProgressAndClosingOnACleanScreen) {
    if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    ScratchFolder folder;
    folder.put("notes.txt", "Hello, World\r\n");
    Terminal terminal(folder.path().string());
    ASSERT_EQ(terminal.run("notes.txt"), 0);
    EXPECT_EQ(folder.bytes_of("status"), "0\n");
    const std::string expected = row(banner_1) + "\n" + row(banner_2) + "\n" + row(banner_3) + "\n\n" + row(progress) +
                                 "\n\n" + row(closing_1) + "\n\n" + row(closing_2) + "\n" + row(closing_3) + "\n";
    EXPECT_EQ(terminal.pane().substr(0, expected.size()), expected);
}

TEST(RunOnATerminal, ShowsTheUsageTextForAMissingFile) {
    if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    ScratchFolder folder;
    Terminal terminal(folder.path().string());
    ASSERT_EQ(terminal.run("missing.txt"), 0);
    EXPECT_EQ(folder.bytes_of("status"), "1\n");
    const std::string expected = row(banner_1) + "\n" + row(banner_2) + "\n" + row(banner_3) + "\n\n" + row(usage_1) +
                                 "\n\n" + row(usage_2) + "\n\n" + row(usage_3) + "\n";
    EXPECT_EQ(terminal.pane().substr(0, expected.size()), expected);
}

}  // namespace
}  // namespace korvelin::testing
