// Renames and deletions on the host: never replacing, the spelling and mode a deleted file lends, moves between file systems.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host_face.h"
#include "host_test_support.h"

namespace korvelin::testing {
namespace {

using platform::DosError;
namespace access = platform::access;

// Each test gets a fixture of its own. The tests act through dos() with DOS names and then look at
// the host's files through face and status_of, because a DOS lookup ignores case and would hide a
// file made under the wrong spelling.
class HostRename : public ::testing::Test {
protected:
    platform::Dos& dos() { return face.dos(); }

    // Makes "TMP" through the platform, as the converter does.
    void make_tmp(std::string_view text) {
        // A failed ASSERT in this helper returns from the helper alone; the calling test goes on,
        // and its later checks on TMP fail in turn.
        auto handle = dos().create("TMP", 0);
        ASSERT_TRUE(handle.has_value());
        ASSERT_TRUE(dos().write(*handle, as_bytes(text)));
        ASSERT_TRUE(dos().close(*handle));
    }

    struct stat status_of(const std::filesystem::path& path) {
        // Zeroed first because the result of lstat is not looked at: for a missing file the mode
        // reads 0, which no expected mode here equals. Being lstat, it reports a link itself and
        // not the link's target.
        struct stat s {};
        ::lstat(path.c_str(), &s);
        return s;
    }

