// The simulated disks: paths and names, drives, attributes, the handle table, full directories, searches.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/simulated/simulated_dos.h"

namespace korvelin::platform {

// Error codes print as MS-DOS writes them in failure messages.
[[maybe_unused]] static void PrintTo(DosError error, std::ostream* out) {
    *out << std::hex << std::uppercase << static_cast<unsigned>(error) << std::dec << "h";
}

namespace {

// Returns a view of the caller's characters, not a copy, so the text must outlive the call that
// takes the result. The length leaves out a literal's closing zero: bytes_of("new") gives 3 bytes.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// GoogleTest builds a new fixture for each test, so no file, open handle or search carries over. A
// test starts on drive C in C:\WORK, which is why bare names land there, and the directory SUB is
// already its first entry.
class SimulatedFiles : public ::testing::Test {
protected:
    SimulatedFiles() {
        dos.make_directory("C:\\WORK\\SUB");
        dos.set_current_directory("C:\\WORK");
    }

    // Reads in blocks of up to 512 bytes from where the handle's pointer stands, not from the
    // start of the file. An error ends the loop just as a count of 0 does, so a failed read shows
    // up as a text that is too short. The handle stays open.
    std::string read_all(Handle handle) {
        std::string text;
        std::array<std::uint8_t, 512> buffer{};
        for (;;) {
            const auto count = dos.read(handle, buffer);
            if (!count || *count == 0) {
                return text;
            }
            text.append(reinterpret_cast<const char*>(buffer.data()), *count);
        }
    }

    // Collects the names in the order the disk reports them. An empty result may mean no match or
    // a failed find_first; tests that care which error came back call find_first themselves. The
    // transfer area is set to a record of this call, so a test that goes on to search directly
    // sets its own first.
    std::vector<std::string> search(std::string_view pattern, std::uint8_t attributes = 0) {
        FindRecord record;
        dos.set_transfer_area(&record);
        std::vector<std::string> found;
        // Each successful call overwrites the same record, so the name has to be copied out before
        // find_next runs.
        for (auto status = dos.find_first(pattern, attributes); status; status = dos.find_next()) {
            found.emplace_back(record.name.data());
        }
        return found;
    }

