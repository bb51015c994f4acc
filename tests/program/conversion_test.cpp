// The whole run through the built binary, in real folders, with standard output redirected.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/redirected_messages.h"
#include "support/run_binary.h"

namespace korvelin::testing {
namespace {

namespace fs = std::filesystem;

std::string banner() { return redirected_banner(); }
std::string success_text() { return redirected_up_to_progress() + redirected_closing(); }
// The usage text comes after whatever was already printed, so the argument tells how far a run
// got: the banner alone for a name refused at the start, the progress text for a failure after the
// conversion.
std::string usage_after(const std::string& before) { return before + redirected_usage(); }

const std::string hello = "Hello, World\r\n";
// The literal is split because a hex escape takes in every hex digit that follows: "\x9C" would
// swallow the "0" and the "d". Compared with the input, "e" becomes EEh, "l" 9Ch and "o" the digit
// 0, while the other characters stay.
const std::string hello_converted =
    "H\xEE\x9C\x9C"
    "0, W0r\x9C"
    "d\r\n";

fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions(); }

class ConversionThroughBinary : public ::testing::TestWithParam<std::string> {};

// The file is always stored as "notes.txt" and only the argument changes its spelling. The new
// file must take over the old one's name as spelled on the disk and its mode 0640, and the exact
// folder list shows that no TMP is left.
TEST_P(ConversionThroughBinary, ConvertsInPlaceKeepingSpellingAndMode) {
    ScratchFolder folder;
    folder.put("notes.txt", hello, fs::perms(0640));
    const Outcome outcome = run_korvelin(folder.path(), {GetParam()});
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.standard_output, success_text());
    EXPECT_EQ(folder.bytes_of("notes.txt"), hello_converted);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(mode_of(folder.path() / "notes.txt"), fs::perms(0640));
}

INSTANTIATE_TEST_SUITE_P(AnySpelling, ConversionThroughBinary, ::testing::Values("notes.txt", "NOTES.TXT", "Notes.Txt"));

// Each refusal comes before any output is made: the list of names is exact, so a leftover TMP
// would fail the test just as a changed input would.
TEST(ConversionThroughBinaryFailures, RefusedNamesLeaveEverythingAsItWas) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"no argument", {}},
        {"a missing file", {"missing.txt"}},
        {"a directory", {"sub"}},
        {"a wildcard", {"*.txt"}},
        {"a tab", {"\tnotes.txt"}},
        {"a missing directory", {"nowhere/notes.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        folder.put("notes.txt", hello);
        fs::create_directory(folder.path() / "sub");
        const Outcome outcome = run_korvelin(folder.path(), c.arguments);
        EXPECT_EQ(outcome.exit_status, 1);
        EXPECT_EQ(outcome.standard_output, usage_after(banner()));
        EXPECT_EQ(folder.bytes_of("notes.txt"), hello);
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"notes.txt", "sub"}));
    }
}

// Reading /dev/zero never reaches an end, and opening a pipe for reading waits for a writer. The
// refusal must therefore come before the file is opened in the ordinary way, or the run would hang
// here.
TEST(ConversionThroughBinaryEdges, AHostDeviceOrPipeIsRefusedAtOnce) {
    ScratchFolder folder;
    fs::create_symlink("/dev/zero", folder.path() / "zero.txt");
    ASSERT_EQ(::mkfifo((folder.path() / "pipe.txt").c_str(), 0644), 0);
    for (const char* name : {"zero.txt", "pipe.txt"}) {
        SCOPED_TRACE(name);
        const Outcome outcome = run_korvelin(folder.path(), {name});
        EXPECT_EQ(outcome.exit_status, 1);
        EXPECT_EQ(outcome.standard_output, usage_after(banner()));
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"pipe.txt", "zero.txt"}));
    }
}

TEST(ConversionThroughBinaryEdges, EmptyFileStaysEmpty) {
    ScratchFolder folder;
    folder.put("empty.txt", "");
    const Outcome outcome = run_korvelin(folder.path(), {"empty.txt"});
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(folder.bytes_of("empty.txt"), "");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"empty.txt"});
}