    HostFace face;
};

TEST_F(HostRename, ANewNameThatMatchesAnEntryInAnyWayIsRefused) {
    face.put_file("notes.txt", "old");
    face.put_file("longfile.text", "long");
    face.put_file("Readme", "readme");
    make_tmp("new");
    // The entries are matched by case alone, by a trailing dot that counts for nothing, and by an
    // extension cut to three letters: LONGFILE.TEX stands for longfile.text. Each refusal has to
    // leave TMP in place, since the next turn of the loop renames it again.
    for (const char* name : {"notes.txt", "NOTES.TXT", "Notes.Txt", "NOTES.TXT.", "LONGFILE.TEX", "README", "README."}) {
        EXPECT_EQ(dos().rename("TMP", name).error(), DosError::access_denied) << name;
    }
    EXPECT_EQ(face.file_bytes("notes.txt"), "old");
    EXPECT_EQ(face.file_bytes("longfile.text"), "long");
    EXPECT_EQ(face.file_bytes("Readme"), "readme");
    EXPECT_EQ(face.file_bytes("TMP"), "new");
    // The old file's own other spellings are taken too.
    EXPECT_EQ(dos().rename("notes.txt", "NOTES.TXT").error(), DosError::access_denied);
}

TEST_F(HostRename, ANewNameIsMadeAsWrittenInUpperCase) {
    make_tmp("text");
    // No entry matches and no deleted name lends its spelling, so the name is put in upper case
    // and its final dot dropped: fresh.txt. becomes FRESH.TXT.
    EXPECT_TRUE(dos().rename("TMP", "fresh.txt."));
    EXPECT_EQ(face.file_bytes("FRESH.TXT"), "text");
    EXPECT_FALSE(face.exists("fresh.txt"));
    // The rename keeps the private mode that TMP was created with, as there is no deleted file to
    // take another from.
    EXPECT_EQ(status_of(face.host_path("FRESH.TXT")).st_mode & 0777, 0600u);
    // A malformed name and a device name are refused with different errors: the wildcard gives
    // path_not_found, while NUL gives access_denied both as the new name and as the old one.
    EXPECT_EQ(dos().rename("FRESH.TXT", "BAD*.TXT").error(), DosError::path_not_found);
    EXPECT_EQ(dos().rename("FRESH.TXT", "NUL").error(), DosError::access_denied);
    EXPECT_EQ(dos().rename("NUL", "OTHER.TXT").error(), DosError::access_denied);
    EXPECT_TRUE(face.exists("FRESH.TXT"));
}

TEST_F(HostRename, ALinkIsRenamedItselfAndADirectoryIsNot) {
    face.put_file("target.txt", "t");
    std::filesystem::create_symlink("target.txt", face.host_path("link"));
    face.make_directory("SUB");
    // Were the link followed, target.txt would move instead; the two checks below show that MOVED
    // is still a link and that the target kept its name and text.
    EXPECT_TRUE(dos().rename("LINK", "MOVED"));
    EXPECT_TRUE(std::filesystem::is_symlink(face.host_path("MOVED")));
    EXPECT_EQ(face.file_bytes("target.txt"), "t");
    EXPECT_EQ(dos().rename("SUB", "OTHER").error(), DosError::access_denied);
    EXPECT_TRUE(face.exists("SUB"));
}

TEST_F(HostRename, AFileMadeAgainUnderADeletedNameTakesItsSpellingAndMode) {
    face.put_file("notes.txt", "original");
    ::chmod(face.host_path("notes.txt").c_str(), 0640);
    face.put_file("longfile.text", "long");
    ::chmod(face.host_path("longfile.text").c_str(), 0604);

    // Delete and create: the converter's input file written again in place.
    ASSERT_TRUE(dos().delete_file("NOTES.TXT"));
    // The create finds the name deleted just before and takes over its lower-case spelling and its
    // 0640, where a new file would be NOTES.TXT with 0600.
    auto handle = dos().create("NOTES.TXT", 0);
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(dos().close(*handle));
    EXPECT_TRUE(face.exists("notes.txt"));
    EXPECT_FALSE(face.exists("NOTES.TXT"));
    EXPECT_EQ(status_of(face.host_path("notes.txt")).st_mode & 0777, 0640u);

    // Delete and rename: the end of a conversion run.
    make_tmp("converted");
    // TMP starts at 0600, so the 0604 found after the rename can only have come from the deleted
    // file.
    EXPECT_EQ(status_of(face.host_path("TMP")).st_mode & 0777, 0600u);
    // The name is deleted and taken again in its short form, yet the file comes back as
    // longfile.text: what is lent is the host's spelling, not the one typed.
    ASSERT_TRUE(dos().delete_file("LONGFILE.TEX"));
    ASSERT_TRUE(dos().rename("TMP", "LONGFILE.TEX"));
    EXPECT_EQ(face.file_bytes("longfile.text"), "converted");
    EXPECT_FALSE(face.exists("LONGFILE.TEX"));
    EXPECT_FALSE(face.exists("TMP"));
    EXPECT_EQ(status_of(face.host_path("longfile.text")).st_mode & 0777, 0604u);

    // A name lends itself once: made again after that, it is written as typed.
    ASSERT_TRUE(dos().delete_file("LONGFILE.TEX"));
    make_tmp("again");
    ASSERT_TRUE(dos().rename("TMP", "LONGFILE.TEXT"));
    EXPECT_TRUE(face.exists("longfile.text"));
    ASSERT_TRUE(dos().delete_file("LONGFILE.TEXT"));
    // The name deleted last has not been taken again, but OTHER.TXT does not match it and so gets
    // the plain 0600.
    auto plain = dos().create("OTHER.TXT", 0);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(dos().close(*plain));
    EXPECT_EQ(status_of(face.host_path("OTHER.TXT")).st_mode & 0777, 0600u);
}

TEST_F(HostRename, ARenameBetweenTwoSpellingsOfOneFolderShowsUnderBoth) {
    face.put_file("old.txt", "text");
    const std::string here = face.current_dos_directory() + "\\";
    // Closes what it opens, so that no handle is left on the file when the next rename comes.
    auto opened = [&](const std::string& path) {
        auto handle = dos().open(path, access::read);
        if (handle) {
            EXPECT_TRUE(dos().close(*handle));
        }
        return handle.has_value();
    };
    // The folder is listed by both spellings before each rename, and asked by both after it.
    ASSERT_TRUE(opened("OLD.TXT") && opened(here + "OLD.TXT"));
    // The old name is given bare and the new one with its full path; the rename back below turns
    // this round. What is known of the folder under one spelling must not go stale when the other
    // is used.
    ASSERT_TRUE(dos().rename("OLD.TXT", here + "NEW.TXT"));
    EXPECT_TRUE(opened("NEW.TXT"));
    EXPECT_TRUE(opened(here + "NEW.TXT"));
    EXPECT_FALSE(opened("OLD.TXT"));
    EXPECT_FALSE(opened(here + "OLD.TXT"));
    ASSERT_TRUE(dos().rename(here + "NEW.TXT", "BACK.TXT"));
    EXPECT_TRUE(opened("BACK.TXT"));
    EXPECT_TRUE(opened(here + "BACK.TXT"));
    EXPECT_FALSE(opened("NEW.TXT"));
    EXPECT_FALSE(opened(here + "NEW.TXT"));
    // A file made under the name empties the one that is there, as it is known by either spelling.
    auto made = dos().create("BACK.TXT", 0);
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE(dos().close(*made));
    EXPECT_EQ(face.file_bytes("BACK.TXT"), "");
    EXPECT_FALSE(face.exists("NEW.TXT"));
    EXPECT_FALSE(face.exists("old.txt"));
}

TEST_F(HostRename, ADeletedNameLendsItselfOnlyInItsOwnDirectory) {
    face.make_directory("SUB");
    face.put_file("SUB/notes.txt", "elsewhere");
    ::chmod(face.host_path("SUB/notes.txt").c_str(), 0644);
    ASSERT_TRUE(dos().delete_file("SUB\\NOTES.TXT"));
    make_tmp("here");
    // The deleted file stood in SUB, so its lower-case spelling and its 0644 are not lent here:
    // the name stays as typed and the mode stays that of TMP.
    ASSERT_TRUE(dos().rename("TMP", "NOTES.TXT"));
    EXPECT_TRUE(face.exists("NOTES.TXT"));
    EXPECT_EQ(status_of(face.host_path("NOTES.TXT")).st_mode & 0777, 0600u);
}

// Another user's file is read-only for the run, even for root, who could remove it: it keeps its
// name, its owner and its mode.
TEST_F(HostRename, AnotherUsersFileIsNotDeletedEvenByRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
    face.put_file("notes.txt", "anna's");
    ::chmod(face.host_path("notes.txt").c_str(), 0660);
    // Without the change of owner the file would be root's own, and the refusal below would not be
    // put to the test.
    ASSERT_EQ(::chown(face.host_path("notes.txt").c_str(), 4321, 4322), 0);
    EXPECT_EQ(dos().delete_file("NOTES.TXT").error(), DosError::access_denied);
    EXPECT_EQ(dos().take_refusal_reason(), "the file of another user");
    const struct stat s = status_of(face.host_path("notes.txt"));
    EXPECT_EQ(s.st_uid, 4321u);
    EXPECT_EQ(s.st_gid, 4322u);
    EXPECT_EQ(s.st_mode & 0777, 0660u);
    EXPECT_EQ(face.file_bytes("notes.txt"), "anna's");
}

TEST_F(HostRename, AFileThatCannotTakeTheGroupDoesNotTakeTheGroupBits) {
    // An ordinary user cannot hand a file to a group she is not in.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare a file of another group";
    face.put_file("notes.txt", "shared");
    ::chmod(face.folder().c_str(), 0777);
    const std::string folder = face.current_dos_directory();
    const std::filesystem::path path = face.host_path("notes.txt");
    // The file belongs to the user that the child becomes, so she may delete it, but its group is
    // one she is not in.
    ASSERT_EQ(::chown(path.c_str(), 65534, 4322), 0);
    ::chmod(path.c_str(), 0664);
    // Done in a child process because root, once given up, cannot be taken back, and the later
    // tests still need it.
    const auto outcome = run_in_child([&](ChildChecks& check) {
        // The order matters: setgroups and setgid need root's rights, which setuid gives away, so
        // it comes last.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            check.check(false, "cannot become an unprivileged user");
            return;
        }
        // Made after the change of user, so that all it does is done as the unprivileged user and
        // not as the root that set up the fixture.
        platform::HostDos dos(0, nullptr);
        check.check(dos.delete_file(folder + "\\NOTES.TXT").has_value(), "delete");
        auto handle = dos.create(folder + "\\NOTES.TXT", 0);
        check.check(handle.has_value(), "create");
        if (handle) check.check(dos.close(*handle).has_value(), "close");
    });
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
    const struct stat s = status_of(path);
    EXPECT_NE(s.st_gid, 4322u);
    // The old 0664 without its group bits is 0604: kept, they would have given the new file's
    // different group the right to read and write it.
    EXPECT_EQ(s.st_mode & 0777, 0604u);
}

TEST_F(HostRename, BetweenFileSystemsTheFileIsCopiedAndTheOldNameRemoved) {
    struct stat shm {};
    if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode)) GTEST_SKIP() << "no /dev/shm";
    // On one file system a plain rename would do, and the copy would never be tried.
    if (shm.st_dev == status_of(face.folder()).st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";

    const ScratchFolder memory(Enter::stay_outside, "/dev/shm");
    const std::filesystem::path& other = memory.path();
    const std::string other_dos = memory.dos_name();
    const std::string text = patterned(200000);

    // Disk to memory and back, with mode and time.
    face.put_file("big.bin", text);
    ::chmod(face.host_path("big.bin").c_str(), 0640);
    // The first is the access time, the second the modification time. They differ, and both lie in
    // the past, so the check below can tell a time carried over from the time of the copying.
    const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ::utimensat(AT_FDCWD, face.host_path("big.bin").c_str(), times, 0);
    EXPECT_TRUE(dos().rename("BIG.BIN", other_dos + "\\MOVED.BIN"));
    EXPECT_FALSE(face.exists("big.bin"));
    std::ifstream moved(other / "MOVED.BIN", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), text);
    const struct stat copied = status_of(other / "MOVED.BIN");
    EXPECT_EQ(copied.st_mode & 0777, 0640u);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1200000000);

    EXPECT_TRUE(dos().rename(other_dos + "\\MOVED.BIN", "BACK.BIN"));
    EXPECT_FALSE(std::filesystem::exists(other / "MOVED.BIN"));
    EXPECT_EQ(face.file_bytes("BACK.BIN"), text);

    // Never onto an existing name, on either side.
    face.put_file("taken.txt", "taken");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the rename reads it.
    std::ofstream(other / "away.txt") << "away";
    EXPECT_EQ(dos().rename(other_dos + "\\AWAY.TXT", "TAKEN.TXT").error(), DosError::access_denied);
    EXPECT_EQ(face.file_bytes("taken.txt"), "taken");
    EXPECT_TRUE(std::filesystem::exists(other / "away.txt"));

    // A deleted file's spelling and mode reach the copy too.
    face.put_file("notes.txt", "old");
    ::chmod(face.host_path("notes.txt").c_str(), 0604);
    ASSERT_TRUE(dos().delete_file("NOTES.TXT"));
    EXPECT_TRUE(dos().rename(other_dos + "\\AWAY.TXT", "NOTES.TXT"));
    EXPECT_EQ(face.file_bytes("notes.txt"), "away");
    // Here the deleted file's mode wins over that of the file moved, while BIG.BIN above, with no
    // deleted name to take from, brought its own 0640 along.
    EXPECT_EQ(status_of(face.host_path("notes.txt")).st_mode & 0777, 0604u);
}

}  // namespace
}  // namespace korvelin::testing
