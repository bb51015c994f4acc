// The line on standard error that tells a user why a run did not convert its file, through the
// built binary: one for every refusal, nothing for a converted run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace korvelin::testing {
namespace {

namespace fs = std::filesystem;

// Serves as the input wherever its content does not matter, since only what surrounds the file
// decides the outcome.
const std::string text = "Hello, World\r\n";

// One row of the table: set_up prepares a fresh folder, the arguments go to the program, and line
// builds the expected message without its newline, which the test adds. Rows whose message names
// no folder ignore the parameter.
struct Refusal {
    const char* what;
    std::function<void(ScratchFolder&)> set_up;
    std::vector<std::string> arguments;
    // The line, given the folder's MS-DOS name.
    std::function<std::string(const std::string&)> line;
    // Stays false unless a row gives it as its last value, as the row that calls chown does.
    bool needs_root = false;
};

std::vector<Refusal> refusals() {
    return {
        {"a missing file", [](ScratchFolder&) {}, {"missing.txt"}, [](const std::string& at) { return "korvelin: File not found (53): " + at + "\\MISSING.TXT"; }},
        {"two host names that are one MS-DOS name",
         [](ScratchFolder& f) {
             // On a case-sensitive file system these are two files, yet both names become X.TXT in
             // capitals. Asking for x.txt therefore has two candidates, and the message has to
             // name both.
             f.put("x.txt", text);
             f.put("X.TXT", text);
         },
         {"x.txt"},
         [](const std::string& at) {
             return "korvelin: Path/File access error (75): " + at + "\\X.TXT: 'X.TXT' and 'x.txt' are one MS-DOS name";
         }},
        {"a name over the 8.3 limits", [](ScratchFolder&) {}, {"meeting-notes.txt"}, [](const std::string&) { return "korvelin: Bad file name (64): MEETING-NOTES.TXT: more than 8 characters before the dot"; }},
        {"a second dot", [](ScratchFolder&) {}, {"a.b.c"}, [](const std::string&) { return "korvelin: Bad file name (64): A.B.C: more than one dot"; }},
        {"a character no name holds", [](ScratchFolder&) {}, {"a+b.txt"}, [](const std::string&) { return "korvelin: Bad file name (64): A+B.TXT: a character that no name may hold: '+'"; }},
        {"a command line over 126 bytes", [](ScratchFolder&) {}, {std::string(130, 'a')}, [](const std::string&) { return "korvelin: Bad file name (64): |: the command line is longer than the 126 bytes that MS-DOS gives a program"; }},
        {"a read-only input", [](ScratchFolder& f) { f.put("ro.txt", text, fs::perms(0444)); }, {"ro.txt"}, [](const std::string& at) { return "korvelin: Path/File access error (75): " + at + "\\RO.TXT: read-only"; }},
        {"a folder", [](ScratchFolder& f) { fs::create_directory(f.path() / "sub"); }, {"sub"}, [](const std::string& at) { return "korvelin: Path/File access error (75): " + at + "\\SUB: a folder"; }},
        {"a TMP with a second name",
         [](ScratchFolder& f) {
             f.put("n.txt", text);
             f.put("other", "x");
             // TMP and other are now one file with a link count of 2, so writing through TMP would
             // also change other.
             fs::create_hard_link(f.path() / "other", f.path() / "TMP");
         },
         {"n.txt"},
         [](const std::string& at) {
             return "korvelin: Path/File access error (75): " + at + "\\TMP: a file with more than one name (hard link)";
         }},
        {"a TMP that links to the input",
         [](ScratchFolder& f) {
             f.put("n.txt", text);
             // The relative target is resolved from the folder that holds the link, so TMP leads
             // to the very n.txt that the run is given as input.
             fs::create_symlink("n.txt", f.path() / "TMP");
         },
         {"n.txt"},
         [](const std::string& at) {
             return "korvelin: File already open (55): " + at + "\\TMP: another name of a file that the run has open";
         }},
        {"another user's TMP",
         [](ScratchFolder& f) {
             f.put("n.txt", text);
             f.put("TMP", "theirs");
             // Giving a file to another user takes root, hence needs_root on this row. ADD_FAILURE
             // records the problem without leaving the lambda, so the run still follows.
             if (::chown((f.path() / "TMP").c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         },
         {"n.txt"},
         [](const std::string& at) { return "korvelin: Path/File access error (75): " + at + "\\TMP: the file of another user"; },
         true},
        {"a line longer than the string space holds",
         [](ScratchFolder& f) { f.put("long.txt", std::string(40000, 'x') + "\r\n"); },
         {"long.txt"},
         [](const std::string& at) {
             // The 40000 bytes before the line's CR LF lie well above the roughly 29,800 that the
             // message quotes.
             return "korvelin: Out of string space (14): " + at +
                    "\\LONG.TXT: a line longer than the string space holds (about 29,800 bytes, about half that after a long line)";
         }},
        {"another drive", [](ScratchFolder&) {}, {"q:x.txt"}, [](const std::string&) { return std::string("korvelin: Device unavailable (68): Q:X.TXT"); }},
    };
}

TEST(ReasonLine, EveryRefusalSaysWhyOnStandardErrorAndTheScreenIsAsBefore) {
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.what);
        // Leaves out just this row for an ordinary user; the remaining rows still run.
        if (r.needs_root && ::geteuid() != 0) continue;
        // Built anew in each pass, so a TMP or a read-only file from one row cannot affect the
        // next.
        ScratchFolder folder;
        r.set_up(folder);
        const Outcome outcome = run_korvelin(folder.path(), r.arguments);
        EXPECT_EQ(outcome.exit_status, 1);
        // Compares the whole stream, so a second line or a missing newline fails as surely as a
        // wrong text.
        EXPECT_EQ(outcome.standard_error, r.line(folder.dos_name()) + "\n");
        // The screen's texts say nothing of it.
        EXPECT_EQ(outcome.standard_output.find("korvelin:"), std::string::npos);
    }
}

TEST(ReasonLine, AConvertedRunWritesNothingThere) {
    ScratchFolder folder;
    folder.put("n.txt", text);
    const Outcome outcome = run_korvelin(folder.path(), {"n.txt"});
    EXPECT_EQ(outcome.exit_status, 0);
    // Standard error has to be wholly empty: a warning beside a successful conversion would fail
    // here too.
    EXPECT_EQ(outcome.standard_error, "");
}

// Another run's lock on TMP: the second run is refused and says so.
TEST(ReasonLine, AnotherRunsLockIsNamed) {
    ScratchFolder folder;
    folder.put("n.txt", text);
    // TMP has to exist beforehand, because the open below does not create it.
    folder.put("TMP", "");
    // A flock lock belongs to the open file description, which a child would share through an
    // inherited descriptor. O_CLOEXEC keeps it out of the program, which then meets the lock as a
    // stranger would. Read access is enough for flock.
    const int held = ::open((folder.path() / "TMP").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // LOCK_NB makes a lock that cannot be had fail the test at once instead of hanging it.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // Has to finish before the descriptor is closed, since closing it releases the lock.
    const Outcome outcome = run_korvelin(folder.path(), {"n.txt"});
    ::close(held);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.standard_error,
              "korvelin: Permission denied (70): " + folder.dos_name() + "\\TMP: another run is writing it (its lock is held)\n");
}

// The working folder's host path holds a backslash: no MS-DOS path can name anything in it.
TEST(ReasonLine, AWorkingFolderWithABackslashIsNamed) {
    ScratchFolder folder;
    // The literal holds a single backslash, which is an ordinary character in a POSIX file name,
    // so this makes one folder and not two levels.
    const fs::path odd = folder.path() / "back\\slash";
    fs::create_directory(odd);
    std::ofstream(odd / "n.txt", std::ios::binary) << text;
    // Runs in the odd folder itself. The input exists there under a valid name, so only the
    // folder's path can cause the refusal.
    const Outcome outcome = run_korvelin(odd, {"n.txt"});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.standard_error,
              "korvelin: Device unavailable (68): N.TXT: the working folder's host path holds a backslash, which no MS-DOS "
              "path can spell\n");
}

