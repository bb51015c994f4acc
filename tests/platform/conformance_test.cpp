// What every face of the platform must show alike: files, searches, deletes, renames and their error codes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host_face.h"
#if __has_include("simulated_face.h")
#include "simulated_face.h"
#endif

namespace korvelin::testing {
namespace {

using platform::DosError;
using platform::Handle;
using platform::Origin;
namespace access = platform::access;
namespace attribute = platform::attribute;

// Runs one set of tests over each type in Faces, so that the faces are held to the same answers
// and error codes. A test lays out files through the face, drives platform::Dos by name and
// handle, and then checks the result from both sides: what the DOS calls answer and what the face
// finds in the file. GoogleTest builds a new fixture, and so a new face, for each test, which is
// why tests reuse names such as A.TXT freely. Where a test calls end_run, it asks the face whether
// deleted files are gone only after that call.
template <class Face>
class Conformance : public ::testing::Test {
protected:
    // Test bodies must write this->dos(), because the base class depends on the Face parameter and
    // a bare name would not be looked up in it.
    platform::Dos& dos() { return face.dos(); }

    // Joins with a single backslash, so that a test can give the same file once by bare name and
    // once by full path and expect the same answer.
    std::string full(std::string_view name) { return face.current_dos_directory() + "\\" + std::string(name); }

    // The letters A to W repeat every 23 bytes, a length that does not divide 512. Byte 512 is
    // therefore 'G' (512 % 23 = 6) and not 'A' again, so a block read twice or from the wrong
    // place shows up in a comparison.
    std::string bytes(std::size_t count) {
        std::string text(count, '\0');
        for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char>('A' + i % 23);
        return text;
    }

    // Every read of `block` bytes until the one that returns 0, with the counts they returned.
    std::string read_all(Handle handle, std::vector<std::uint16_t>* counts = nullptr, std::size_t block = 512) {
        std::string text;
        std::vector<std::uint8_t> buffer(block);
        for (;;) {
            auto got = dos().read(handle, buffer);
            EXPECT_TRUE(got.has_value());
            // A failed read ends the loop with the text so far; the expectation above has already
            // marked the test as failed.
            if (!got) return text;
            // The count is stored before the test for 0, so the list ends with the empty read:
            // 1000 bytes give 512, 488, 0.
            if (counts != nullptr) counts->push_back(*got);
            if (*got == 0) return text;
            // Only the first *got bytes are new. After a read of 512 and one of 488, the last 24
            // bytes of the buffer still belong to the earlier block.
            text.append(buffer.begin(), buffer.begin() + *got);
        }
    }

    // The text must not be empty, since a write of no bytes cuts the file at the pointer. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    void write_text(Handle handle, std::string_view text) {
        auto put = dos().write(handle, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        ASSERT_TRUE(put.has_value());
        EXPECT_EQ(*put, text.size());
    }

    // The names that a search reports, or none when find_first fails.
    std::multiset<std::string> search(const std::string& pattern, std::uint8_t attributes = 0) {
        platform::FindRecord record;
        // The transfer area now points at this local record, which ends with the function. A test
        // with a search of its own under way must finish it before calling this, and must set its
        // own area again before the next find_first.
        dos().set_transfer_area(&record);
        // A multiset leaves the order of the matches open but still shows a name that is reported
        // twice.
        std::multiset<std::string> names;
        if (!dos().find_first(pattern, attributes)) return names;
        do {
            names.insert(record.name.data());
        } while (dos().find_next());
        // Read straight after the find_next that failed, so that the code is that call's. A
        // find_first that fails returns earlier and its code is not checked here, because the
        // faces may differ in it.
        EXPECT_EQ(dos().extended_error(), static_cast<std::uint16_t>(DosError::no_more_files));
        return names;
    }

