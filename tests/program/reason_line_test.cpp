// The line on standard error that tells a user why a run did not convert its file, through the
// built binary: one for every refusal, nothing for a converted run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace korvelin::testing {
namespace {

namespace fs = std::filesystem;

// The text most cases convert or refuse. It ends in CR LF, so the cases that write it through an
// ofstream open the file in binary mode, and both bytes land in the file as given.
const std::string text = "Hello, World\r\n";

// One row of the table: set_up fills a fresh folder, the binary runs there with the arguments, and
// line builds the text expected on standard error. The line feed at its end is left out here, as
// the test adds it.
struct Refusal {
    const char* what;
    std::function<void(ScratchFolder&)> set_up;
    std::vector<std::string> arguments;
    // The line, given the folder's MS-DOS name.
    std::function<std::string(const std::string&)> line;
    // Set for the rows whose set_up gives a file to another user with chown, which takes root.
    // Rows that leave it out keep false and run for any user.
    bool needs_root = false;
};

// Each expected line is a function and not a fixed string because the scratch folder, and so its
// MS-DOS name, is not known until the test makes it. A row whose refusal names no folder ignores
// the parameter.
std::vector<Refusal> refusals() {
    return {
        {"a missing file", [](ScratchFolder&) {}, {"missing.txt"}, [](const std::string& at) { return "korvelin: File not found (53): " + at + "\\MISSING.TXT"; }},
        {"two host names that are one MS-DOS name",
         [](ScratchFolder& f) {
             // These two names differ in case alone, so the row needs a host file system that
             // tells cases apart. The expected line names 'X.TXT' first although it is made
             // second.
             f.put("x.txt", text);
             f.put("X.TXT", text);
         },
         {"x.txt"},
         [](const std::string& at) {
             return "korvelin: Path/File access error (75): " + at + "\\X.TXT: 'X.TXT' and 'x.txt' are one MS-DOS name";
         }},
        {"a name over the 8.3 limits", [](ScratchFolder&) {}, {"meeting-notes.txt"}, [](const std::string&) { return "korvelin: Bad file name (64): MEETING-NOTES.TXT: more than 8 characters before the dot"; }},
        {"a second dot", [](ScratchFolder&) {}, {"a.b.c"}, [](const std::string&) { return "korvelin: Bad file name (64): A.B.C: more than one dot"; }},
        {"a device's name with an extension", [](ScratchFolder&) {}, {"com1.c"}, [](const std::string& at) { return "korvelin: File not found (53): " + at + "\\COM1.C: the name is the device COM1 (with any extension), which no search finds and MS-DOS never deletes or renames"; }},
        {"the keyboard as the text", [](ScratchFolder&) {}, {"KYBD:"}, [](const std::string&) { return "korvelin: Illegal function call (5): the keyboard (KYBD:) has no end that a text could be read to"; }},
        {"a character no name holds", [](ScratchFolder&) {}, {"a+b.txt"}, [](const std::string&) { return "korvelin: Bad file name (64): A+B.TXT: a character that no name may hold: '+'"; }},
        {"a command line over 126 bytes", [](ScratchFolder&) {}, {std::string(130, 'a')}, [](const std::string&) { return "korvelin: Bad file name (64): " + std::string(40, 'a') + "\u2026: the command line is longer than the 126 bytes that MS-DOS gives a program"; }},
        {"a command line over 126 bytes, cut between characters",
         [](ScratchFolder&) {},
         {"a" + std::string(20, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", std::string(100, 'b')},
         [](const std::string&) {
             // The quoted words are cut at 40 bytes without splitting a character. The 'a' and
             // twenty 'x' take 21 bytes and each accented letter takes 2, so nine of them reach 39
             // and a tenth would make 41. The row above, all ASCII, fills the 40 exactly. Both
             // rows expect the words as typed, not in capitals.
             return "korvelin: Bad file name (64): a" + std::string(20, 'x') +
                    "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026: the command line is longer than the 126 bytes that MS-DOS gives a program";
         }},
        {"an escape sequence in a name", [](ScratchFolder&) {}, {"a\x1b[7mb.txt"}, [](const std::string&) { return "korvelin: Bad file name (64): A\\x1b[7MB.TXT: a character that no name may hold: '\\x1b'"; }},
        {"a line feed in a name", [](ScratchFolder&) {}, {"a\nb.txt"}, [](const std::string&) { return "korvelin: Bad file name (64): A\\x0aB.TXT: a character that no name may hold: '\\x0a'"; }},
        {"invalid UTF-8 in a name", [](ScratchFolder&) {}, {std::string("a\xff\xc3") + "b.txt"}, [](const std::string& at) { return "korvelin: File not found (53): " + at + "\\A\\xff\\xc3B.TXT"; }},
        {"a UTF-8 base of 5 characters in 10 bytes",
         [](ScratchFolder&) {},
         {"\u00e9\u00e9\u00e9\u00e9\u00e9.txt"},
         [](const std::string&) {
             // Five characters pass a limit of 8 when characters are counted, but in UTF-8 they
             // are 10 bytes, so this row pins the limit on bytes. The accented letters stay in
             // lower case in the expected line while the extension becomes TXT.
             return "korvelin: Bad file name (64): \u00e9\u00e9\u00e9\u00e9\u00e9.TXT: more than 8 bytes before the dot (a character beyond ASCII takes 2 to 4 in UTF-8)";
         }},
        {"a UTF-8 base of 9 characters",
         [](ScratchFolder&) {},
         {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9.txt"},
         [](const std::string&) {
             // Nine characters in 18 bytes break both limits; the expected reason is the one about
             // characters, without the remark on UTF-8.
             return "korvelin: Bad file name (64): \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9.TXT: more than 8 characters before the dot";
         }},
        {"two host files matched as a folder on the path",
         [](ScratchFolder& f) {
             // The same clash as for a file's own name, but here it is on a folder of the path, so
             // the expected error is 76 and not 75. N.TXT need not exist for that.
             f.put("x.txt", text);
             f.put("X.TXT", text);
         },
         {"x.txt/n.txt"},
         [](const std::string& at) { return "korvelin: Path not found (76): " + at + "\\X.TXT\\N.TXT: two host names on the path are one MS-DOS name"; }},
        {"another user's input in a folder the user may write",
         [](ScratchFolder& f) {
             // Everyone may write the file, so its mode gives no ground for a refusal and the
             // owner is what remains.
             f.put("n.txt", text, fs::perms(0666));
             // ADD_FAILURE marks the test as failed and lets the row go on, so a failed chown
             // shows up beside the mismatch that it causes.
             if (::chown((f.path() / "n.txt").c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         },
         {"n.txt"},
         [](const std::string& at) { return "korvelin: Path/File access error (75): " + at + "\\N.TXT: the file of another user"; },
         true},
        {"a read-only input", [](ScratchFolder& f) { f.put("ro.txt", text, fs::perms(0444)); }, {"ro.txt"}, [](const std::string& at) { return "korvelin: Path/File access error (75): " + at + "\\RO.TXT: read-only"; }},
        {"a folder", [](ScratchFolder& f) { fs::create_directory(f.path() / "sub"); }, {"sub"}, [](const std::string& at) { return "korvelin: Path/File access error (75): " + at + "\\SUB: a folder"; }},
        {"a TMP with a second name",
         [](ScratchFolder& f) {
             // TMP becomes a second name of 'other', so writing to TMP would change the bytes of
             // 'other' as well. The input itself is plain, which is why the line names TMP.
             f.put("n.txt", text);
             f.put("other", "x");
             fs::create_hard_link(f.path() / "other", f.path() / "TMP");
         },
         {"n.txt"},
         [](const std::string& at) {
             return "korvelin: Path/File access error (75): " + at + "\\TMP: a file with more than one name (hard link)";
         }},
        {"a TMP that links to the input",
         [](ScratchFolder& f) {
             // The link's target is relative and resolves in the folder that holds TMP, so opening
             // TMP reaches the input itself.
             f.put("n.txt", text);
             fs::create_symlink("n.txt", f.path() / "TMP");
         },
         {"n.txt"},
         [](const std::string& at) {
             return "korvelin: File already open (55): " + at + "\\TMP: another name of a file that the run has open";
         }},
        {"another user's TMP",
         [](ScratchFolder& f) {
             // The input keeps the owner that runs the test and TMP alone changes hands, so the
             // line has to name TMP and not N.TXT.
             f.put("n.txt", text);
             f.put("TMP", "theirs");
             if (::chown((f.path() / "TMP").c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         },
         {"n.txt"},
         [](const std::string& at) { return "korvelin: Path/File access error (75): " + at + "\\TMP: the file of another user"; },
         true},
        {"a line longer than the string space holds",
         [](ScratchFolder& f) { f.put("long.txt", std::string(40000, 'x') + "\r\n"); },
         {"long.txt"},
         [](const std::string& at) {
             // The input's one line is 40,000 bytes, well over the 29,800 or so that this text
             // gives as the most.
             return "korvelin: Out of string space (14): " + at +
                    "\\LONG.TXT: a line longer than the string space holds (about 29,800 bytes, about half that after a long line)";
         }},
        {"no argument", [](ScratchFolder&) {}, {}, [](const std::string&) { return std::string("korvelin: Bad file name or number (52): no file name given"); }},
        {"another drive", [](ScratchFolder&) {}, {"q:x.txt"}, [](const std::string&) { return std::string("korvelin: Device unavailable (68): Q:X.TXT"); }},
    };
}

// Runs the rows one after another, each in its own folder, so that a TMP or a link left by one row
// cannot change the next. SCOPED_TRACE puts the row's name into any failure.
TEST(ReasonLine, EveryRefusalSaysWhyOnStandardErrorAndTheScreenIsAsBefore) {
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.what);
        // Without root these rows are passed over with no message, so a green run as an ordinary
        // user says nothing about them.
        if (r.needs_root && ::geteuid() != 0) continue;
        ScratchFolder folder;
        r.set_up(folder);
        const Outcome outcome = run_korvelin(folder.path(), r.arguments);
        EXPECT_EQ(outcome.exit_status, 1);
        // The whole stream is compared, so a second line or a stray warning fails the row just as
        // a wrong text does.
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
    EXPECT_EQ(outcome.standard_error, "");
}

// Another run's lock on TMP: the second run is refused and says so.
TEST(ReasonLine, AnotherRunsLockIsNamed) {
    ScratchFolder folder;
    folder.put("n.txt", text);
    // TMP has to exist before the run so that the test can open it and hold its lock.
    folder.put("TMP", "");
    // A read-only descriptor is enough for flock. O_CLOEXEC keeps it out of the program that the
    // test starts, so the lock stays with the test alone.
    const int held = ::open((folder.path() / "TMP").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // An flock lock belongs to the open file and not to the user, so it also stands against
    // another open of TMP by the same user. LOCK_NB makes the test fail here instead of waiting.
    // The lock must be held until the run has ended.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const Outcome outcome = run_korvelin(folder.path(), {"n.txt"});
    ::close(held);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.standard_error,
              "korvelin: Permission denied (70): " + folder.dos_name() + "\\TMP: another run is writing it (its lock is held)\n");
}

// The working folder's host path holds a backslash: no MS-DOS path can name anything in it.
TEST(ReasonLine, AWorkingFolderWithABackslashIsNamed) {
    ScratchFolder folder;
    // The C++ literal spells a single backslash: an ordinary character in a host name, but the
    // separator between folders in an MS-DOS path.
    const fs::path odd = folder.path() / "back\\slash";
    fs::create_directory(odd);
    // The input is there, so the refusal can't be put down to a missing file.
    std::ofstream(odd / "n.txt", std::ios::binary) << text;
    const Outcome outcome = run_korvelin(odd, {"n.txt"});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.standard_error,
              "korvelin: Device unavailable (68): N.TXT: the working folder's host path holds a backslash, which no MS-DOS "
              "path can spell\n");
}

// The kernel's refusals, in the user's words, each through the binary run as a user would run
// it: as another user (setpriv) where the refusal is one that root is never given, under a
// limit of open files (prlimit), in a folder on a read-only file system, in a working folder
// whose host path holds a name of blanks.
struct KernelRefusal {
    const char* what;
    // Makes the case in the folder; where it cannot be made here, the reason it is skipped.
    std::function<std::string(ScratchFolder&)> set_up;
    // Put unquoted in front of the binary, so it may be a wrapper with options, nothing at all, or
    // a whole command that ends in &&.
    const char* run_as;  // the words before the binary on the shell's command line
    std::string folder;  // the working folder, under the scratch folder
    std::string argument;
    // An empty string from this function means that standard error must stay empty.
    std::function<std::string(const std::string&)> line;
    int status = 1;
};

// Returns what the shell's echo prints, the exit status and a line feed, such as "1\n". If cd or
// the prefix fails, the binary does not start and that failure's status comes back instead. The
// folder, argument and error path stand in single quotes, so none of them may hold one.
std::string shell_run(const fs::path& folder, const std::string& prefix, const std::string& argument, const fs::path& error) {
    // The shell opens the error file before it starts the wrapper, so a run as another user can
    // write there without rights of its own to the file. The path of that file has to be absolute,
    // as cd comes first.
    const std::string command = "cd '" + folder.string() + "' && " + prefix + " '" KORVELIN_BINARY "' '" + argument + "' < /dev/null > /dev/null 2> '" +
                                error.string() + "'; echo $?";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string status;
    char chunk[64];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) status.append(chunk, n);
    ::pclose(pipe);
    return status;
}

// The user id differs from 65534, which owns the files in the other table. Clearing the groups
// matters because root's supplementary groups would otherwise stay and could grant access.
constexpr const char* another_user = "setpriv --reuid=65533 --regid=65533 --clear-groups";

// Like the other set-up helpers, it returns the reason to skip a row, or an empty string when the
// row can run.
std::string needs_root_for_another_user(ScratchFolder& f) {
    if (::geteuid() != 0 || std::system("command -v setpriv > /dev/null") != 0) return "needs root and setpriv to run as another user";
    // The other user reaches the folder, and may write only where a case lets it.
    ::chmod(f.path().c_str(), 0755);
    return {};
}

// The sanitizers' own checks need a descriptor now and then: a run at the very limit cannot have them.
std::string deep_folders_at_the_limit(ScratchFolder& f);

std::string deep_folders(ScratchFolder& f) {
    fs::create_directories(f.path() / "a/b/c/d/e/f/g/h/i/j/k/l");
    std::ofstream(f.path() / "a/b/c/d/e/f/g/h/i/j/k/l/n.txt", std::ios::binary) << text;
    return std::system("command -v prlimit > /dev/null") == 0 ? "" : "needs prlimit";
}

// Under the sanitizers just the row with the tightest limit is skipped; the row that calls
// deep_folders directly still runs.
std::string deep_folders_at_the_limit(ScratchFolder& f) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    (void)f;
    return "the sanitizers need descriptors of their own at the limit";
#else
    return deep_folders(f);
#endif
}

// Twelve folders, more than the looser limit leaves room for: with 11 descriptors, 0 to 2 are the
// standard streams and 3 to 10 give 8 more. A run that held one handle for each folder would fail
// there. The path must match the one that deep_folders makes.
const std::string deep = "a/b/c/d/e/f/g/h/i/j/k/l";
const std::string deep_dos = "\\A\\B\\C\\D\\E\\F\\G\\H\\I\\J\\K\\L";

// A folder of root's with a text n.txt in it that anyone may write, for a run as another user;
// why it cannot be set up, or nothing.
std::string folder_of_root_with_text(ScratchFolder& f, const char* name, mode_t mode) {
    // The reason is kept and returned at the end, so the folder is made in either case. Mode 0755
    // stops the other user from creating TMP; 01777 allows that, but the sticky bit keeps a user
    // from renaming or removing a file that belongs to someone else.
    const std::string skip = needs_root_for_another_user(f);
    fs::create_directory(f.path() / name);
    // The modes are set with chmod after the file is written, because the umask would trim a mode
    // given at creation.
    std::ofstream(f.path() / name / "n.txt", std::ios::binary) << text;
    ::chmod((f.path() / name / "n.txt").c_str(), 0666);
    ::chmod((f.path() / name).c_str(), mode);
    return skip;
}

std::vector<KernelRefusal> kernel_refusals() {
    return {
        {"a folder the user may not write", [](ScratchFolder& f) { return folder_of_root_with_text(f, "theirs", 0755); },
         another_user, "theirs", "n.txt",
         [](const std::string& at) {
             // The input is open to all for writing, so the line names TMP, which the user can't
             // create in root's folder.
             return "korvelin: Path/File access error (75): " + at + "\\THEIRS\\TMP: permission denied: this user may not write there (the folder or the file is not theirs to change)";
         }},
        {"someone else's file in a sticky folder the user may write",
         [](ScratchFolder& f) { return folder_of_root_with_text(f, "shared", 01777); },
         another_user, "shared", "n.txt",
         [](const std::string& at) { return "korvelin: Path/File access error (75): " + at + "\\SHARED\\N.TXT: the file of another user"; }},
        {"no handle left for the input, deep down", deep_folders_at_the_limit, "prlimit --nofile=5", deep, "n.txt",
         [](const std::string& at) {
             // A limit of 5 leaves descriptors 3 and 4 at most beside the standard streams. The
             // file exists, yet the expected error is still 53, with the true cause after the
             // colon.
             return "korvelin: File not found (53): " + at + deep_dos + "\\N.TXT: no file handle left (the process's limit of open files is reached)";
         }},
        {"a deep path needs no handle for each folder on it", deep_folders, "prlimit --nofile=11", deep, "n.txt",
         [](const std::string&) { return std::string(); }, 0},
        {"a read-only file system",
         [](ScratchFolder& f) -> std::string {
             fs::create_directory(f.path() / "ro");
             const std::string ro = (f.path() / "ro").string();
             // The file system is mounted writable first, or n.txt could not be put in it, and
             // turned read-only afterwards. Where mounting is refused, the row is skipped.
             if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + ro + "' 2>/dev/null").c_str()) != 0) return "cannot mount a file system here";
             std::ofstream(f.path() / "ro/n.txt", std::ios::binary) << text;
             if (std::system(("mount -o remount,ro '" + ro + "'").c_str()) != 0) return "cannot make a file system read-only here";
             return {};
         },
         "", "ro", "n.txt",
         [](const std::string& at) { return "korvelin: Path/File access error (75): " + at + "\\RO\\TMP: the file system is read-only"; }},
        {"a working folder removed before the run",
         [](ScratchFolder& f) {
             // The folder must exist for the shell to enter it; the row's prefix then removes it,
             // and the binary starts in a folder that is gone.
             fs::create_directory(f.path() / "gone");
             return std::string();
         },
         "rmdir \"$PWD\" &&", "gone", "n.txt",
         [](const std::string&) { return std::string("korvelin: Device unavailable (68): N.TXT: the working folder is gone (removed since the shell entered it)"); }},
        {"a working folder under a name of blanks",
         [](ScratchFolder& f) {
             // The blank name belongs to the parent, not to the working folder itself, so the
             // whole host path has to be looked at to find it.
             fs::create_directories(f.path() / "   " / "in");
             std::ofstream(f.path() / "   /in/n.txt", std::ios::binary) << text;
             return std::string();
         },
         "", "   /in", "n.txt",
         [](const std::string&) {
             return std::string("korvelin: Device unavailable (68): N.TXT: the working folder's host path holds a folder whose name is blanks alone, which no MS-DOS path can spell");
         }},
    };
}

TEST(ReasonLine, TheKernelsRefusalsAreNamedInTheUsersWords) {
    for (const KernelRefusal& r : kernel_refusals()) {
        SCOPED_TRACE(r.what);
        ScratchFolder folder;
        const std::string skip = r.set_up(folder);
        if (!skip.empty()) {
            // Printed by hand because GTEST_SKIP would leave the test function and drop the rows
            // that follow.
            std::cout << "[ SKIPPED  ] " << r.what << ": " << skip << "\n";
            continue;
        }
        // Kept in the scratch folder itself, since the row's own folder may be read-only or
        // already removed.
        const fs::path error = folder.path() / "error";
        const std::string status = shell_run(folder.path() / r.folder, r.run_as, r.argument, error);
        (void)std::system(("umount '" + (folder.path() / "ro").string() + "' 2>/dev/null").c_str());
        EXPECT_EQ(status, std::to_string(r.status) + "\n");
        const std::string line = r.line(folder.dos_name());
        // A missing error file counts as empty, and an empty expected line gets no line feed, so
        // it stands for no output at all and not for a blank line.
        EXPECT_EQ(folder.bytes_of("error").value_or(""), line.empty() ? "" : line + "\n");
    }
}

// A break: SIGINT before the file is converted ends the run, which says so.
TEST(ReasonLine, ABreakSaysSo) {
    ScratchFolder folder;
    std::string big;
    // Each line is 39 bytes, so the input comes to 7,800,000 bytes, which gives the signal time to
    // arrive before the conversion is done.
    for (int i = 0; i < 200000; ++i) big += "Sphinx of black quartz, judge my vow.\r\n";
    folder.put("big.txt", big);
    const pid_t pid = start_korvelin(folder.path(), {"big.txt"}, (folder.path() / "out").string(), (folder.path() / "err").string());
    ASSERT_GT(pid, 0);
    // TMP's appearance shows that the run is under way. The wait is bounded at 5000 turns of a
    // millisecond or a little more, and the signal is sent even if TMP has not appeared.
    for (int i = 0; i < 5000 && !fs::exists(folder.path() / "TMP"); ++i) ::usleep(1000);
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WIFEXITED tells an orderly exit from a death by the signal itself, which would leave no exit
    // status to compare.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    // Read after waitpid, when the run has ended and can write no more to the file.
    EXPECT_EQ(folder.bytes_of("err"), "korvelin: Break: stopped by Ctrl+C or a signal before the file was converted\n");
}

}  // namespace
}  // namespace korvelin::testing