// A break: SIGINT before the file is converted ends the run, which says so.
TEST(ReasonLine, ABreakSaysSo) {
    ScratchFolder folder;
    std::string big;
    // Each line is 39 bytes with its CR LF, so the file comes to 7,800,000 bytes, which gives the
    // signal time to arrive while the run is still at work.
    for (int i = 0; i < 200000; ++i) big += "Sphinx of black quartz, judge my vow.\r\n";
    folder.put("big.txt", big);
    // The test needs the pid while the program is still running, so the output goes to files that
    // can be read after it has ended.
    const pid_t pid = start_korvelin(folder.path(), {"big.txt"}, (folder.path() / "out").string(), (folder.path() / "err").string());
    ASSERT_GT(pid, 0);
    // TMP appearing shows that the run is under way. The wait gives up after 5000 pauses of 1 ms,
    // about five seconds, and the signal is then sent regardless.
    for (int i = 0; i < 5000 && !fs::exists(folder.path() / "TMP"); ++i) ::usleep(1000);
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WIFEXITED demands that the program handles SIGINT and exits by itself with 1; being killed
    // by the signal would fail.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    // Read only after waitpid, when the program can write nothing more. If err does not exist,
    // bytes_of gives no value and the comparison fails.
    EXPECT_EQ(folder.bytes_of("err"), "korvelin: Break: stopped by Ctrl+C or a signal before the file was converted\n");
}

}  // namespace
}  // namespace korvelin::testing