    SimulatedDos dos;
};

TEST_F(SimulatedFiles, EverySpellingOfAPathReachesTheSameFile) {
    dos.add_file("C:\\WORK\\NOTES.TXT", "text");
    // "c:notes.txt" has no separator after the colon and therefore starts from the current
    // directory of drive C, not from its root. "NOTES.TXTXX" finds the file because an extension
    // is cut to three characters, just as a name is cut to eight.
    for (std::string_view path : {"C:\\WORK\\NOTES.TXT", "\\WORK\\NOTES.TXT", "NOTES.TXT", "notes.txt", "c:notes.txt",
                                  "c:/work/notes.txt", ".\\NOTES.TXT", "SUB\\..\\NOTES.TXT", "..\\WORK\\NOTES.TXT",
                                  "NOTES.TXTXX", "NOTESFILE.TXT" /* cut to NOTESFIL: a different name */}) {
        const auto handle = dos.open(path, access::read);
        if (path == "NOTESFILE.TXT") {
            EXPECT_EQ(handle.error(), DosError::file_not_found) << path;
            continue;
        }
        ASSERT_TRUE(handle.has_value()) << path;
        EXPECT_EQ(read_all(*handle), "text") << path;
        EXPECT_TRUE(dos.close(*handle).has_value());
    }
}

TEST_F(SimulatedFiles, ATrailingDotIsAnEmptyExtension) {
    dos.add_file("README", "r");
    EXPECT_TRUE(dos.open("README.", access::read).has_value());
    // full_path works on the spelling alone: the second name resolves although no such file was
    // added. It folds to capitals, drops the empty extension with its dot, and cuts
    // "longfilename.text" to eight and three characters.
    EXPECT_EQ(dos.full_path("readme."), "C:\\WORK\\README");
    EXPECT_EQ(dos.full_path("longfilename.text"), "C:\\WORK\\LONGFILE.TEX");
}

TEST_F(SimulatedFiles, EachDriveHasItsOwnCurrentDirectory) {
    dos.make_directory("A:\\DATA");
    dos.set_current_directory("A:\\DATA");
    // Drive numbers here count from 1 for A, with 0 for the current drive. Changing the directory
    // of A did not make A current, so 0 and 3 both answer for C. Number 4 is D, which fails until
    // add_drive('D') below.
    EXPECT_EQ(dos.current_directory(0), "WORK");
    EXPECT_EQ(dos.current_directory(1), "DATA");
    EXPECT_EQ(dos.current_directory(2), "");
    EXPECT_EQ(dos.current_directory(3), "WORK");
    EXPECT_EQ(dos.current_directory(4).error(), DosError::invalid_drive);
    EXPECT_EQ(dos.extended_error(), 0x0F);

    dos.add_file("A:\\DATA\\X.TXT", "on a floppy");
    dos.set_current_drive('A');
    // This call counts from 0 for A, unlike the argument of current_directory, where 0 stands for
    // the current drive.
    EXPECT_EQ(dos.current_drive(), 0);
    EXPECT_EQ(dos.current_directory(0), "DATA");
    EXPECT_EQ(dos.full_path("X.TXT"), "A:\\DATA\\X.TXT");
    EXPECT_EQ(dos.full_path("C:X.TXT"), "C:\\WORK\\X.TXT");

    dos.add_drive('D');
    EXPECT_EQ(dos.current_directory(4), "");
    // A path on a drive that does not exist fails as a missing path; invalid_drive is what
    // current_directory reports for it.
    EXPECT_EQ(dos.open("Q:\\X.TXT", access::read).error(), DosError::path_not_found);
}

TEST_F(SimulatedFiles, RefusesAsMsDosDoes) {
    dos.add_file("NORMAL.TXT", "n");
    dos.add_file("LOCKED.TXT", "r", attribute::read_only);
    dos.add_file("HIDDEN.TXT", "h", attribute::hidden | attribute::system);
    dos.make_directory("C:\\WORK\\DIR");
    dos.add_drive('D');
    dos.add_file("D:\\OTHER.TXT", "o");

    // One row of the table. The call is stored and runs only in the loop below, and an empty
    // expected value means that it must succeed.
    struct Case {
        const char* what;
        std::function<std::optional<DosError>()> call;
        std::optional<DosError> expected;
    };
    // The calls return results of different types. This reduces them to one optional error, empty
    // on success, so that one table can hold and compare them all.
    auto error_of = [](const auto& result) -> std::optional<DosError> {
        return result ? std::nullopt : std::optional{result.error()};
    };
    // The rows share one disk and run in order, so a refused call must leave the files as they
    // were for the rows after it. The two opens that succeed keep their handles, which the table
    // of twenty has room for. The last row shows the order of checks in a rename: the drives are
    // compared before the source is looked up, so even a missing file gives not_same_device.
    const Case cases[] = {
        {"open a missing file", [&] { return error_of(dos.open("MISSING.TXT", access::read)); }, DosError::file_not_found},
        {"open in a missing directory", [&] { return error_of(dos.open("NODIR\\X.TXT", access::read)); }, DosError::path_not_found},
        {"open through a file as directory", [&] { return error_of(dos.open("NORMAL.TXT\\X", access::read)); }, DosError::path_not_found},
        {"open a wildcard", [&] { return error_of(dos.open("*.TXT", access::read)); }, DosError::file_not_found},
        {"open a wildcard directory", [&] { return error_of(dos.open("S?B\\X.TXT", access::read)); }, DosError::path_not_found},
        {"open a directory", [&] { return error_of(dos.open("DIR", access::read)); }, DosError::access_denied},
        {"open the current directory", [&] { return error_of(dos.open("C:\\WORK\\", access::read)); }, DosError::access_denied},
        {"open the root", [&] { return error_of(dos.open("C:\\", access::read)); }, DosError::access_denied},
        {"open read-only for writing", [&] { return error_of(dos.open("LOCKED.TXT", access::write)); }, DosError::access_denied},
        {"open read-only for reading", [&] { return error_of(dos.open("LOCKED.TXT", access::read)); }, std::nullopt},
        {"open a hidden file", [&] { return error_of(dos.open("HIDDEN.TXT", access::read_write)); }, std::nullopt},
        {"open with a bad access code", [&] { return error_of(dos.open("NORMAL.TXT", 3)); }, DosError::invalid_access},
        {"open above the root", [&] { return error_of(dos.open("..\\..\\X.TXT", access::read)); }, DosError::path_not_found},
        {"create over read-only", [&] { return error_of(dos.create("LOCKED.TXT", 0)); }, DosError::access_denied},
        {"create over a directory", [&] { return error_of(dos.create("DIR", 0)); }, DosError::access_denied},
        {"create in a missing directory", [&] { return error_of(dos.create("NODIR\\X.TXT", 0)); }, DosError::path_not_found},
        {"create a bad name", [&] { return error_of(dos.create("A+B.TXT", 0)); }, DosError::path_not_found},
        {"delete a missing file", [&] { return error_of(dos.delete_file("MISSING.TXT")); }, DosError::file_not_found},
        {"delete in a missing directory", [&] { return error_of(dos.delete_file("NODIR\\X.TXT")); }, DosError::path_not_found},
        {"delete read-only", [&] { return error_of(dos.delete_file("LOCKED.TXT")); }, DosError::access_denied},
        {"delete a directory", [&] { return error_of(dos.delete_file("DIR")); }, DosError::access_denied},
        {"delete a device", [&] { return error_of(dos.delete_file("NUL")); }, DosError::access_denied},
        {"delete with a wildcard", [&] { return error_of(dos.delete_file("*.TXT")); }, DosError::file_not_found},
        {"rename a missing file", [&] { return error_of(dos.rename("MISSING.TXT", "NEW.TXT")); }, DosError::file_not_found},
        {"rename from a missing directory", [&] { return error_of(dos.rename("NODIR\\X.TXT", "NEW.TXT")); }, DosError::path_not_found},
        {"rename into a missing directory", [&] { return error_of(dos.rename("NORMAL.TXT", "NODIR\\X.TXT")); }, DosError::path_not_found},
        {"rename onto an existing file", [&] { return error_of(dos.rename("NORMAL.TXT", "LOCKED.TXT")); }, DosError::access_denied},
        {"rename onto itself", [&] { return error_of(dos.rename("NORMAL.TXT", "normal.txt")); }, DosError::access_denied},
        {"rename onto a directory", [&] { return error_of(dos.rename("NORMAL.TXT", "DIR")); }, DosError::access_denied},
        {"rename with a wildcard", [&] { return error_of(dos.rename("NORMAL.TXT", "N*.TXT")); }, DosError::access_denied},
        {"rename across drives", [&] { return error_of(dos.rename("NORMAL.TXT", "D:\\NORMAL.TXT")); }, DosError::not_same_device},
        {"rename a missing file across drives", [&] { return error_of(dos.rename("MISSING.TXT", "D:\\X")); }, DosError::not_same_device},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
        // Only a failure has a code to compare, so the rows that succeed skip this check. For the
        // calls in this table the extended error equals the returned one; a full directory is a
        // case where the two differ.
        if (c.expected) {
            EXPECT_EQ(dos.extended_error(), static_cast<std::uint16_t>(*c.expected)) << c.what;
        }
    }
    // A refused create must not have emptied LOCKED.TXT, and no refused rename or delete may have
    // touched the other entries.
    EXPECT_EQ(dos.file_bytes("LOCKED.TXT"), "r");
    EXPECT_EQ(dos.file_bytes("NORMAL.TXT"), "n");
    EXPECT_TRUE(dos.exists("DIR"));
}

// The version set on the simulation changes how opening a directory fails: file_not_found under
// 2.11, access_denied under 3.30. Code that opens a name to learn whether it is taken therefore
// sees a directory as a free name under 2.11, and only the create that follows refuses it.
TEST_F(SimulatedFiles, MsDos2OpensFilesOnly) {
    dos.make_directory("TMP");
    dos.set_version({2, 11});
    EXPECT_EQ(dos.open("TMP", access::write).error(), DosError::file_not_found);
    EXPECT_EQ(dos.create("TMP", 0).error(), DosError::access_denied);
    dos.set_version({3, 30});
    EXPECT_EQ(dos.open("TMP", access::write).error(), DosError::access_denied);
}

TEST_F(SimulatedFiles, ADirectoryPathHoldsAtMost64Characters) {
    // Counted after the drive, "/WORK" is 5 characters and six times "/DIRNAME8" is 54, which
    // makes 59. "/ABCD" brings that to exactly 64, and "/X" to 66. The file name is not part of
    // the count, so LONGNAME.TXT still opens in the directory of 64.
    const std::string deep = "C:/WORK/DIRNAME8/DIRNAME8/DIRNAME8/DIRNAME8/DIRNAME8/DIRNAME8";
    dos.make_directory(deep + "/ABCD");  // the longest directory path MS-DOS allows after the drive
    dos.add_file(deep + "/ABCD/LONGNAME.TXT", "deep");
    EXPECT_TRUE(dos.open(deep + "/ABCD/LONGNAME.TXT", access::read).has_value());
    dos.make_directory(deep + "/ABCD/X");
    EXPECT_EQ(dos.open(deep + "/ABCD/X/Y.TXT", access::read).error(), DosError::path_not_found);
    EXPECT_EQ(dos.create(deep + "/ABCD/X/Y.TXT", 0).error(), DosError::path_not_found);
}

TEST_F(SimulatedFiles, CreateTruncatesAndMarksForArchive) {
    dos.add_file("OLD.TXT", "old contents");
    const auto handle = dos.create("OLD.TXT", 0);
    ASSERT_TRUE(handle.has_value());
    // The old contents are gone as soon as create returns, before anything is written. A caller
    // that still needs them must read them first.
    EXPECT_EQ(dos.file_bytes("OLD.TXT"), "");
    EXPECT_EQ(dos.attributes_of("OLD.TXT"), attribute::archive);
    EXPECT_EQ(dos.write(*handle, bytes_of("new")), 3);
    // After the write the pointer stands at 3, the end of the file, and read_all would return
    // nothing without this move. That the read works at all shows that create gives a handle for
    // both reading and writing.
    EXPECT_TRUE(dos.move_pointer(*handle, Origin::start, 0).has_value());
    EXPECT_EQ(read_all(*handle), "new");
    EXPECT_TRUE(dos.close(*handle).has_value());
    EXPECT_EQ(dos.file_bytes("OLD.TXT"), "new");

    const auto hidden = dos.create("NEW.TXT", attribute::hidden);
    ASSERT_TRUE(hidden.has_value());
    EXPECT_EQ(dos.attributes_of("NEW.TXT"), attribute::hidden | attribute::archive);
}

// The access code belongs to the handle, not to the file: two handles are open on DATA.TXT at once
// and each refuses what the other may do. The last read asks for 4 bytes and gets 3, so a short
// count is a normal answer at the end of a file.
TEST_F(SimulatedFiles, AccessCodesLimitWhatAHandleDoes) {
    dos.add_file("DATA.TXT", "abc");
    const auto reader = dos.open("DATA.TXT", access::read);
    const auto writer = dos.open("DATA.TXT", access::write);
    ASSERT_TRUE(reader && writer);
    std::array<std::uint8_t, 4> buffer{};
    EXPECT_EQ(dos.write(*reader, bytes_of("x")).error(), DosError::access_denied);
    EXPECT_EQ(dos.read(*writer, buffer).error(), DosError::access_denied);
    EXPECT_EQ(dos.read(*reader, buffer), 3);
}

TEST_F(SimulatedFiles, ReadWriteAndMoveThePointerAsMsDos) {
    const auto handle = dos.create("F.TXT", 0);
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(dos.write(*handle, bytes_of("0123456789")), 10);
    EXPECT_EQ(dos.move_pointer(*handle, Origin::start, 4), 4u);
    // A write of no bytes is not a no-op: it sets the file's length to the pointer. With the
    // pointer at 4, ten bytes become "0123".
    EXPECT_EQ(dos.write(*handle, std::span<const std::uint8_t>{}), 0);  // cuts at the pointer
    EXPECT_EQ(dos.file_bytes("F.TXT"), "0123");
    // The file is now 4 bytes long, so two past its end is 6. Moving there does not lengthen it;
    // the write of "X" does, to 7 bytes, with zeros at offsets 4 and 5.
    EXPECT_EQ(dos.move_pointer(*handle, Origin::end, 2), 6u);
    EXPECT_EQ(dos.write(*handle, bytes_of("X")), 1);  // past the end: the gap is filled
    // The length 7 must be given, since a string built from the bare literal would stop at the
    // first zero byte.
    EXPECT_EQ(dos.file_bytes("F.TXT"), std::string("0123\0\0X", 7));
    // The pointer stood at 7 after the write, and 7 - 3 = 4. From there the next read finds the
    // two zeros and "X", 3 bytes for a buffer of 8.
    EXPECT_EQ(dos.move_pointer(*handle, Origin::current, -3), 4u);
    std::array<std::uint8_t, 8> buffer{};
    EXPECT_EQ(dos.read(*handle, buffer), 3);
    EXPECT_EQ(dos.read(*handle, buffer), 0);
    // Before the start MS-DOS keeps a 32-bit position, where nothing can be read or written.
    EXPECT_EQ(dos.move_pointer(*handle, Origin::start, -1), 0xFFFFFFFFu);
    // Both calls succeed with a count of 0 instead of failing, so a caller who looks only for
    // errors would miss that nothing was moved.
    EXPECT_EQ(dos.read(*handle, buffer), 0);
    EXPECT_EQ(dos.write(*handle, bytes_of("Y")), 0);
    EXPECT_EQ(dos.file_bytes("F.TXT"), std::string("0123\0\0X", 7));
}

// A full disk is not reported as an error. Of 700 free bytes the first block takes 512, the second
// gets the remaining 188 and the third 0, each as a successful answer. A caller has to compare the
// count with what it asked for.
TEST_F(SimulatedFiles, AWriteStoresWhatTheDiskHolds) {
    dos.set_bytes_free('C', 700);
    const auto handle = dos.create("BIG.TXT", 0);
    ASSERT_TRUE(handle.has_value());
    const std::string block(512, 'b');
    EXPECT_EQ(dos.write(*handle, bytes_of(block)), 512);
    EXPECT_EQ(dos.write(*handle, bytes_of(block)), 188);
    EXPECT_EQ(dos.write(*handle, bytes_of(block)), 0);
    EXPECT_EQ(dos.bytes_free('C'), 0u);
    EXPECT_EQ(dos.file_bytes("BIG.TXT")->size(), 700u);
    EXPECT_TRUE(dos.close(*handle).has_value());
    EXPECT_TRUE(dos.delete_file("BIG.TXT").has_value());
    // Deleting gives back exactly the 700 bytes the file held, so free space is counted here by
    // the byte and not in larger units.
    EXPECT_EQ(dos.bytes_free('C'), 700u);
}

TEST_F(SimulatedFiles, TheHandleTableHoldsTwentyWithFivePreOpened) {
    EXPECT_EQ(dos.open_handles(), (std::vector<Handle>{0, 1, 2, 3, 4}));
    dos.add_file("X.TXT", "x");
    std::vector<Handle> opened;
    // Handles 0 to 4 are open from the start, which leaves 15 of the 20 places; these opens fill 5
    // to 19. Each open takes a place of its own, even for the same file.
    for (int i = 0; i < 15; ++i) {
        const auto handle = dos.open("X.TXT", access::read);
        ASSERT_TRUE(handle.has_value());
        opened.push_back(*handle);
    }
    EXPECT_EQ(opened.front(), 5);
    EXPECT_EQ(opened.back(), 19);
    EXPECT_EQ(dos.open("X.TXT", access::read).error(), DosError::too_many_open_files);
    EXPECT_EQ(dos.create("Y.TXT", 0).error(), DosError::too_many_open_files);
    // The create that found no free handle must not leave an entry behind, or a failed call would
    // still change the disk.
    EXPECT_FALSE(dos.exists("Y.TXT"));

    EXPECT_TRUE(dos.close(7).has_value());
    EXPECT_EQ(dos.close(7).error(), DosError::invalid_handle);
    // Place 7 is the only free one, so the next open must take it. A handle number kept after its
    // close can thus come to mean another file.
    EXPECT_EQ(dos.open("X.TXT", access::read), 7);
    std::array<std::uint8_t, 1> buffer{};
    EXPECT_EQ(dos.read(20, buffer).error(), DosError::invalid_handle);
}

// The capacity counts entries, and SUB is full with two. What needs a new entry there is refused,
// whether by create or by a rename from another directory, while work on the entries already
// present goes on.
TEST_F(SimulatedFiles, AFullDirectoryRefusesNewEntriesOnly) {
    dos.add_file("SUB\\ONE.TXT", "1");
    dos.add_file("SUB\\TWO.TXT", "2");
    dos.set_directory_capacity("SUB", 2);
    EXPECT_EQ(dos.create("SUB\\THREE.TXT", 0).error(), DosError::access_denied);
    // The call itself returns the general access_denied. Only the extended error tells a full
    // directory from a read-only file, and it has to be asked for before another failing call
    // replaces it.
    EXPECT_EQ(dos.extended_error(), extended::cannot_make_directory_entry);
    dos.add_file("MOVED.TXT", "m");
    EXPECT_EQ(dos.rename("MOVED.TXT", "SUB\\MOVED.TXT").error(), DosError::access_denied);
    EXPECT_EQ(dos.extended_error(), extended::cannot_make_directory_entry);

    EXPECT_TRUE(dos.create("SUB\\ONE.TXT", 0).has_value());  // an existing entry is reused
    EXPECT_TRUE(dos.delete_file("SUB\\ONE.TXT").has_value());
    // The delete has left the first slot free at this point. Had the rename taken that slot
    // instead of keeping its own, ZWEI.TXT would come first in the list below.
    EXPECT_TRUE(dos.rename("SUB\\TWO.TXT", "SUB\\ZWEI.TXT").has_value());  // renamed in its slot
    EXPECT_TRUE(dos.create("SUB\\THREE.TXT", 0).has_value());
    // The new entry takes the slot that the deleted one left.
    EXPECT_EQ(dos.list("SUB"), (std::vector<std::string>{"THREE.TXT", "ZWEI.TXT"}));
}

TEST_F(SimulatedFiles, RenameMovesWithinADrive) {
    dos.add_file("TMP", "converted", attribute::read_only);
    ASSERT_TRUE(dos.rename("TMP", "SUB\\NOTES.TXT").has_value());  // read-only files may be renamed
    EXPECT_FALSE(dos.exists("TMP"));
    EXPECT_EQ(dos.file_bytes("SUB\\NOTES.TXT"), "converted");
    EXPECT_EQ(dos.attributes_of("SUB\\NOTES.TXT"), attribute::read_only);

    const auto handle = dos.open("SUB\\NOTES.TXT", access::read);
    // The handle was opened under the old path and is used again after the move, so it must refer
    // to the file itself and not look it up by name.
    ASSERT_TRUE(dos.rename("C:/WORK/SUB/NOTES.TXT", "\\WORK\\N.TXT").has_value());
    EXPECT_EQ(read_all(*handle), "converted");  // a handle keeps its file across a rename
    EXPECT_TRUE(dos.same_file("N.TXT", *handle));

    EXPECT_TRUE(dos.rename("SUB", "SUB2").has_value());
    // A directory may change its name where it is, but not move to another parent, even on the
    // same drive. Files may do both.
    EXPECT_EQ(dos.rename("SUB2", "C:\\SUB2").error(), DosError::access_denied);
}

TEST_F(SimulatedFiles, SameFileKnowsSpellingsNotNames) {
    dos.add_file("TMP", "t");
    dos.add_file("OTHER", "o");
    const auto handle = dos.open("TMP", access::read);
    ASSERT_TRUE(handle.has_value());
    EXPECT_TRUE(dos.same_file("C:/WORK/TMP", *handle));
    // The path is resolved before the comparison: "..", small letters and the trailing dot all
    // disappear, and C:\WORK\TMP is left.
    EXPECT_TRUE(dos.same_file("c:\\work\\sub\\..\\tmp.", *handle));
    EXPECT_FALSE(dos.same_file("OTHER", *handle));
    EXPECT_FALSE(dos.same_file("MISSING", *handle));
    // Handle 19 is not open. The answer is a plain false, the same as for a missing file, so false
    // does not prove that two different files exist.
    EXPECT_FALSE(dos.same_file("TMP", 19));

    ASSERT_TRUE(dos.close(*handle).has_value());
    const auto again = dos.open("TMP", access::read);
    ASSERT_TRUE(dos.delete_file("TMP").has_value());
    dos.add_file("TMP", "a new file of the same name");
    // The handle still belongs to the deleted file. A new file under the same path is a different
    // one, so comparing path names would give the wrong answer here.
    EXPECT_FALSE(dos.same_file("TMP", *again));
}

TEST_F(SimulatedFiles, SearchesMatchWildcardsAsMsDos) {
    for (const char* name : {"NOTES.TXT", "NOTES", "NOTE1.TXT", "NOTE22.TXT", "A.B", "README.DOC"}) {
        dos.add_file(name, "");
    }
    const std::pair<std::string_view, std::vector<std::string>> cases[] = {
        {"*.*", {"NOTES.TXT", "NOTES", "NOTE1.TXT", "NOTE22.TXT", "A.B", "README.DOC"}},
        {"*.TXT", {"NOTES.TXT", "NOTE1.TXT", "NOTE22.TXT"}},
        {"*", {"NOTES"}},
        {"*.", {"NOTES"}},
        {"NOTE?.TXT", {"NOTES.TXT", "NOTE1.TXT"}},
        {"NOTE??.*", {"NOTES.TXT", "NOTES", "NOTE1.TXT", "NOTE22.TXT"}},
        {"N*X.T*", {"NOTES.TXT", "NOTE1.TXT", "NOTE22.TXT"}},  // what follows * in its field is ignored
        {"notes.txt", {"NOTES.TXT"}},
        {"?.?", {"A.B"}},
        {"MISSING.*", {}},
        {"C:\\WORK\\SUB\\*.*", {}},
        {"..\\WORK\\R*", {}},
        {"..\\WORK\\R*.*", {"README.DOC"}},
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(search(pattern), expected) << pattern;
    }
}

TEST_F(SimulatedFiles, AttributeZeroFindsNormalFilesOnly) {
    dos.add_file("PLAIN.TXT", "");
    dos.add_file("LOCKED.TXT", "", attribute::read_only);
    dos.add_file("SAVED.TXT", "", attribute::archive);
    dos.add_file("HIDDEN.TXT", "", attribute::hidden);
    dos.add_file("SYSTEM.TXT", "", attribute::system);
    dos.make_directory("DIR.TXT");
    // Read-only and archive never keep a file out of a search. Hidden, system and directory do,
    // until the search asks for them, and asking adds those entries to the normal files instead of
    // selecting them alone.
    EXPECT_EQ(search("*.TXT"), (std::vector<std::string>{"PLAIN.TXT", "LOCKED.TXT", "SAVED.TXT"}));
    EXPECT_EQ(search("*.TXT", attribute::hidden), (std::vector<std::string>{"PLAIN.TXT", "LOCKED.TXT", "SAVED.TXT", "HIDDEN.TXT"}));
    EXPECT_EQ(search("*.TXT", attribute::directory | attribute::system),
              (std::vector<std::string>{"PLAIN.TXT", "LOCKED.TXT", "SAVED.TXT", "SYSTEM.TXT", "DIR.TXT"}));
    EXPECT_EQ(search("NUL"), std::vector<std::string>{});  // devices are never reported
    // The volume label is the exception: asking for it alone leaves out the normal files, and this
    // disk has no label to report.
    EXPECT_EQ(search("*.*", attribute::volume_label), std::vector<std::string>{});
}

TEST_F(SimulatedFiles, ASearchRecordFillsAndFailsAsMsDos) {
    dos.add_file("SUB\\A.TXT", "12345", attribute::read_only);
    FindRecord record;
    dos.set_transfer_area(&record);
    ASSERT_TRUE(dos.find_first("SUB\\*.TXT", 0).has_value());
    EXPECT_STREQ(record.name.data(), "A.TXT");
    EXPECT_EQ(record.size, 5u);
    EXPECT_EQ(record.attribute, attribute::read_only);
    EXPECT_EQ(dos.find_next().error(), DosError::no_more_files);
    EXPECT_EQ(dos.find_first("NODIR\\*.*", 0).error(), DosError::path_not_found);
    // When the directory exists but nothing matches, even the first call answers no_more_files and
    // not file_not_found. A missing directory is told apart by path_not_found.
    EXPECT_EQ(dos.find_first("*.XYZ", 0).error(), DosError::no_more_files);

    FindRecord never_searched;
    dos.set_transfer_area(&never_searched);
    EXPECT_EQ(dos.find_next().error(), DosError::no_more_files);
}

// The search must keep its place while the entries it has reported disappear. If a delete closed
// the gap, B.TXT would move to where A.TXT was and find_next would step over it.
TEST_F(SimulatedFiles, DeletingWhatASearchFoundLetsItGoOn) {
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
        dos.add_file(name, "");
    }
    FindRecord record;
    dos.set_transfer_area(&record);
    std::vector<std::string> deleted;
    for (auto status = dos.find_first("*.TXT", 0); status; status = dos.find_next()) {
        deleted.emplace_back(record.name.data());
        ASSERT_TRUE(dos.delete_file(record.name.data()).has_value());
    }
    EXPECT_EQ(deleted, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
    EXPECT_TRUE(dos.list(".").size() == 1);  // SUB
}

TEST_F(SimulatedFiles, TwoSearchRecordsKeepTheirOwnState) {
    dos.add_file("A.TXT", "");
    dos.add_file("B.TXT", "");
    FindRecord first;
    FindRecord second;
    dos.set_transfer_area(&first);
    ASSERT_TRUE(dos.find_first("*.TXT", 0).has_value());
    dos.set_transfer_area(&second);
    ASSERT_TRUE(dos.find_first("*.TXT", 0).has_value());
    ASSERT_TRUE(dos.find_next().has_value());
    EXPECT_STREQ(second.name.data(), "B.TXT");
    dos.set_transfer_area(&first);
    ASSERT_TRUE(dos.find_next().has_value());
    // The second search has already reached B.TXT. If the position were kept in the simulation and
    // not in each record, the first search would go on behind B.TXT and find nothing.
    EXPECT_STREQ(first.name.data(), "B.TXT");
}

// Until a program sets a transfer area, MS-DOS uses the 128 bytes that also hold the command tail.
// A program that needs its arguments after a search must copy them first or set an area of its
// own.
TEST_F(SimulatedFiles, WithoutATransferAreaASearchOverwritesTheCommandTail) {
    dos.set_command_tail(" NOTES.TXT");
    dos.add_file("FOUND.TXT", "");
    const auto before = dos.start_state().command_tail_area;
    ASSERT_TRUE(dos.find_first("*.TXT", 0).has_value());
    EXPECT_NE(dos.start_state().command_tail_area, before);
    // In a search record the name follows 21 reserved bytes, 1 of attribute, 2 each of time and
    // date and 4 of size: 21 + 1 + 2 + 2 + 4 = 30.
    EXPECT_STREQ(reinterpret_cast<const char*>(dos.start_state().command_tail_area.data() + 30), "FOUND.TXT");
    EXPECT_EQ(dos.find_next().error(), DosError::no_more_files);
}

// The calls of one conversion run, in order, as the file services make them.
TEST_F(SimulatedFiles, AConversionRunsThroughFromOpenToRename) {
    dos.add_file("NOTES.TXT", std::string(1000, 'e'));
    const auto input = dos.open("C:\\WORK\\NOTES.TXT", access::read);
    ASSERT_TRUE(input.has_value());
    ASSERT_EQ(dos.open("C:\\WORK\\TMP", access::write).error(), DosError::file_not_found);
    const auto created = dos.create("C:\\WORK\\TMP", 0);
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(dos.close(*created).has_value());
    const auto output = dos.open("C:\\WORK\\TMP", access::write);
    ASSERT_TRUE(output.has_value());
    // The output must not be the input under another spelling, or the empty write below would
    // destroy the text before it was read.
    EXPECT_FALSE(dos.same_file("C:\\WORK\\TMP", *input));

    std::array<std::uint8_t, 512> buffer{};
    ASSERT_EQ(dos.write(*output, std::span<const std::uint8_t>{}), 0);
    // The loop needs one read more than there are blocks: 1000 bytes come as 512, 488 and then 0,
    // and only the 0 ends it. Writing just the first count bytes keeps the rest of the previous
    // block out of the output.
    for (auto count = dos.read(*input, buffer); count && *count > 0; count = dos.read(*input, buffer)) {
        ASSERT_EQ(dos.write(*output, std::span{buffer}.first(*count)), *count);
    }
    EXPECT_EQ(dos.move_pointer(*output, Origin::end, 0), 1000u);
    ASSERT_TRUE(dos.close(*input).has_value());
    ASSERT_TRUE(dos.close(*output).has_value());

    FindRecord record;
    dos.set_transfer_area(&record);
    ASSERT_TRUE(dos.find_first("C:\\WORK\\NOTES.TXT", 0).has_value());
    // The input has to go before the rename, since renaming onto an existing name is refused. From
    // here until the rename the converted text exists only as TMP.
    ASSERT_TRUE(dos.delete_file(std::string("C:\\WORK\\") + record.name.data()).has_value());
    EXPECT_EQ(dos.find_next().error(), DosError::no_more_files);
    ASSERT_TRUE(dos.rename("C:\\WORK\\TMP", "C:\\WORK\\NOTES.TXT").has_value());

    EXPECT_EQ(dos.list("."), (std::vector<std::string>{"SUB", "NOTES.TXT"}));
    EXPECT_EQ(dos.file_bytes("NOTES.TXT"), std::string(1000, 'e'));
    // For reads the log shows the counts returned, for writes the counts requested. The leading 0
    // of the writes is the empty write before the loop.
    EXPECT_EQ(dos.answers(DosCall::read), (std::vector<std::uint32_t>{512, 488, 0}));
    EXPECT_EQ(dos.asked(DosCall::write), (std::vector<std::uint32_t>{0, 512, 488}));
    EXPECT_EQ(dos.open_handles().size(), 5u);
}

}  // namespace
}  // namespace korvelin::platform