    Face face;
};

// GoogleTest calls GetName for each type and puts the result in the suite's name, so a failure
// shows which face it came from. The index argument is not needed.
struct FaceNames {
    template <class Face>
    static std::string GetName(int) {
        return Face::name;
    }
};

#if __has_include("simulated_face.h")
using Faces = ::testing::Types<HostFace, SimulatedFace>;
#else
using Faces = ::testing::Types<HostFace>;
#endif
// Must come before the first TYPED_TEST. The list goes in as an alias because the commas of a
// written-out type list would be taken as separators between macro arguments.
TYPED_TEST_SUITE(Conformance, Faces, FaceNames);

// The short count of 488 does not end the file; only the read that returns 0 does. The bare and
// the full name must reach the same bytes.
TYPED_TEST(Conformance, ReadsAFileIn512ByteCallsUntilAnEmptyRead) {
    const std::string text = this->bytes(1000);
    this->face.put_file("NOTES.TXT", text);
    for (const std::string& name : {std::string("NOTES.TXT"), this->full("NOTES.TXT")}) {
        auto handle = this->dos().open(name, access::read);
        ASSERT_TRUE(handle.has_value()) << name;
        std::vector<std::uint16_t> counts;
        EXPECT_EQ(this->read_all(*handle, &counts), text);
        EXPECT_EQ(counts, (std::vector<std::uint16_t>{512, 488, 0}));
        EXPECT_TRUE(this->dos().close(*handle));
    }
}

// A missing file and a missing directory have different codes, and the kind of access does not
// change which one is given. A directory is refused even for reading, and a read-only file only
// when writing is asked for.
TYPED_TEST(Conformance, OpenAnswersTheCodesThatTheServicesTellApart) {
    this->face.put_file("LOCKED.TXT", "kept", Mode::read_only);
    this->face.make_directory("SUB");
    struct Case {
        std::string name;
        std::uint8_t access;
        DosError expected;
    };
    const Case cases[] = {
        {"MISSING.TXT", access::read, DosError::file_not_found},
        {"MISSING.TXT", access::write, DosError::file_not_found},
        {"NODIR\\X.TXT", access::read, DosError::path_not_found},
        {"NODIR\\X.TXT", access::write, DosError::path_not_found},
        {"SUB", access::read, DosError::access_denied},
        {"SUB", access::write, DosError::access_denied},
        {"LOCKED.TXT", access::write, DosError::access_denied},
        {"LOCKED.TXT", access::read_write, DosError::access_denied},
    };
    for (const Case& c : cases) {
        // Each case runs twice, by bare name and by full path, and the extended error must repeat
        // the code that the call returned.
        for (const std::string& name : {c.name, this->full(c.name)}) {
            auto handle = this->dos().open(name, c.access);
            ASSERT_FALSE(handle.has_value()) << name;
            // The cast to int makes the access print as a number; a std::uint8_t would go to the
            // stream as a character.
            EXPECT_EQ(handle.error(), c.expected) << name << " access " << int(c.access);
            EXPECT_EQ(this->dos().extended_error(), static_cast<std::uint16_t>(c.expected)) << name;
        }
    }
    EXPECT_EQ(this->face.file_bytes("LOCKED.TXT"), "kept");
    // The same file opens for reading, which shows that the refusals above come from the access
    // asked for and not from the file being out of reach.
    auto readable = this->dos().open("LOCKED.TXT", access::read);
    ASSERT_TRUE(readable.has_value());
    EXPECT_EQ(this->read_all(*readable), "kept");
    EXPECT_TRUE(this->dos().close(*readable));
}

// Two handles to one file are open at once, and each keeps the access it was opened with.
TYPED_TEST(Conformance, HandlesRefuseWhatTheirAccessDoesNotAllow) {
    this->face.put_file("A.TXT", "abc");
    auto reading = this->dos().open("A.TXT", access::read);
    auto writing = this->dos().open("A.TXT", access::write);
    ASSERT_TRUE(reading && writing);
    std::uint8_t byte = 'x';
    EXPECT_EQ(this->dos().write(*reading, std::span(&byte, 1)).error(), DosError::access_denied);
    EXPECT_EQ(this->dos().read(*writing, std::span(&byte, 1)).error(), DosError::access_denied);
    EXPECT_TRUE(this->dos().close(*reading));
    EXPECT_TRUE(this->dos().close(*writing));
    // No open comes between the closes and these calls, so a freed handle number cannot have
    // passed to another file and must be refused.
    EXPECT_EQ(this->dos().close(*writing).error(), DosError::invalid_handle);
    EXPECT_EQ(this->dos().read(*reading, std::span(&byte, 1)).error(), DosError::invalid_handle);
}

TYPED_TEST(Conformance, CreateMakesANewFileOrEmptiesAnExistingOne) {
    auto created = this->dos().create("NEW.TXT", 0);
    ASSERT_TRUE(created.has_value());
    this->write_text(*created, "fresh text");
    EXPECT_TRUE(this->dos().close(*created));
    EXPECT_EQ(this->face.file_bytes("NEW.TXT"), "fresh text");

    this->face.put_file("OLD.TXT", this->bytes(2000));
    auto again = this->dos().create(this->full("OLD.TXT"), 0);
    ASSERT_TRUE(again.has_value());
    // Looked at before anything is written or closed: create itself empties the file. Were the old
    // 2000 bytes still there, writing "short" would replace only the first five.
    EXPECT_EQ(this->face.file_bytes("OLD.TXT"), "");
    this->write_text(*again, "short");
    EXPECT_TRUE(this->dos().close(*again));
    EXPECT_EQ(this->face.file_bytes("OLD.TXT"), "short");
}

// A refused create must not have emptied the file on the way, hence the check of "kept" at the
// end.
TYPED_TEST(Conformance, CreateRefusesReadOnlyFilesDirectoriesAndMissingDirectories) {
    this->face.put_file("LOCKED.TXT", "kept", Mode::read_only);
    this->face.make_directory("SUB");
    EXPECT_EQ(this->dos().create("LOCKED.TXT", 0).error(), DosError::access_denied);
    EXPECT_EQ(this->dos().create("SUB", 0).error(), DosError::access_denied);
    EXPECT_EQ(this->dos().create("NODIR\\X.TXT", 0).error(), DosError::path_not_found);
    EXPECT_EQ(this->face.file_bytes("LOCKED.TXT"), "kept");
}

// The pointer goes back from 100 to 10 and a write of no bytes makes that the new end. The count
// of 0 is a success here, not a failure. The writer's fuzz test expects just such a write of 0
// first when a longer file is reused.
TYPED_TEST(Conformance, AnEmptyWriteCutsTheFileAtThePointer) {
    auto handle = this->dos().create("CUT.TXT", 0);
    ASSERT_TRUE(handle.has_value());
    this->write_text(*handle, this->bytes(100));
    EXPECT_EQ(this->dos().move_pointer(*handle, Origin::start, 10), 10u);
    auto cut = this->dos().write(*handle, {});
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(*cut, 0);
    // Moving by 0 from the end answers the file's size, here the 10 bytes that are left.
    EXPECT_EQ(this->dos().move_pointer(*handle, Origin::end, 0), 10u);
    EXPECT_TRUE(this->dos().close(*handle));
    EXPECT_EQ(this->face.file_bytes("CUT.TXT"), this->bytes(10));
}

// The pointer goes 10 (end), 6 (end - 4), 8 after reading "67", then 3 (8 - 5). Writing "xy" there
// replaces the "34", which gives 012xy56789. Reads and writes share the one pointer, so the
// relative move counts from where the read stopped.
TYPED_TEST(Conformance, MovingThePointerChangesWhereReadsAndWritesGo) {
    this->face.put_file("P.TXT", "0123456789");
    auto handle = this->dos().open("P.TXT", access::read_write);
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(this->dos().move_pointer(*handle, Origin::end, 0), 10u);
    EXPECT_EQ(this->dos().move_pointer(*handle, Origin::end, -4), 6u);
    std::uint8_t two[2];
    EXPECT_EQ(this->dos().read(*handle, two), 2);
    EXPECT_EQ(std::string(two, two + 2), "67");
    EXPECT_EQ(this->dos().move_pointer(*handle, Origin::current, -5), 3u);
    this->write_text(*handle, "xy");
    EXPECT_EQ(this->dos().move_pointer(*handle, Origin::start, 0), 0u);
    EXPECT_EQ(this->read_all(*handle), "012xy56789");
    EXPECT_TRUE(this->dos().close(*handle));
}

TYPED_TEST(Conformance, DeleteRemovesAFileAndAnswersTheCodesOfItsFailures) {
    this->face.put_file("GONE.TXT", "x");
    this->face.put_file("LOCKED.TXT", "kept", Mode::read_only);
    this->face.make_directory("SUB");
    EXPECT_TRUE(this->dos().delete_file(this->full("GONE.TXT")));
    // Within the run, the deleted file must be out of reach of both an open by name and a search.
    EXPECT_EQ(this->dos().open("GONE.TXT", access::read).error(), DosError::file_not_found);
    EXPECT_TRUE(this->search("GONE.*").empty());

    EXPECT_EQ(this->dos().delete_file("GONE.TXT").error(), DosError::file_not_found);
    EXPECT_EQ(this->dos().delete_file("NODIR\\X.TXT").error(), DosError::path_not_found);
    // The read-only file and the directory are both refused with access_denied and must both still
    // be there afterwards.
    EXPECT_EQ(this->dos().delete_file("LOCKED.TXT").error(), DosError::access_denied);
    EXPECT_EQ(this->dos().delete_file("SUB").error(), DosError::access_denied);
    EXPECT_EQ(this->face.file_bytes("LOCKED.TXT"), "kept");
    EXPECT_TRUE(this->face.exists("SUB"));
    // The face is asked about GONE.TXT only once the run has ended; until then the test shows the
    // delete through DOS calls alone.
    this->face.end_run();
    EXPECT_FALSE(this->face.exists("GONE.TXT"));
}

TYPED_TEST(Conformance, RenameMovesAFileWithinTheDrive) {
    this->face.put_file("TMP", "converted");
    this->face.make_directory("SUB");
    EXPECT_TRUE(this->dos().rename("TMP", "NOTES.TXT"));
    EXPECT_FALSE(this->face.exists("TMP"));
    EXPECT_EQ(this->face.file_bytes("NOTES.TXT"), "converted");

    // The target may lie in another directory of the same drive, so a rename also serves as a
    // move. DOS names take a backslash, while the face is given the path with a forward slash.
    EXPECT_TRUE(this->dos().rename(this->full("NOTES.TXT"), this->full("SUB\\MOVED.TXT")));
    EXPECT_FALSE(this->face.exists("NOTES.TXT"));
    EXPECT_EQ(this->face.file_bytes("SUB/MOVED.TXT"), "converted");

    this->face.put_file("LOCKED.TXT", "kept", Mode::read_only);
    // The read-only attribute stops writing and deleting but not renaming.
    EXPECT_TRUE(this->dos().rename("LOCKED.TXT", "STILL.TXT"));
    EXPECT_EQ(this->face.file_bytes("STILL.TXT"), "kept");
}

TYPED_TEST(Conformance, RenameNeverReplacesAndAnswersTheCodesOfItsFailures) {
    this->face.put_file("TMP", "new");
    this->face.put_file("NOTES.TXT", "old");
    struct Case {
        std::string from;
        std::string to;
        DosError expected;
    };
    // An existing target is refused, even when it is the source itself. A missing source gives
    // file_not_found, a missing directory on either side path_not_found, and a drive that differs
    // on either side not_same_device.
    const Case cases[] = {
        {"TMP", "NOTES.TXT", DosError::access_denied},
        {"TMP", "TMP", DosError::access_denied},
        {"MISSING.TXT", "OTHER.TXT", DosError::file_not_found},
        {"NODIR\\TMP", "OTHER.TXT", DosError::path_not_found},
        {"TMP", "NODIR\\OTHER.TXT", DosError::path_not_found},
        {"TMP", "Q:\\OTHER.TXT", DosError::not_same_device},
        {"Q:\\TMP", "OTHER.TXT", DosError::not_same_device},
    };
    for (const Case& c : cases) {
        auto renamed = this->dos().rename(c.from, c.to);
        ASSERT_FALSE(renamed.has_value()) << c.from << " -> " << c.to;
        EXPECT_EQ(renamed.error(), c.expected) << c.from << " -> " << c.to;
    }
    // TMP was the source of four refused renames and NOTES.TXT the target of one; neither may have
    // moved or changed.
    EXPECT_EQ(this->face.file_bytes("TMP"), "new");
    EXPECT_EQ(this->face.file_bytes("NOTES.TXT"), "old");
}

TYPED_TEST(Conformance, SearchMatchesWildcardsAgainstShortNames) {
    for (const char* name : {"A.TXT", "B.TXT", "C.DOC", "LONGNAME.TXT", "README"}) this->face.put_file(name, "x");
    // Its name fits both *.TXT and *.*, yet no case expects it: a search with attributes 0 does
    // not report directories.
    this->face.make_directory("DIR.TXT");
    using Names = std::multiset<std::string>;
    struct Case {
        std::string pattern;
        Names expected;
    };
    const Case cases[] = {
        {"*.TXT", {"A.TXT", "B.TXT", "LONGNAME.TXT"}},
        {"?.TXT", {"A.TXT", "B.TXT"}},
        {"*.*", {"A.TXT", "B.TXT", "C.DOC", "LONGNAME.TXT", "README"}},
        {"*", {"README"}},
        {"README.", {"README"}},
        {"README????", {"README"}},
        {"LONGN???.T?T", {"LONGNAME.TXT"}},
        {"C.DOC", {"C.DOC"}},
        {"X*.*", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(this->search(c.pattern), c.expected) << c.pattern;
        // A path in the pattern must not appear in the results: the names reported are the same
        // bare ones.
        EXPECT_EQ(this->search(this->full(c.pattern)), c.expected) << c.pattern;
    }
}

TYPED_TEST(Conformance, SearchReportsSizeAndTheReadOnlyAttribute) {
    this->face.put_file("PLAIN.TXT", this->bytes(700));
    this->face.put_file("LOCKED.TXT", "kept", Mode::read_only);
    for (const auto& [name, size, read_only] :
         {std::tuple{"PLAIN.TXT", 700u, false}, std::tuple{"LOCKED.TXT", 4u, true}}) {
        platform::FindRecord record;
        this->dos().set_transfer_area(&record);
        ASSERT_TRUE(this->dos().find_first(name, 0)) << name;
        EXPECT_STREQ(record.name.data(), name);
        EXPECT_EQ(record.size, size);
        EXPECT_EQ((record.attribute & attribute::read_only) != 0, read_only) << name;
        EXPECT_EQ(record.attribute & attribute::directory, 0);
        // The date depends on when the file was made, so the test asks only that there is one.
        EXPECT_NE(record.stamp.date(), 0);
        // The pattern is an exact name, so the first match must also be the last.
        EXPECT_EQ(this->dos().find_next().error(), DosError::no_more_files);
    }
}

TYPED_TEST(Conformance, SearchFailsForNoMatchAndForAMissingDirectory) {
    this->face.put_file("A.TXT", "x");
    platform::FindRecord record;
    this->dos().set_transfer_area(&record);
    auto none = this->dos().find_first("*.DOC", 0);
    ASSERT_FALSE(none.has_value());
    // Either code is accepted for a pattern without a match, so callers must not tell the two
    // apart. A missing directory has one fixed code.
    EXPECT_TRUE(none.error() == DosError::no_more_files || none.error() == DosError::file_not_found);
    EXPECT_EQ(this->dos().find_first("NODIR\\*.*", 0).error(), DosError::path_not_found);
}

// The matches are deleted while the search is still running, so find_next must be able to go on
// after the file it last reported is gone. The name has to be used before find_next, which fills
// the same record again.
TYPED_TEST(Conformance, DeletingEverySearchMatchLeavesTheOthers) {
    for (const char* name : {"A.TXT", "B.TXT", "C.DOC"}) this->face.put_file(name, "x");
    platform::FindRecord record;
    this->dos().set_transfer_area(&record);
    ASSERT_TRUE(this->dos().find_first("*.TXT", 0));
    int deleted = 0;
    do {
        EXPECT_TRUE(this->dos().delete_file(record.name.data())) << record.name.data();
        ++deleted;
    } while (this->dos().find_next());
    // Two deletions mean that no match was skipped or met twice; a repeated name would also fail
    // its second delete.
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(this->search("*.*"), std::multiset<std::string>{"C.DOC"});
    this->face.end_run();
    EXPECT_FALSE(this->face.exists("A.TXT"));
    EXPECT_FALSE(this->face.exists("B.TXT"));
    EXPECT_TRUE(this->face.exists("C.DOC"));
}

// NUL is recognised in upper or lower case, with an extension and behind a path, but the directory
// in the path must exist.
TYPED_TEST(Conformance, TheNullDeviceIsACharacterDeviceInAnyDirectory) {
    this->face.make_directory("SUB");
    for (const std::string& name : {std::string("NUL"), std::string("nul.txt"), this->full("SUB\\NUL")}) {
        auto handle = this->dos().open(name, access::read_write);
        ASSERT_TRUE(handle.has_value()) << name;
        auto info = this->dos().device_information(*handle);
        ASSERT_TRUE(info.has_value());
        EXPECT_NE(*info & platform::device_info::character_device, 0) << name;
        EXPECT_EQ(*info & (platform::device_info::console_input | platform::device_info::console_output), 0);
        // Only the low byte of the word goes back: the DOS call that sets device information
        // expects the high byte to be zero.
        EXPECT_TRUE(this->dos().set_device_information(*handle, (*info & 0xFF) | platform::device_info::raw_mode));
        // The device reports all seven bytes as written, yet a read finds nothing: it answers 0,
        // the end of file.
        this->write_text(*handle, "dropped");
        std::uint8_t byte;
        EXPECT_EQ(this->dos().read(*handle, std::span(&byte, 1)), 0);
        EXPECT_TRUE(this->dos().close(*handle));
    }
    EXPECT_EQ(this->dos().open("NODIR\\NUL", access::read).error(), DosError::path_not_found);
}

TYPED_TEST(Conformance, AFileIsNoCharacterDevice) {
    this->face.put_file("A.TXT", "x");
    auto handle = this->dos().open("A.TXT", access::read);
    ASSERT_TRUE(handle.has_value());
    auto info = this->dos().device_information(*handle);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info & platform::device_info::character_device, 0);
    EXPECT_TRUE(this->dos().close(*handle));
}

TYPED_TEST(Conformance, BlanksAtTheEndOfTheBaseOrExtensionArePadding) {
    // These names, with their blanks and small letters, are the face's own. DOS calls must find
    // the files as X.TXT and TMP.
    this->face.put_file("x .txt", "blank");
    this->face.put_file("tmp ", "tmp");
    for (const std::string& name : {std::string("X.TXT"), std::string("X .TXT"), std::string("x.txt "),
                                    std::string("X .TXT  "), this->full("X  .TXT")}) {
        auto handle = this->dos().open(name, access::read);
        ASSERT_TRUE(handle.has_value()) << "'" << name << "'";
        EXPECT_EQ(this->read_all(*handle), "blank") << name;
        EXPECT_TRUE(this->dos().close(*handle));
    }
    auto tmp = this->dos().open("TMP", access::read);
    ASSERT_TRUE(tmp.has_value());
    EXPECT_EQ(this->read_all(*tmp), "tmp");
    EXPECT_TRUE(this->dos().close(*tmp));
    using Names = std::multiset<std::string>;
    // Padding in the pattern is ignored as well, and the name comes back without its blank.
    for (const char* pattern : {"X.TXT", "X .TXT", "X*.T*", "x.txt  "}) EXPECT_EQ(this->search(pattern), Names{"X.TXT"}) << pattern;
    EXPECT_EQ(this->search("TMP "), Names{"TMP"});

    // Create, rename and delete reach the same file through any padding.
    auto created = this->dos().create("X.TXT ", 0);
    ASSERT_TRUE(created.has_value());
    this->write_text(*created, "again");
    EXPECT_TRUE(this->dos().close(*created));
    EXPECT_EQ(this->face.file_bytes("x .txt"), "again");
    // Both spellings name the existing file, so the rule that a rename never replaces applies to
    // the padded one too.
    EXPECT_EQ(this->dos().rename("TMP", "X.TXT").error(), DosError::access_denied);
    EXPECT_EQ(this->dos().rename("TMP", "X .TXT").error(), DosError::access_denied);
    // The new name loses its padding: "Y.TX " is stored as Y.TX.
    EXPECT_TRUE(this->dos().rename("X .TXT", "Y.TX "));
    EXPECT_FALSE(this->face.exists("x .txt"));
    EXPECT_EQ(this->face.file_bytes("Y.TX"), "again");
    EXPECT_TRUE(this->dos().delete_file("Y .TX"));
    EXPECT_TRUE(this->dos().delete_file("TMP"));
    EXPECT_TRUE(this->search("*.*").empty());
    this->face.end_run();
    EXPECT_FALSE(this->face.exists("Y.TX"));
    EXPECT_FALSE(this->face.exists("tmp "));
}

// A base of blanks alone is all padding: no name, for every function of either face.
TYPED_TEST(Conformance, ABaseOfBlanksAloneNamesNothing) {
    // This file is there to be missed: " .TXT" shares its extension but must neither find nor
    // change it.
    this->face.put_file("X.TXT", "x");
    for (const char* name : {" ", "  ", " .TXT", "  .-V"}) {
        EXPECT_EQ(this->dos().open(name, access::read).error(), DosError::file_not_found) << "'" << name << "'";
        // Create alone answers path_not_found; open, delete and rename answer file_not_found for
        // the same name.
        EXPECT_EQ(this->dos().create(name, 0).error(), DosError::path_not_found) << "'" << name << "'";
        EXPECT_EQ(this->dos().delete_file(name).error(), DosError::file_not_found) << "'" << name << "'";
        EXPECT_EQ(this->dos().rename(name, "Y.TXT").error(), DosError::file_not_found) << "'" << name << "'";
        EXPECT_TRUE(this->search(name).empty()) << "'" << name << "'";
    }
    EXPECT_EQ(this->face.file_bytes("X.TXT"), "x");
}

TYPED_TEST(Conformance, EveryDeviceNameAnswersItsOwnInformationWord) {
    namespace info = platform::device_info;
    // The NUL entries leave out not_at_end, in keeping with a read from NUL that ends at once.
    // Case, extension and trailing blanks make no difference to the word.
    constexpr std::uint16_t character = info::character_device | info::not_at_end;
    const std::pair<std::string, std::uint16_t> cases[] = {
        {"NUL", info::character_device | info::null_device},
        {"NUL ", info::character_device | info::null_device},
        {"NUL .TXT", info::character_device | info::null_device},
        {"nul.txt", info::character_device | info::null_device},
        {"CON", character | info::console_input | info::console_output},
        {"con .dat", character | info::console_input | info::console_output},
        {"AUX", character},
        {"PRN", character},
        {"COM1", character},
        {"COM2", character},
        {"COM3", character},
        {"COM4", character},
        {"LPT1", character},
        {"LPT2", character},
        {"LPT3 ", character},
        {"CLOCK$", character | info::clock_device},
        {"clock$.x", character | info::clock_device},
    };
    for (const auto& [name, word] : cases) {
        auto handle = this->dos().open(name, access::write);
        ASSERT_TRUE(handle.has_value()) << name;
        // The whole word is compared, so a bit too many fails as surely as a missing one.
        EXPECT_EQ(this->dos().device_information(*handle), word) << name;
        EXPECT_TRUE(this->dos().close(*handle));
        // A device is no file: a search never reports one and a delete refuses it.
        EXPECT_TRUE(this->search(name).empty()) << name;
        EXPECT_EQ(this->dos().delete_file(name).error(), DosError::access_denied) << name;
    }
}

TYPED_TEST(Conformance, WritingRefusesAFileThatOutsidersHold) {
    struct Case {
        Outsider what;
        std::uint16_t extended;
    };
    // The calls return access_denied in all three cases. Only the extended error sets the file
    // locked by another run apart, as a sharing violation.
    const Case cases[] = {
        {Outsider::other_owner, static_cast<std::uint16_t>(DosError::access_denied)},
        {Outsider::second_link, static_cast<std::uint16_t>(DosError::access_denied)},
        {Outsider::locked_by_another_run, platform::extended::sharing_violation},
    };
    for (const Case& c : cases) {
        // A face that cannot set up a situation skips it, so a pass does not show that all three
        // were tried.
        if (!this->face.can_show(c.what)) continue;
        // Each case has a file of its own, so one that is already held is not written over by the
        // next put_file.
        const std::string name = "HELD" + std::to_string(static_cast<int>(c.what)) + ".TXT";
        this->face.put_file(name, "theirs");
        this->face.make_outsider(name, c.what);
        for (const std::uint8_t how : {access::write, access::read_write}) {
            auto opened = this->dos().open(name, how);
            ASSERT_FALSE(opened.has_value()) << name;
            EXPECT_EQ(opened.error(), DosError::access_denied) << name;
            EXPECT_EQ(this->dos().extended_error(), c.extended) << name;
        }
        auto created = this->dos().create(name, 0);
        ASSERT_FALSE(created.has_value()) << name;
        EXPECT_EQ(created.error(), DosError::access_denied) << name;
        EXPECT_EQ(this->dos().extended_error(), c.extended) << name;
        // A refused create must find out that the file is held before it empties it.
        EXPECT_EQ(this->face.file_bytes(name), "theirs");
        // Reading is no risk to the file, and stays allowed.
        auto reading = this->dos().open(name, access::read);
        ASSERT_TRUE(reading.has_value()) << name;
        EXPECT_EQ(this->read_all(*reading), "theirs");
        EXPECT_TRUE(this->dos().close(*reading));
    }
}

// The file is read and closed, then changed from outside in one of two ways: another file put in
// its place, or text added to it. Either way the delete must be refused and the new content kept,
// so that work that was never read is not lost.
TYPED_TEST(Conformance, AFileChangedSinceItWasReadIsNotDeleted) {
    for (const bool replaced : {true, false}) {
        this->face.put_file("IN.TXT", "read");
        auto handle = this->dos().open("IN.TXT", access::read);
        ASSERT_TRUE(handle.has_value());
        EXPECT_EQ(this->read_all(*handle), "read");
        EXPECT_TRUE(this->dos().close(*handle));
        if (replaced) {
            this->face.replace_behind("IN.TXT", "saved");
        } else {
            this->face.append_behind("IN.TXT", " more");
        }
        EXPECT_EQ(this->dos().delete_file("IN.TXT").error(), DosError::access_denied);
        EXPECT_EQ(this->face.file_bytes("IN.TXT"), replaced ? "saved" : "read more");
        // Read again as it now is, the file may go.
        handle = this->dos().open("IN.TXT", access::read);
        ASSERT_TRUE(handle.has_value());
        EXPECT_TRUE(this->dos().close(*handle));
        EXPECT_TRUE(this->dos().delete_file("IN.TXT"));
        EXPECT_EQ(this->dos().open("IN.TXT", access::read).error(), DosError::file_not_found);
        // Ending the run here lets the second pass start with IN.TXT really gone.
        this->face.end_run();
        EXPECT_FALSE(this->face.exists("IN.TXT"));
    }
}

TYPED_TEST(Conformance, TheCurrentDirectoryOfDriveC) {
    // Drives are counted from two starts: current_drive gives 0 for A, so C is 2, while
    // current_directory takes 0 for the current drive and 1 for A, so C is 3 and 17 is Q.
    EXPECT_EQ(this->dos().current_drive(), 2);
    // Drops the three characters "C:\", since current_directory answers without drive and leading
    // backslash.
    const std::string expected = this->face.current_dos_directory().substr(3);
    EXPECT_EQ(this->dos().current_directory(0), expected);
    EXPECT_EQ(this->dos().current_directory(3), expected);
    EXPECT_EQ(this->dos().current_directory(17).error(), DosError::invalid_drive);
}

// Printer echo's first printer: every byte kept in order, appended across closes; one that
// cannot be reached is a character device that is not ready.
TYPED_TEST(Conformance, ThePrinterTakesBytesInOrderAndOneNotReadyIsACriticalError) {
    const auto put = [&](std::string_view text) {
        return this->dos().printer_output(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    EXPECT_TRUE(put("A\r\n"));
    // The length is given because the text holds a 00h byte, at which a plain literal would be cut
    // short.
    EXPECT_TRUE(put(std::string_view("\x84\x00z", 3)));
    EXPECT_TRUE(this->dos().close_printer());
    EXPECT_TRUE(put("again"));
    EXPECT_TRUE(this->dos().close_printer());
    // Eleven bytes: three, three and the five of "again". The 'z' also ends the \x00 escape; an
    // 'a' straight after it would be read as another hex digit.
    EXPECT_EQ(this->face.printer_bytes(), std::string("A\r\n\x84\x00zagain", 11));

    // The handler captures nothing, so what it sees goes into statics. These outlive a single run
    // of the test, and the count is therefore set back to 0 each time.
    static platform::HardwareFailure seen;
    static int calls = 0;
    calls = 0;
    this->dos().set_critical_error_handler([](const platform::HardwareFailure& failure) {
        seen = failure;
        ++calls;
    });
    this->face.make_printer_unusable();
    const auto refused = put("x");
    EXPECT_FALSE(refused);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.code, 2) << "not ready";
    EXPECT_FALSE(seen.block_device);
    EXPECT_FALSE(seen.reported_as_disk);
    // The name field is compared over exactly eight characters, with blanks as padding and no
    // reliance on a closing 00h.
    EXPECT_EQ(std::string(seen.device_name.data(), 8), "LPT1    ");
    this->dos().set_critical_error_handler(nullptr);
}

// The video BIOS and the video memory: a display found in 80 x 25 colour text.
TYPED_TEST(Conformance, TheDisplayKeepsItsCursorAndCellsAsTheVideoBiosDoes) {
    platform::Dos& dos = this->dos();
    platform::DisplayState found = dos.display_state();
    EXPECT_EQ(found.mode, platform::video::text_80_columns);
    EXPECT_EQ(found.columns, 80);
    EXPECT_EQ(found.rows, 25);
    EXPECT_EQ(found.adapter, platform::Adapter::vga);
    EXPECT_EQ(found.cursor_shape & platform::video::cursor_off_bit, 0) << "the cursor is found visible";

    dos.set_cursor_position(3, 10);
    dos.set_cursor_shape(platform::video::hidden_cursor);
    // Fills five cells from the cursor, columns 10 to 14 of row 3, and leaves the cursor at column
    // 10.
    dos.write_character('z', 0x1E, 5);
    const platform::DisplayState now = dos.display_state();
    EXPECT_EQ(now.cursor_row, 3);
    EXPECT_EQ(now.cursor_column, 10) << "writing does not move the cursor";
    EXPECT_EQ(now.cursor_shape, platform::video::hidden_cursor);
    // A live view of the cells, not a copy: the later scrolls are checked through this same span.
    // A cell's index is row * 80 + column.
    const std::span<platform::Cell> memory = dos.video_memory();
    ASSERT_EQ(memory.size(), 80u * 25u);
    for (int c = 10; c < 15; ++c) EXPECT_EQ(memory[3 * 80 + c], (platform::Cell{'z', 0x1E}));
    EXPECT_EQ(memory[3 * 80 + 15], (platform::Cell{' ', 0x07}));

    // Text written straight into memory moves with a scroll; the rows that come in are blank.
    memory[4 * 80 + 10] = platform::Cell{'y', 0x2F};
    // The window covers rows 2 to 4 and columns 5 to 20. One line up takes the 'z' cells from row
    // 3 to 2 and the 'y' from row 4 to 3, and row 4 comes in blank with attribute 47h. Column 21
    // lies just outside and keeps 07h.
    dos.scroll_up(1, 0x47, platform::Window{2, 5, 4, 20});
    EXPECT_EQ(memory[2 * 80 + 12], (platform::Cell{'z', 0x1E}));
    EXPECT_EQ(memory[3 * 80 + 10], (platform::Cell{'y', 0x2F}));
    EXPECT_EQ(memory[4 * 80 + 10], (platform::Cell{' ', 0x47}));
    EXPECT_EQ(memory[4 * 80 + 21], (platform::Cell{' ', 0x07})) << "outside the window nothing moves";
    // A scroll by 0 lines blanks the whole window, here the full screen.
    dos.scroll_up(0, 0x07, platform::Window{0, 0, 24, 79});
    for (const platform::Cell cell : memory) ASSERT_EQ(cell, (platform::Cell{' ', 0x07}));

    // The cursor was hidden at row 3, column 10, so finding it visible at the top left shows that
    // setting the mode resets both, even when the mode is the one already in use.
    dos.set_display_mode(platform::video::text_80_columns);
    const platform::DisplayState reset = dos.display_state();
    EXPECT_EQ(reset.cursor_row, 0);
    EXPECT_EQ(reset.cursor_column, 0);
    EXPECT_EQ(reset.cursor_shape & platform::video::cursor_off_bit, 0);
    dos.show_display();
}

}  // namespace
}  // namespace korvelin::testing
