// Deleting files with the services' own search record, and renaming a file, on the simulated machine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "services/files/channels.h"
#include "services/files/command_tail.h"
#include "services/files/deletion.h"
#include "services/files/renaming.h"

namespace korvelin::files {
namespace {

using frame::Failure;
using platform::DosCall;
using platform::DosError;
using platform::SimulatedDos;
using testing::FilesTest;
using Names = std::vector<std::string>;

// The tests name files without a directory while this fixture puts them in C:\WORK\SUB, so they
// rely on that being the current directory of the simulated machine.
class DeleteFiles : public FilesTest {
protected:
    void add(std::string_view name, std::uint8_t attributes = 0) {
        dos.add_file(std::string(R"(C:\WORK\SUB\)") + std::string(name), "x", attributes);
    }
    // Compared as a whole vector, so a file too many, a file too few or a different order fails
    // the test.
    Names left() const { return dos.list(R"(C:\WORK\SUB)"); }
};

TEST_F(DeleteFiles, ANameWithoutWildcardsDeletesThatFileOnly) {
    add("A.TXT");
    add("AB.TXT");
    // The lower-case name must reach MS-DOS as the full upper-case path, which the logged call
    // below shows.
    delete_files("a.txt");
    EXPECT_EQ(left(), Names{"AB.TXT"});
    const auto deleted = dos.calls(DosCall::delete_file);
    // An ASSERT, since the next line indexes the first element and must not run on an empty list.
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].path, R"(C:\WORK\SUB\A.TXT)");
}

TEST_F(DeleteFiles, WildcardsDeleteEveryNormalFileThatMatches) {
    add("A.TXT");
    // The archive attribute does not keep a file out of a search with attribute 0, whereas hidden
    // and system do; H.TXT and S.TXT therefore match the pattern and still stay.
    add("B.TXT", platform::attribute::archive);
    add("C.DOC");
    add("H.TXT", platform::attribute::hidden);
    add("S.TXT", platform::attribute::system);
    delete_files("*.txt");
    EXPECT_EQ(left(), (Names{"C.DOC", "H.TXT", "S.TXT"}));
}

TEST_F(DeleteFiles, StopsAtTheFirstFileThatCannotBeRemoved) {
    add("A.TXT");
    // A read-only file is found by the search but its deletion is refused, so the failure comes in
    // the middle of the matches.
    add("B.TXT", platform::attribute::read_only);
    add("C.TXT");
    EXPECT_EQ(failure_of([] { delete_files("?.txt"); }), Failure::path_file_access_error);
    // Nothing is rolled back: A.TXT went before the failure at B.TXT, and C.TXT was never reached.
    EXPECT_EQ(left(), (Names{"B.TXT", "C.TXT"}));
}

