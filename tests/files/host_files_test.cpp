// The file services on the host platform, with real files: what a Linux host can show of them.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "services/files/channel_record.h"
#include "services/files/channels.h"
#include "services/files/deletion.h"
#include "services/files/file_names.h"
#include "services/files/reader.h"
#include "services/files/renaming.h"
#include "services/files/writer.h"
#include "support/line_end_cases.h"

namespace korvelin::files {
namespace {

using frame::Failure;
using testing::HostFilesTest;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Both constants hide the POSIX calls of the same names that unistd.h declares, so a bare read in
// this namespace is the channel mode and the system call would need ::read.
constexpr ChannelMode read = ChannelMode::read;
constexpr ChannelMode write = ChannelMode::write;

// The end-of-file test comes before each read, so an empty file gives an empty list and not one
// empty line.
Lines read_to_end(std::int16_t channel) {
    Lines lines;
    while (end_of_file(channel) == 0) {
        frame::Text line;
        read_line(channel, line);
        // The bytes are copied into a string here, because line is destroyed at the end of the
        // pass.
        lines.emplace_back(line.view());
    }
    return lines;
}

// The channel is selected for every line, since a print with a line end drops the selection.
void print(std::int16_t channel, std::string_view line) {
    select_channel_for_printing(channel);
    print_to_selected_channel(line, frame::LineEnd::with);
}

class FilesHostFiles : public HostFilesTest {};

TEST_F(FilesHostFiles, NamesStartInTheWorkingDirectory) {
    EXPECT_EQ(normalise_file_name("longfile.text").view(), dos_folder() + R"(\LONGFILE.TEX)");
    // No folder sub is created, so the parent step has to work on the text of the name alone.
    EXPECT_EQ(normalise_file_name(R"(sub\..\x.txt)").view(), dos_folder() + R"(\X.TXT)");
    EXPECT_EQ(normalise_file_name("..").view(), normalise_file_name(R"(..\)").view());
    EXPECT_EQ(failure_of([] { (void)normalise_file_name("q:file.txt"); }), Failure::device_unavailable);
}

TEST_F(FilesHostFiles, AWorkingDirectoryTooDeepForAPathIsRefused) {
    // Each pass of the loop adds ten characters until there are at least 140, so a folder path of
    // 35 characters ends at 145, beyond the 129 bytes a normalised path may hold.
    std::string deep = folder.path().string();
    while (deep.size() < 140) deep += "/directory";
    fs::create_directories(deep);
    fs::current_path(deep);
    EXPECT_EQ(failure_of([] { (void)normalise_file_name("x.txt"); }), Failure::bad_file_name);
    // A name from the root needs no working directory.
    EXPECT_EQ(normalise_file_name(R"(\x.txt)").view(), R"(C:\X.TXT)");
}

TEST_F(FilesHostFiles, ReadsEveryLineEndCaseFromARealFile) {
    for (const auto& c : testing::line_end_cases()) {
        SCOPED_TRACE(c.name);
        put("in.txt", c.bytes);
        open_channel("in.txt", 1, default_record_length, read);
        EXPECT_EQ(read_to_end(1), c.lines);
        // Channel 1 must be free again, or the next row's open would fail with file_already_open.
        close_channels({1});
    }
}

TEST_F(FilesHostFiles, OpenErrorsThatTheHostCanProduce) {
    put("exists.txt", "x");
    put("ro.txt", "old", fs::perms(0444));
    // On a case-sensitive host these are two files, but both answer to the one MS-DOS name
    // TWIN.TXT, so neither mode can tell which is meant and the open is refused.
    put("twin.txt", "1");
    put("TWIN.TXT", "2");
    fs::create_directory(folder.path() / "dir");
    // The link may be read but not written, as its two rows below show.
    fs::create_symlink(folder.path() / "exists.txt", folder.path() / "link.txt");
    const struct {
        std::string name;
        ChannelMode mode;
        Failure expected;
    } cases[] = {
        {"exists.txt", read, Failure::none},
        {"ro.txt", read, Failure::none},
        {"link.txt", read, Failure::none},
        {"missing.txt", read, Failure::file_not_found},
        {R"(nodir\x.txt)", read, Failure::path_not_found},
        {R"(d?\x.txt)", read, Failure::path_not_found},
        {"dir", read, Failure::path_file_access_error},
        {"twin.txt", read, Failure::path_file_access_error},
        {"*.txt", read, Failure::bad_file_name},
        {"", read, Failure::bad_file_name_or_number},
        {"NUL", read, Failure::none},
        {"SCRN:", read, Failure::bad_file_mode},
        {"PIPE:", read, Failure::device_unavailable},
        {"new.txt", write, Failure::none},
        {"exists.txt", write, Failure::none},
        {"ro.txt", write, Failure::path_file_access_error},
        {"dir", write, Failure::path_file_access_error},
        {"link.txt", write, Failure::path_file_access_error},
        {"twin.txt", write, Failure::path_file_access_error},
        {R"(nodir\x.txt)", write, Failure::path_not_found},
        {"NUL", write, Failure::none},
    };
    // The rows share one folder and run in order: exists.txt is read before a later row opens it
    // for writing and empties it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.mode == read ? " read" : " write"));
        EXPECT_EQ(failure_of([&] { open_channel(c.name, 1, default_record_length, c.mode); }), c.expected);
        // This also runs after a refused open, so closing a channel that is not open must raise no
        // run error.
        close_channels({1});
    }
    EXPECT_EQ(bytes_of("ro.txt"), "old");
    EXPECT_EQ(bytes_of("exists.txt"), "") << "a reused file is emptied at its close";
    EXPECT_TRUE(exists("NEW.TXT")) << "a new file takes the name as the path spells it";
}

TEST_F(FilesHostFiles, AReusedFileKeepsItsBytesUntilTheFirstFlushAndEndsWithTheLastLine) {
    put("TMP", std::string(3000, 'o'));
    open_channel("TMP", 2, default_record_length, write);
    print(2, "first");
    // The 7 bytes of the first line are still in the channel's buffer, and the open itself has cut
    // nothing from the 3000 old bytes.
    EXPECT_EQ(bytes_of("TMP")->size(), 3000u);
    for (int i = 0; i < 200; ++i) print(2, "line");
    close_channels({2});
    std::string expected = "first\r\n";
    for (int i = 0; i < 200; ++i) expected += "line\r\n";
    // The new text is 7 + 200 * 6 = 1207 bytes, shorter than the old 3000, so an exact match shows
    // that the old tail was cut off.
    EXPECT_EQ(bytes_of("TMP"), expected);
}

// Two texts that name one file: text alone would pass them, and "TMP" would be emptied while
// channel 1 still reads it; the delete that follows would then remove the only copy.
TEST_F(FilesHostFiles, AFileIsAlreadyOpenUnderAnyOfItsNames) {
    put("TMP", "the only copy\r\n");
    fs::create_symlink(folder.path() / "TMP", folder.path() / "alias");
    const std::string slashes = folder.path().string() + "/tmp";
    for (const std::string& spelling : {slashes, std::string("alias"), std::string(R"(.\tmp)"), std::string("tmp.")}) {
        SCOPED_TRACE(spelling);
        open_channel(spelling, 1, default_record_length, read);
        // Writing, deleting and renaming are each refused while channel 1 holds the file,
        // whichever spelling opened it.
        EXPECT_EQ(failure_of([] { open_channel("TMP", 2, default_record_length, write); }), Failure::file_already_open);
        EXPECT_EQ(failure_of([&] { delete_files("tmp"); }), Failure::file_already_open);
        EXPECT_EQ(failure_of([&] { rename_file("TMP", "other"); }), Failure::file_already_open);
        close_channels({1});
        EXPECT_EQ(bytes_of("TMP"), "the only copy\r\n");
    }
}

TEST_F(FilesHostFiles, DeleteAndRenameWithRealFiles) {
    put("a.txt", "a");
    put("b.txt", "b");
    put("c.doc", "c");
    delete_files("*.txt");
    // The files are still on the host at this point, yet the services must already treat them as
    // gone.
    EXPECT_EQ(failure_of([] { delete_files("*.txt"); }), Failure::file_not_found);
    // A missing directory is reported as a missing file here, unlike in an open, where it gives
    // path_not_found.
    EXPECT_EQ(failure_of([] { delete_files(R"(nodir\x.txt)"); }), Failure::file_not_found);

    put("ro.txt", "r", fs::perms(0444));
    EXPECT_EQ(failure_of([] { delete_files("ro.txt"); }), Failure::path_file_access_error);
    EXPECT_TRUE(exists("ro.txt"));

    put("TMP", "converted");
    fs::create_directory(folder.path() / "docs");
    EXPECT_EQ(failure_of([] { rename_file("TMP", "c.doc"); }), Failure::file_already_exists);
    EXPECT_EQ(failure_of([] { rename_file("missing", "new.txt"); }), Failure::file_not_found);
    EXPECT_EQ(failure_of([] { rename_file("TMP", R"(nodir\new.txt)"); }), Failure::path_not_found);
    EXPECT_EQ(failure_of([] { rename_file("TMP", "*.txt"); }), Failure::bad_file_name);
    // The drives are compared, A: against the current C:, and a rename cannot move bytes between
    // them.
    EXPECT_EQ(failure_of([] { rename_file("TMP", R"(a:\new.txt)"); }), Failure::rename_across_disks);
    rename_file("TMP", R"(docs\notes.txt)");
    // The existing folder keeps its host spelling, while the new last part is written in upper
    // case.
    EXPECT_EQ(bytes_of("docs/NOTES.TXT"), "converted");
    EXPECT_FALSE(exists("TMP"));
    // The deleted files stay on the host until the run ends, then go.
    EXPECT_TRUE(exists("a.txt"));
    dos.carry_out_deletions();
    EXPECT_FALSE(exists("a.txt"));
    EXPECT_FALSE(exists("b.txt"));
    EXPECT_TRUE(exists("c.doc"));
}

// The limit holds for the whole process, so it is put back before the checks. Linux also sends
// SIGXFSZ for a write past the limit, which ends a process that leaves the signal at its default.
TEST_F(FilesHostFiles, AFileSizeLimitIsAFullDiskThatClosesTheChannel) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    // Lowering the soft limit alone lets the old value be restored without privileges.
    limited.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    open_channel("TMP", 2, default_record_length, write);
    // Each line takes 98 + 2 = 100 bytes, so ten fill the file and the loop offers ten times what
    // fits; the failure has to come from a flush during printing, not from a close.
    const Failure failure = failure_of([] {
        for (int i = 0; i < 100; ++i) print(2, std::string(98, 'x'));
    });
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(failure, Failure::disk_full);
    EXPECT_EQ(channel_record(2), nullptr);
    // The part that fitted stays on disk.
    EXPECT_EQ(bytes_of("TMP")->size(), 1000u);
}

}  // namespace
}  // namespace korvelin::files
