// The end of a conversion on the host: the delete that keeps the host file until the rename, the
// rename that displaces it in one step, and every change of another program that must survive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host_face.h"
#include "host_test_support.h"
#include "interference.h"
#include "platform/host/files/file_version.h"

namespace korvelin::testing {
namespace {

using platform::DosError;
namespace access = platform::access;
namespace fs = std::filesystem;

const std::string old_text = "Old text, as the run read it.\r\n";
const std::string conversion = "The conversion of the old text.\r\n";

// Another program's text, of the same length as the old one so that only the times can tell it.
const std::string same_length = "Someone else's text, same size\n";
static_assert(sizeof("Old text, as the run read it.\r\n") == sizeof("Someone else's text, same size\n"));

// Another program's acts on the files, by their paths.
using other_program::append;
using other_program::rewrite_in_place;
const auto replace_by_rename = other_program::save_by_rename;

// How the name changes hands: one exchange, or, where the file system refuses the exchange as
// one without it does (EINVAL), the two renames without replacing.
enum class NameStep : std::uint8_t { exchange,
                                     two_renames };

class HandOver : public ::testing::TestWithParam<NameStep> {
protected:
    HandOver() {
        if (GetParam() == NameStep::two_renames) {
            no_exchange_.emplace(face_.folder());
            no_exchange_->refuse(HostCall::exchange, EINVAL);
        }
    }

    platform::Dos& dos() { return face_.dos(); }

    // The converter's steps up to the rename: read the input, write TMP, close both, delete the input.
    void convert_up_to_the_rename(const std::string& name) {
        auto input = dos().open(name, access::read);
        ASSERT_TRUE(input.has_value());
        std::vector<std::uint8_t> buffer(512);
        while (true) {
            auto got = dos().read(*input, buffer);
            ASSERT_TRUE(got.has_value());
            if (*got == 0) break;
        }
        auto tmp = dos().create("TMP", 0);
        ASSERT_TRUE(tmp.has_value());
        ASSERT_TRUE(dos().write(*tmp, as_bytes(conversion)));
        ASSERT_TRUE(dos().close(*input));
        ASSERT_TRUE(dos().close(*tmp));
        ASSERT_TRUE(dos().delete_file(name));
    }

    // The names in the folder, hidden ones included.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(face_.folder())) found.insert(entry.path().filename().string());
        return found;
    }

    fs::path path(std::string_view name) const { return face_.host_path(name); }
    std::optional<std::string> bytes(std::string_view name) const { return face_.file_bytes(name); }