TEST_F(DeleteFiles, FailuresAndTheirRunErrors) {
    const struct {
        std::string row;
        std::string name;
        std::function<void(SimulatedDos&)> set_up;
        Failure expected;
    } cases[] = {
        {"nothing matches", "none.txt", [](SimulatedDos&) {}, Failure::file_not_found},
        {"no such directory", R"(nodir\x.txt)", [](SimulatedDos&) {}, Failure::file_not_found},
        {"hidden file", "h.txt", [](SimulatedDos& d) { d.add_file(R"(C:\WORK\SUB\H.TXT)", "", platform::attribute::hidden); }, Failure::file_not_found},
        {"system file", "s.txt", [](SimulatedDos& d) { d.add_file(R"(C:\WORK\SUB\S.TXT)", "", platform::attribute::system); }, Failure::file_not_found},
        {"read-only file", "r.txt", [](SimulatedDos& d) { d.add_file(R"(C:\WORK\SUB\R.TXT)", "", platform::attribute::read_only); }, Failure::path_file_access_error},
        {"refused otherwise", "x.txt", [](SimulatedDos& d) {
             d.add_file(R"(C:\WORK\SUB\X.TXT)", "");
             // The file exists and is found, so the error can only come from the delete call
             // itself; it is reported as file not found, not as a path error.
             d.inject({.call = DosCall::delete_file, .error = DosError::path_not_found});
         },
         Failure::file_not_found},
        {"a reserved device name", "KYBD:", [](SimulatedDos&) {}, Failure::bad_file_name},
        {"a bad name", "a.b.c", [](SimulatedDos&) {}, Failure::bad_file_name},
        {"a drive without a directory", "q:x", [](SimulatedDos&) {}, Failure::device_unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        reset_machine();
        c.set_up(dos);
        // Taken after the row's set-up, so it includes the row's own file. No row has more than
        // one match, so a failure must leave the listing exactly as it was.
        const Names before = left();
        EXPECT_EQ(failure_of([&] { delete_files(c.name); }), c.expected);
        EXPECT_EQ(left(), before);
    }
}

TEST_F(DeleteFiles, AFileThatAChannelHoldsIsNotDeleted) {
    add("A.TXT");
    add("B.TXT");
    add("C.TXT");
    open_channel("b.txt", 1, default_record_length, ChannelMode::read);
    EXPECT_EQ(failure_of([] { delete_files("*.txt"); }), Failure::file_already_open);
    // The open file is met only when its turn comes: A.TXT is already deleted, B.TXT raises the
    // error and C.TXT is not tried.
    EXPECT_EQ(left(), (Names{"B.TXT", "C.TXT"}));
    // Through another spelling of the same file too.
    close_channels({1});
    // Opened by full path with forward slashes and deleted by bare name, so the check has to
    // compare resolved names and not the text as given.
    open_channel("C:/WORK/SUB/C.TXT", 1, default_record_length, ChannelMode::read);
    EXPECT_EQ(failure_of([] { delete_files("c.txt"); }), Failure::file_already_open);
    EXPECT_EQ(left(), (Names{"B.TXT", "C.TXT"}));
}

TEST_F(DeleteFiles, UsesASearchRecordOfItsOwnAndLeavesTheCommandTailAlone) {
    // MS-DOS starts a program with its transfer area over the command tail in the program segment
    // prefix. A search that did not set its own area first would overwrite the tail, here the very
    // text the name comes from.
    dos.set_command_tail(" a.txt");
    add("A.TXT");
    delete_files(command_tail());
    EXPECT_EQ(command_tail().view(), "A.TXT");
    const auto& log = dos.log();
    const auto set = std::find_if(log.begin(), log.end(), [](const auto& c) { return c.call == DosCall::set_transfer_area; });
    const auto first = std::find_if(log.begin(), log.end(), [](const auto& c) { return c.call == DosCall::find_first; });
    ASSERT_NE(set, log.end());
    ASSERT_NE(first, log.end());
    // Both iterators point into the same log, so the smaller one is the earlier call: the transfer
    // area is set before the first search.
    EXPECT_LT(set, first);
    EXPECT_EQ(first->asked, 0u) << "search attribute 0";
}

class RenameFile : public FilesTest {};

TEST_F(RenameFile, ErrorTable) {
    const auto tmp = [](SimulatedDos& d) { d.add_file(R"(C:\WORK\SUB\TMP)", "converted"); };
    // The numbers in the row names are the MS-DOS error codes. In the row with q:x both names are
    // bad, and the drive alone would give device unavailable, as in the deletion table; bad file
    // name shows that the new name is checked first.
    const struct {
        std::string row;
        std::string old_name;
        std::string new_name;
        std::function<void(SimulatedDos&)> set_up;
        Failure expected;
    } cases[] = {
        {"old name missing: 2", "TMP", "new.txt", [](SimulatedDos&) {}, Failure::file_not_found},
        {"directory missing: 3", "TMP", R"(nodir\new.txt)", tmp, Failure::path_not_found},
        {"new name exists: 5", "TMP", "old.txt", [&](SimulatedDos& d) { tmp(d); d.add_file(R"(C:\WORK\SUB\OLD.TXT)", "o"); }, Failure::file_already_exists},
        {"another drive: 11h", "TMP", R"(a:\new.txt)", tmp, Failure::rename_across_disks},
        {"any other error", "TMP", "new.txt", [&](SimulatedDos& d) {
             tmp(d);
             // TMP exists and new.txt is free, so only this injected error can make the rename
             // fail; it stands for the codes without a run error of their own.
             d.inject({.call = DosCall::rename, .error = DosError::general_failure});
         },
         Failure::illegal_function_call},
        {"wildcard in the new name first", "q:x", "*.txt", tmp, Failure::bad_file_name},
        {"wildcard in the old name", "T?P", "new.txt", tmp, Failure::bad_file_name},
        {"bad old name", "a.b.c", "new.txt", tmp, Failure::bad_file_name},
        {"new name open", "TMP", "in.txt", [&](SimulatedDos& d) {
             tmp(d);
             // The target also exists, yet the expected failure is file already open and not file
             // already exists, so the channel check comes before the rename call.
             d.add_file(R"(C:\WORK\SUB\IN.TXT)", "");
             open_channel("in.txt", 1, default_record_length, ChannelMode::read);
         },
         Failure::file_already_open},
        {"old name open", "TMP", "new.txt", [&](SimulatedDos& d) {
             tmp(d);
             open_channel("TMP", 2, default_record_length, ChannelMode::write);
         },
         Failure::file_already_open},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        reset_machine();
        c.set_up(dos);
        EXPECT_EQ(failure_of([&] { rename_file(c.old_name, c.new_name); }), c.expected);
        // These two failures are found by the service itself; the other rows may get as far as the
        // rename call.
        if (c.expected == Failure::bad_file_name || c.expected == Failure::file_already_open) {
            EXPECT_TRUE(dos.calls(DosCall::rename).empty()) << "refused before MS-DOS is asked";
        }
    }
}

TEST_F(RenameFile, MovesTheFileIntoAnotherDirectoryOfTheDrive) {
    dos.add_file(R"(C:\WORK\SUB\TMP)", "converted");
    // The directory must exist beforehand; a missing one gives path not found, as in the table
    // above.
    dos.make_directory(R"(C:\DOCS)");
    // The new name has a leading backslash but no drive, so it is taken from the root of the
    // current drive, C.
    rename_file("TMP", R"(\docs\notes.txt)");
    EXPECT_EQ(dos.file_bytes(R"(C:\DOCS\NOTES.TXT)"), "converted");
    EXPECT_FALSE(dos.exists(R"(C:\WORK\SUB\TMP)"));
    const auto renamed = dos.calls(DosCall::rename);
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].path, R"(C:\WORK\SUB\TMP)");
    EXPECT_EQ(renamed[0].new_path, R"(C:\DOCS\NOTES.TXT)");
}

}  // namespace
}  // namespace korvelin::files
