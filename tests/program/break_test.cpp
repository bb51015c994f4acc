// A break through the built binary: Ctrl+C, SIGTERM and SIGHUP in the middle of a conversion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/run_binary.h"

namespace korvelin::testing {
namespace {

namespace fs = std::filesystem;

TEST(BreakThroughBinary, ASignalMidRunEndsItAsABreakDoes) {
    const std::string line = "Sphinx of black quartz, judge my vow; the quick brown fox jumps over a dog.\r\n";
    std::string text;
    for (int i = 0; i < 500000; ++i) text += line;  // long enough to be caught in the middle
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        ScratchFolder folder;
        folder.put("big.txt", text);
        const pid_t pid = start_korvelin(folder.path(), {"big.txt"}, "out");
        ASSERT_GT(pid, 0);
        // Once "TMP" has its first block the loop is running; then the signal comes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto tmp_has_data = [&] {
            std::error_code missing;
            const auto size = fs::file_size(folder.path() / "TMP", missing);
            return !missing && size > 0;
        };
        while (!tmp_has_data() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(pid, signal_number);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string out = folder.bytes_of("out").value_or("");
        EXPECT_TRUE(out.ends_with("*Break*")) << out.substr(out.size() > 60 ? out.size() - 60 : 0);
        EXPECT_EQ(folder.bytes_of("big.txt"), text) << "the input is unchanged";
        // Both channels were closed: "TMP" holds every line written so far, whole.
        const std::string tmp = folder.bytes_of("TMP").value_or("");
        EXPECT_GT(tmp.size(), 0u);
        EXPECT_LT(tmp.size(), text.size());
        EXPECT_EQ(tmp.size() % line.size(), 0u);
    }
}

}  // namespace
}  // namespace korvelin::testing