    HostFace face_;
    std::optional<Interference> no_exchange_;
};

TEST_P(HandOver, TheConversionTakesTheNameWithTheOldModeAndTheOldTextGoes) {
    face_.put_file("notes.txt", old_text);
    ::chmod(path("notes.txt").c_str(), 0640);
    convert_up_to_the_rename("NOTES.TXT");
    // Deleted, the file is gone for the run, though its host file is still there for the rename.
    EXPECT_EQ(dos().open("NOTES.TXT", access::read).error(), DosError::file_not_found);
    EXPECT_EQ(bytes("notes.txt"), old_text);

    ASSERT_TRUE(dos().rename("TMP", "NOTES.TXT"));
    EXPECT_EQ(bytes("notes.txt"), conversion);
    struct stat s {};
    ::stat(path("notes.txt").c_str(), &s);
    EXPECT_EQ(s.st_mode & 07777, 0640u);
    EXPECT_EQ(names(), std::set<std::string>{"notes.txt"});
    face_.end_run();
    EXPECT_EQ(bytes("notes.txt"), conversion);
}

struct Meddling {
    const char* what;
    std::function<void(const fs::path&)> act;
    std::string leaves;  // what the other program's file holds afterwards
};

std::vector<Meddling> input_meddling() {
    return {
        {"saved by a rename over it", [](const fs::path& p) { replace_by_rename(p, "an editor's save"); }, "an editor's save"},
        {"appended to", [](const fs::path& p) { append(p, "one more line\r\n"); }, old_text + "one more line\r\n"},
        {"rewritten in place, its time put back", [](const fs::path& p) { rewrite_in_place(p, same_length); }, same_length},
        {"made read-only", [](const fs::path& p) { ::chmod(p.c_str(), 0444); }, old_text},
    };
}

// Whatever another program does to the input between the delete and the rename is kept under
// its name; the conversion stays in TMP.
TEST_P(HandOver, AnotherProgramsChangeToTheInputAfterTheDeleteIsKept) {
    for (const Meddling& m : input_meddling()) {
        SCOPED_TRACE(m.what);
        face_.put_file("in.txt", old_text);
        convert_up_to_the_rename("IN.TXT");
        m.act(path("in.txt"));
        EXPECT_EQ(dos().rename("TMP", "IN.TXT").error(), DosError::access_denied);
        EXPECT_EQ(dos().take_refusal_reason(), "the file whose name it was to take was changed by another program");
        EXPECT_EQ(bytes("in.txt"), m.leaves);
        EXPECT_EQ(bytes("TMP"), conversion);
        face_.end_run();
        EXPECT_EQ(bytes("in.txt"), m.leaves);
        EXPECT_EQ(names(), (std::set<std::string>{"TMP", "in.txt"}));
        ::chmod(path("in.txt").c_str(), 0644);
        fs::remove(path("in.txt"));
        fs::remove(path("TMP"));
    }
}

std::vector<Meddling> tmp_meddling() {
    return {
        {"appended to", [](const fs::path& p) { append(p, "x"); }, conversion + "x"},
        {"rewritten in place, its time put back", [](const fs::path& p) { rewrite_in_place(p, std::string(conversion.size(), 'z')); },
         std::string(conversion.size(), 'z')},
        {"replaced by a rename", [](const fs::path& p) { replace_by_rename(p, "another script's TMP"); }, "another script's TMP"},
    };
}

// Whatever another program writes to TMP after the run's last write keeps TMP from taking the
// name: the input stays, as it was, for the run too.
TEST_P(HandOver, AnotherProgramsWriteToTmpKeepsTheInput) {
    for (const Meddling& m : tmp_meddling()) {
        SCOPED_TRACE(m.what);
        face_.put_file("in.txt", old_text);
        convert_up_to_the_rename("IN.TXT");
        m.act(path("TMP"));
        EXPECT_EQ(dos().rename("TMP", "IN.TXT").error(), DosError::access_denied);
        EXPECT_EQ(dos().take_refusal_reason(), "written by another program after this run's last write");
        EXPECT_EQ(bytes("TMP"), m.leaves);
        EXPECT_EQ(bytes("in.txt"), old_text);
        // The input is there again for the run, and the end of the run leaves it.
        auto again = dos().open("IN.TXT", access::read);
        ASSERT_TRUE(again.has_value());
        EXPECT_TRUE(dos().close(*again));
        face_.end_run();
        EXPECT_EQ(bytes("in.txt"), old_text);
        fs::remove(path("in.txt"));
        fs::remove(path("TMP"));
    }
}

// The same write keeps TMP from a name that no deleted file held: the rename's own look at TMP
// is all that stands between that write and the new name.
TEST_P(HandOver, AnotherProgramsWriteToTmpKeepsItFromAFreeName) {
    for (const Meddling& m : tmp_meddling()) {
        SCOPED_TRACE(m.what);
        auto tmp = dos().create("TMP", 0);
        ASSERT_TRUE(tmp.has_value());
        ASSERT_TRUE(dos().write(*tmp, as_bytes(conversion)));
        ASSERT_TRUE(dos().close(*tmp));
        m.act(path("TMP"));
        EXPECT_EQ(dos().rename("TMP", "OUT.TXT").error(), DosError::access_denied);
        EXPECT_EQ(dos().take_refusal_reason(), "written by another program after this run's last write");
        EXPECT_EQ(bytes("TMP"), m.leaves);
        EXPECT_EQ(names(), std::set<std::string>{"TMP"});
        fs::remove(path("TMP"));
    }
}

// A file that another program removed after the delete leaves the name free: the rename goes on,
// and the new file still takes the deleted one's spelling.
TEST_P(HandOver, AnInputRemovedByAnotherProgramLeavesTheNameFree) {
    face_.put_file("in.txt", old_text);
    convert_up_to_the_rename("IN.TXT");
    fs::remove(path("in.txt"));
    ASSERT_TRUE(dos().rename("TMP", "IN.TXT"));
    EXPECT_EQ(bytes("in.txt"), conversion);
    EXPECT_EQ(names(), std::set<std::string>{"in.txt"});
}

// A delete that no rename follows is carried out when the run ends, as MS-DOS would have left
// it, but only while the file is still the one that was read.
TEST_P(HandOver, ADeleteWithoutItsRenameIsCarriedOutAtTheEnd) {
    face_.put_file("gone.txt", old_text);
    face_.put_file("kept.txt", old_text);
    convert_up_to_the_rename("GONE.TXT");
    ASSERT_TRUE(dos().delete_file("KEPT.TXT"));
    append(path("kept.txt"), "saved meanwhile");
    EXPECT_EQ(bytes("gone.txt"), old_text);
    face_.end_run();
    EXPECT_FALSE(face_.exists("gone.txt"));
    EXPECT_EQ(bytes("kept.txt"), old_text + "saved meanwhile");
    EXPECT_EQ(bytes("TMP"), conversion);
    EXPECT_EQ(names(), (std::set<std::string>{"TMP", "kept.txt"}));
}

// A file made again under a deleted name (create, not rename) finds the old host file gone.
TEST_P(HandOver, ACreateUnderADeletedNameRemovesTheOldFileFirst) {
    face_.put_file("notes.txt", old_text);
    ::chmod(path("notes.txt").c_str(), 0640);
    ASSERT_TRUE(dos().delete_file("NOTES.TXT"));
    auto made = dos().create("NOTES.TXT", 0);
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE(dos().write(*made, as_bytes("new")));
    ASSERT_TRUE(dos().close(*made));
    EXPECT_EQ(bytes("notes.txt"), "new");
    EXPECT_EQ(names(), std::set<std::string>{"notes.txt"});
}

// The hidden files that a killed run left beside the target go with the next run's hand-over,
// but only those of a process that no longer exists.
// A run that lives holds the lock of its hidden files, whatever its process number means here (a
// run in another PID namespace may have any number, the number of a process that is gone here).
TEST_P(HandOver, HiddenFilesThatNoLivingRunHoldsAreRemoved) {
    const std::string left = ".korvelin-" + std::to_string(::getpid()) + "-7";
    const std::string living = ".korvelin-1-0";
    face_.put_file(left, "a killed run's copy");
    face_.put_file(living, "a running run's copy");
    face_.put_file(".korvelin-notes", "a user's own file");
    face_.put_file("in.txt", old_text);
    const int held = ::open(face_.host_path(living).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    convert_up_to_the_rename("IN.TXT");
    ASSERT_TRUE(dos().rename("TMP", "IN.TXT"));
    EXPECT_EQ(names(), (std::set<std::string>{living, ".korvelin-notes", "in.txt"}));
    ::close(held);
}

INSTANTIATE_TEST_SUITE_P(Steps, HandOver, ::testing::Values(NameStep::exchange, NameStep::two_renames),
                         [](const auto& info) { return info.param == NameStep::exchange ? "OneExchange" : "TwoRenames"; });

// Each term of the checks tells a change by itself: an in-place rewrite of the same size that
// puts back its time, a file put in the place of another, a write that keeps the length.
TEST(FileVersions, EachTermOfTheChecksTellsAChangeByItself) {
    platform::host::FileStatus read;
    read.identity = {1, 2};
    read.size = 100;
    read.modified = {1000, 1};
    read.changed = {1000, 2};
    const platform::host::FileVersion then = platform::host::version_of(read);
    struct Case {
        const char* what;
        std::function<void(platform::host::FileStatus&)> change;
        bool unchanged;
        bool same_data;
        bool unwritten;
    };
    const Case cases[] = {
        {"nothing", [](auto&) {}, true, true, true},
        {"another file", [](auto& s) { s.identity.inode = 3; }, false, false, false},
        {"on another device", [](auto& s) { s.identity.device = 9; }, false, false, false},
        {"another size", [](auto& s) { s.size = 101; }, false, false, false},
        {"another modification time", [](auto& s) { s.modified.tv_nsec = 5; }, false, false, true},
        {"another second", [](auto& s) { s.modified.tv_sec = 1001; }, false, false, true},
        {"another change time", [](auto& s) { s.changed.tv_nsec = 7; }, false, true, false},
        {"another access time", [](auto& s) { s.accessed.tv_sec = 5; }, true, true, true},
    };
    for (const Case& c : cases) {
        platform::host::FileStatus now = read;
        c.change(now);
        EXPECT_EQ(platform::host::unchanged_since(then, now), c.unchanged) << c.what;
        EXPECT_EQ(platform::host::same_data_since(then, now), c.same_data) << c.what;
        EXPECT_EQ(platform::host::unwritten_since(then, now), c.unwritten) << c.what;
    }
}

// The files that standard output and standard error write to are never read, written, made,
// deleted or renamed: the screen's texts would end up inside the user's text.
TEST(StandardOutputFiles, AreNeverOpenedMadeDeletedOrRenamed) {
    ScratchFolder folder(Enter::as_working_directory);
    folder.put("out.txt", "output so far");
    folder.put("err.txt", "errors so far");
    const auto outcome = run_in_child([&](ChildChecks& check) {
        const int out = ::open((folder.path() / "out.txt").c_str(), O_WRONLY | O_APPEND);
        const int err = ::open((folder.path() / "err.txt").c_str(), O_WRONLY | O_APPEND);
        ::dup2(out, 1);
        ::dup2(err, 2);
        platform::HostDos dos(0, nullptr);
        for (const char* name : {"OUT.TXT", "ERR.TXT"}) {
            for (const std::uint8_t how : {access::read, access::write, access::read_write}) {
                auto opened = dos.open(name, how);
                check.check(!opened && opened.error() == DosError::access_denied, std::string("open ") + name);
            }
            auto created = dos.create(name, 0);
            check.check(!created && created.error() == DosError::access_denied, std::string("create ") + name);
            auto deleted = dos.delete_file(name);
            check.check(!deleted && deleted.error() == DosError::access_denied, std::string("delete ") + name);
            auto renamed = dos.rename(name, "ELSE.TXT");
            check.check(!renamed && renamed.error() == DosError::access_denied, std::string("rename ") + name);
        }
        dos.carry_out_deletions();
    });
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
    EXPECT_EQ(folder.bytes_of("out.txt"), "output so far");
    EXPECT_EQ(folder.bytes_of("err.txt"), "errors so far");
    EXPECT_FALSE(folder.exists("ELSE.TXT"));
}

// A base of blanks alone is all padding: no name at all, for every function alike, however many
// host entries of that kind there are.
TEST(BlankBases, NameNothingForAnyFunction) {
    HostFace face;
    for (const char* name : {" ", "  ", " .-v"}) face.put_file(name, "blank");
    face.make_directory("sub");
    platform::Dos& dos = face.dos();
    for (const char* name : {" ", "  ", " .-V", " .-v"}) {
        EXPECT_EQ(dos.open(name, access::read).error(), DosError::file_not_found) << "'" << name << "'";
        EXPECT_EQ(dos.open(face.current_dos_directory() + "\\SUB\\..\\" + name, access::read).error(),
                  DosError::file_not_found)
            << "'" << name << "'";
        EXPECT_EQ(dos.delete_file(name).error(), DosError::file_not_found) << "'" << name << "'";
        EXPECT_EQ(dos.create(name, 0).error(), DosError::path_not_found) << "'" << name << "'";
        EXPECT_EQ(dos.rename(name, "ELSE.TXT").error(), DosError::file_not_found) << "'" << name << "'";
    }
    platform::FindRecord record;
    dos.set_transfer_area(&record);
    EXPECT_EQ(dos.find_first("*.*", 0).error(), DosError::no_more_files);
    face.end_run();
    for (const char* name : {" ", "  ", " .-v"}) EXPECT_EQ(face.file_bytes(name), "blank") << "'" << name << "'";
}

}  // namespace
}  // namespace korvelin::testing