TEST(ConversionThroughBinaryEdges, LineEndsFollowTheReaderRules) {
    ScratchFolder folder;
    // A lone LF stays inside a line, 00h vanishes, a lone CR ends a line, 1Ah ends the data.
    folder.put("t.txt", std::string("dd\nxx\r\r\nq\0z\rend\x1Atail", 20));
    const Outcome outcome = run_korvelin(folder.path(), {"t.txt"});
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(folder.bytes_of("t.txt"), std::string("dd\nxx\r\n\r\nqz\r\n\xEEnd\r\n"));
}

TEST(ConversionThroughBinaryEdges, InputInASubdirectoryGetsTheConvertedTextThere) {
    ScratchFolder folder;
    folder.put("sub/notes.txt", hello);
    const Outcome outcome = run_korvelin(folder.path(), {"sub/notes.txt"});
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(folder.bytes_of("sub/notes.txt"), hello_converted);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"sub"});
}

// The conversion itself succeeds and only replacing the input fails. The finished text therefore
// stays in TMP, and the usage text follows the progress text and not the banner.
TEST(ConversionThroughBinaryEdges, ReadOnlyInputIsKeptAndTmpHoldsTheText) {
    ScratchFolder folder;
    folder.put("notes.txt", hello, fs::perms(0444));
    const Outcome outcome = run_korvelin(folder.path(), {"notes.txt"});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.standard_output, usage_after(redirected_up_to_progress()));
    EXPECT_EQ(folder.bytes_of("notes.txt"), hello);
    EXPECT_EQ(folder.bytes_of("TMP"), hello_converted);
}

// TMP is the name the run writes its output to. Accepting it as the input would empty the text
// before it was read, so every spelling that leads to it must be refused, with either separator.
TEST(ConversionThroughBinaryEdges, TmpAsTheInputIsRefusedUntouched) {
    for (const std::string name : {"tmp", "TMP", ".\\tmp", "./TMP"}) {
        SCOPED_TRACE(name);
        ScratchFolder folder;
        folder.put("TMP", hello);
        const Outcome outcome = run_korvelin(folder.path(), {name});
        EXPECT_EQ(outcome.exit_status, 1);
        EXPECT_EQ(outcome.standard_output, usage_after(banner()));
        EXPECT_EQ(folder.bytes_of("TMP"), hello);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"TMP"});
    }
}

}  // namespace
}  // namespace korvelin::testing

namespace korvelin::testing {
namespace {

// The string space of the 64 KB data area holds one line of 29,835 bytes while it is read, and
// no longer one: the longer line ends in the usage text with the input untouched.
TEST(ConversionThroughBinaryEdges, TheLongestLineThatFitsTheStringSpace) {
    struct Case {
        std::size_t length;
        int exit_status;
    };
    for (const Case c : {Case{29835, 0}, Case{29836, 1}}) {
        SCOPED_TRACE(c.length);
        ScratchFolder folder;
        // The length leaves out the CR LF. The leading "x" is unchanged by the conversion and each
        // "a" becomes 92h, so the converted line is as long as the input.
        const std::string input = "x" + std::string(c.length - 1, 'a') + "\r\n";
        folder.put("long.txt", input);
        const Outcome outcome = run_korvelin(folder.path(), {"long.txt"});
        EXPECT_EQ(outcome.exit_status, c.exit_status);
        if (c.exit_status == 0) {
            EXPECT_EQ(folder.bytes_of("long.txt"), "x" + std::string(c.length - 1, '\x92') + "\r\n");
            EXPECT_EQ(folder.names(), std::vector<std::string>{"long.txt"});
        } else {
            EXPECT_EQ(folder.bytes_of("long.txt"), input);
            // TMP exists but is empty: it was created before the line was read, and the failure
            // came before anything was written to it.
            EXPECT_EQ(folder.bytes_of("TMP"), "");
        }
    }
}

}  // namespace
}  // namespace korvelin::testing
