// Host files through the platform: protection, links, modes, the read-ahead, full disks, limits, hardware failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "host_face.h"
#include "host_test_support.h"

namespace korvelin::testing {
namespace {

using platform::DosError;
using platform::Handle;
using platform::Origin;
namespace access = platform::access;

// The tests compare two views of one folder: what the platform reports through dos(), and what the
// host itself says through the face's paths and direct system calls.
class PlatformHostFiles : public ::testing::Test {
protected:
    platform::Dos& dos() { return face.dos(); }

    // Opens a path that the test expects to exist. A failure is recorded but does not stop the
    // test, which then goes on with handle 0, so its later checks may fail as well.
    Handle opened(std::string_view path, std::uint8_t how) {
        auto handle = dos().open(path, how);
        EXPECT_TRUE(handle.has_value()) << path;
        return handle.value_or(0);
    }

    // Reads from the handle's current position to the end. An error ends the text just as the end
    // of the file does, so callers compare the whole text to notice it.
    std::string read_all(Handle handle) {
        std::string text;
        std::uint8_t buffer[512];
        for (;;) {
            auto got = dos().read(handle, buffer);
            if (!got || *got == 0) return text;
            text.append(buffer, buffer + *got);
        }
    }

    // The permission bits of the host file, without its type. A link is not followed, and a name
    // that does not exist gives 0 because the structure starts out zeroed.
    mode_t mode_of(std::string_view relative) {
        struct stat s {};
        ::lstat(face.host_path(relative).c_str(), &s);
        return s.st_mode & 07777;
    }

    HostFace face;
};

TEST_F(PlatformHostFiles, AReadOnlyFileRefusesWritingEvenToRoot) {
    // The file is made read-only on the host, and that mode alone has to bring about the four
    // refusals below.
    face.put_file("LOCKED.TXT", "kept", Mode::read_only);
    if (::geteuid() == 0) {
        // The host itself would let root write it; MS-DOS would not.
        EXPECT_EQ(::access(face.host_path("LOCKED.TXT").c_str(), W_OK), 0);
    }
    EXPECT_EQ(dos().open("LOCKED.TXT", access::write).error(), DosError::access_denied);
    EXPECT_EQ(dos().open("LOCKED.TXT", access::read_write).error(), DosError::access_denied);
    EXPECT_EQ(dos().create("LOCKED.TXT", 0).error(), DosError::access_denied);
    EXPECT_EQ(dos().delete_file("LOCKED.TXT").error(), DosError::access_denied);
    EXPECT_EQ(face.file_bytes("LOCKED.TXT"), "kept");
    // The refused calls must not have changed the mode either, not even create, which would
    // otherwise have emptied the file.
    EXPECT_EQ(mode_of("LOCKED.TXT"), 0444u);
}

TEST_F(PlatformHostFiles, ADirectoryOrALinkToOneIsNoFile) {
    face.make_directory("SUB");
    // The target is relative, so the host resolves it from the folder that holds the link.
    std::filesystem::create_directory_symlink("SUB", face.host_path("TOSUB"));
    for (const char* name : {"SUB", "TOSUB"}) {
        EXPECT_EQ(dos().open(name, access::read).error(), DosError::access_denied) << name;
        EXPECT_EQ(dos().open(name, access::write).error(), DosError::access_denied) << name;
        EXPECT_EQ(dos().create(name, 0).error(), DosError::access_denied) << name;
        EXPECT_EQ(dos().delete_file(name).error(), DosError::access_denied) << name;
    }
    // Neither the folder nor the link was removed or replaced by the refused create and delete.
    EXPECT_TRUE(std::filesystem::is_directory(face.host_path("SUB")));
    EXPECT_TRUE(std::filesystem::is_symlink(face.host_path("TOSUB")));
}

// Only the device names reach devices: a host pipe or device under a file name is no file, so
// that reading it can neither wait for ever nor run on without end.
TEST_F(PlatformHostFiles, AHostPipeOrDeviceUnderAFileNameIsNoFile) {
    // Nobody has the other end of this pipe open, so a plain host open for reading would wait
    // here. The refusal has to come without such a wait.
    ASSERT_EQ(::mkfifo(face.host_path("PIPE.TXT").c_str(), 0644), 0);
    // The device is reached through a link, and links are followed for reading, so the refusal
    // must look at what the link leads to.
    std::filesystem::create_symlink("/dev/zero", face.host_path("ZERO.TXT"));
    for (const char* name : {"PIPE.TXT", "ZERO.TXT"}) {
        EXPECT_EQ(dos().open(name, access::read).error(), DosError::access_denied) << name;
        EXPECT_EQ(dos().open(name, access::write).error(), DosError::access_denied) << name;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(face.host_path("PIPE.TXT")));
}

// Two links are tried, one to a file that exists and one to a name that does not, since a write
// could damage the first target and a create could bring the second into being.
TEST_F(PlatformHostFiles, ALinkIsNeverFollowedToWriteCreateOrDelete) {
    face.put_file("victim.txt", "precious");
    std::filesystem::create_symlink("victim.txt", face.host_path("TMP"));
    std::filesystem::create_symlink("absent.txt", face.host_path("DANGLING"));
    // All four calls must refuse both links. A plain host open with O_CREAT would follow DANGLING
    // and make absent.txt, which the checks after the loop rule out.
    for (const char* name : {"TMP", "DANGLING"}) {
        EXPECT_EQ(dos().open(name, access::write).error(), DosError::access_denied) << name;
        EXPECT_EQ(dos().open(name, access::read_write).error(), DosError::access_denied) << name;
        EXPECT_EQ(dos().create(name, 0).error(), DosError::access_denied) << name;
        EXPECT_EQ(dos().delete_file(name).error(), DosError::access_denied) << name;
    }
    EXPECT_EQ(face.file_bytes("victim.txt"), "precious");
    EXPECT_FALSE(face.exists("absent.txt"));
    // Both links are still there: the refused delete removed neither the target nor the link
    // itself.
    EXPECT_TRUE(std::filesystem::is_symlink(face.host_path("TMP")));
    EXPECT_TRUE(std::filesystem::is_symlink(face.host_path("DANGLING")));

    // Reading follows the link.
    const Handle handle = opened("TMP", access::read);
    EXPECT_EQ(read_all(handle), "precious");
    EXPECT_TRUE(dos().close(handle));
    // Reading does follow this link and finds no target, so the error is the one for a missing
    // file, not the access_denied that writing got.
    EXPECT_EQ(dos().open("DANGLING", access::read).error(), DosError::file_not_found);
}

TEST_F(PlatformHostFiles, CreatedFilesArePrivateWhateverTheUmaskAndNamedInUpperCase) {
    // The umask belongs to the whole process and can be read only by setting it. The destructor
    // puts the old value back even when an ASSERT leaves the test early.
    const struct KeepUmask {
        mode_t saved = ::umask(0);
        ~KeepUmask() { ::umask(saved); }
    } keep;
    // The mask 0277 is the hard case: a plain host create with 0600 would come out as 0600 & ~0277
    // = 0400, without the owner's right to write. The expected mode is 0600 under each mask.
    for (const mode_t mask : {0000, 0022, 0077, 0277}) {
        ::umask(mask);
        // The mask goes into the name in decimal, so the four files are new0.txt, new18.txt,
        // new63.txt and new191.txt, and no pass creates over the file of another.
        const std::string name = "new" + std::to_string(mask) + ".txt";
        auto handle = dos().create(name, 0);
        ASSERT_TRUE(handle.has_value()) << name;
        EXPECT_TRUE(dos().write(*handle, as_bytes("secret")));
        EXPECT_TRUE(dos().close(*handle));
        std::string upper = name;
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a plain char can hold.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(mode_of(upper), 0600u) << "umask " << mask;
        EXPECT_EQ(face.file_bytes(upper), "secret");
        // The name was given in lower case, but the host file carries it in upper case alone.
        EXPECT_FALSE(face.exists(name));
    }

    // The read-only attribute makes a read-only file, whose new handle still writes.
    auto handle = dos().create("RO.TXT", platform::attribute::read_only);
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(dos().write(*handle, as_bytes("once")), 4);
    EXPECT_TRUE(dos().close(*handle));
    // The owner may read and nobody may write: the mode already refuses the next open for writing,
    // although the first handle could still store its four bytes.
    EXPECT_EQ(mode_of("RO.TXT"), 0400u);
    EXPECT_EQ(dos().open("RO.TXT", access::write).error(), DosError::access_denied);
}

TEST_F(PlatformHostFiles, CreatingOverAFileKeepsItsSpellingAndMode) {
    // The host name is in lower case while the create below asks for NOTES.TXT, so the file has to
    // be found without regard to case.
    face.put_file("notes.txt", "old text");
    ::chmod(face.host_path("notes.txt").c_str(), 0640);
    auto handle = dos().create("NOTES.TXT", 0);
    ASSERT_TRUE(handle.has_value());
    EXPECT_TRUE(dos().close(*handle));
    // The old text is gone but the file is the same one. Its mode 0640 differs from the 0600 a new
    // file gets, so the next check tells a kept file from a newly made one.
    EXPECT_EQ(face.file_bytes("notes.txt"), "");
    EXPECT_EQ(mode_of("notes.txt"), 0640u);
    EXPECT_FALSE(face.exists("NOTES.TXT"));
}

TEST_F(PlatformHostFiles, AnEmptyWriteBeyondTheEndExtendsTheFile) {
    auto handle = dos().create("GROWN.TXT", 0);
    ASSERT_TRUE(handle.has_value());
    // The pointer may be set beyond the end of the empty file. Moving it does not change the size;
    // the write that follows does.
    EXPECT_EQ(dos().move_pointer(*handle, Origin::start, 100), 100u);
    // In MS-DOS a write of no bytes sets the file's size to the pointer, so the file grows from 0
    // to 100 although the count returned is 0.
    EXPECT_EQ(dos().write(*handle, {}), 0);
    EXPECT_TRUE(dos().close(*handle));
    EXPECT_EQ(std::filesystem::file_size(face.host_path("GROWN.TXT")), 100u);
}

// The count and bytes that one host read of `size` at `position` returns.
std::string single_read(int fd, std::size_t size, std::uint64_t position) {
    std::string bytes(size, '\0');
    // pread takes the position as an argument and leaves the descriptor's own alone, so calls do
    // not depend on one another. A failed read gives an empty string, just as the end of the file
    // does.
    const auto n = ::pread(fd, bytes.data(), size, static_cast<off_t>(position));
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
}

// A found file's time and date are its modification time in local time, packed as MS-DOS packs
// them, whenever the record is read.
TEST_F(PlatformHostFiles, ASearchGivesTheLocalModificationTimeInMsDosForm) {
    face.put_file("DATED.TXT", "dated");
    std::tm local{};
    local.tm_year = 2001 - 1900;
    // Months count from 0 here, so 1 is February; the packed date below counts from 1 and holds a
    // 2.
    local.tm_mon = 1;
    local.tm_mday = 3;
    local.tm_hour = 4;
    local.tm_min = 5;
    local.tm_sec = 7;
    // A negative value lets mktime work out for itself whether summer time applies on that day.
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    // The first entry is the access time and the second the modification time. Both are set alike,
    // with no fraction of a second.
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, face.host_path("DATED.TXT").c_str(), times, 0), 0);

    platform::FindRecord record;
    dos().set_transfer_area(&record);
    ASSERT_TRUE(dos().find_first("DATED.TXT", 0));
    // The hour, the minute and half the seconds are packed into one word: 4 * 2048 + 5 * 32 + 3 =
    // 8355. The odd second is lost, as 7 / 2 gives 3.
    EXPECT_EQ(record.stamp.time(), (4 << 11) | (5 << 5) | (7 / 2));
    // The year counts from 1980, so the word is 21 * 512 + 2 * 32 + 3 = 10819.
    EXPECT_EQ(record.stamp.date(), ((2001 - 1980) << 9) | (2 << 5) | 3);
    // A record read again, or copied, says the same.
    const platform::FindRecord copy = record;
    EXPECT_EQ(copy.stamp.date(), record.stamp.date());
    EXPECT_EQ(copy.stamp.time(), record.stamp.time());
}

// The reader's results are compared step by step with plain host reads of the same size at the
// same position, while a second handle keeps changing the file just ahead of the reader.
TEST_F(PlatformHostFiles, TheReadAheadReturnsExactlyWhatSingleReadsWould) {
    face.put_file("DATA.BIN", patterned(200000));
    const Handle reader = opened("DATA.BIN", access::read);
    const Handle writer = opened("DATA.BIN", access::read_write);
    // This descriptor goes straight to the host and knows no read-ahead, so it shows what the file
    // holds at that moment.
    const int reference = ::open(face.host_path("DATA.BIN").c_str(), O_RDONLY);
    ASSERT_GE(reference, 0);

    // The mix of tiny, odd and very large counts makes reads begin and end at uneven places. 65535
    // is the largest count that a 16-bit register can ask for.
    const std::size_t sizes[] = {512, 1, 700, 4096, 3, 65535, 512};
    std::uint64_t position = 0;
    std::vector<std::uint8_t> buffer(65535);
    // One round of the seven sizes asks for 71359 bytes, so step 19 reaches the end at 200000 with
    // a short read. The write of step 21 then begins at 200010 and lengthens the file, and the
    // later steps read across the gap it leaves.
    for (int step = 0; step < 60; ++step) {
        const std::size_t size = sizes[step % std::size(sizes)];
        // The expected bytes are read before the platform's read and before this step's write, so
        // both readers look at the same contents.
        const std::string expected = single_read(reference, size, position);
        auto got = dos().read(reader, std::span(buffer.data(), size));
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(std::string(buffer.begin(), buffer.begin() + *got), expected) << "step " << step;
        position += *got;
        if (step % 3 == 0) {
            // Another handle changes the bytes just ahead of the reader.
            ASSERT_EQ(dos().move_pointer(writer, Origin::start, static_cast<std::int32_t>(position + 10)), position + 10);
            // The bytes begin 10 past the reader's position, where a read-ahead may already hold
            // the old ones. The second argument changes with the step, so that each write brings a
            // pattern of its own.
            ASSERT_TRUE(dos().write(writer, as_bytes(patterned(100, static_cast<unsigned>(step) + 1))));
        }
    }

    // At the end, and after another handle appends and then cuts the file.
    ASSERT_EQ(dos().move_pointer(reader, Origin::end, 0), std::filesystem::file_size(face.host_path("DATA.BIN")));
    // The reader now knows the end of the file. That must not be remembered, since the next read
    // has to return the 8 bytes appended in between.
    EXPECT_EQ(dos().read(reader, std::span(buffer.data(), 512)), 0);
    ASSERT_TRUE(dos().move_pointer(writer, Origin::end, 0));
    ASSERT_EQ(dos().write(writer, as_bytes("appended")), 8);
    EXPECT_EQ(dos().read(reader, std::span(buffer.data(), 512)), 8);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 8), "appended");
    // This read leaves the reader at 150512, with bytes from beyond 100000 possibly held ahead,
    // before the file is cut there.
    ASSERT_EQ(dos().move_pointer(reader, Origin::start, 150000), 150000u);
    EXPECT_EQ(dos().read(reader, std::span(buffer.data(), 512)), 512);
    ASSERT_EQ(dos().move_pointer(writer, Origin::start, 100000), 100000u);
    // The empty write at 100000 cuts the file to that length.
    ASSERT_EQ(dos().write(writer, {}), 0);
    // The reader's position now lies beyond the end, so it must get nothing, even if its
    // read-ahead still held the old bytes.
    EXPECT_EQ(dos().read(reader, std::span(buffer.data(), 512)), 0);
    ASSERT_EQ(dos().move_pointer(reader, Origin::start, 99990), 99990u);
    // From 99990 just 10 bytes remain before the new end, so the request for 512 comes back short.
    EXPECT_EQ(dos().read(reader, std::span(buffer.data(), 512)), 10);

    ::close(reference);
    EXPECT_TRUE(dos().close(reader));
    EXPECT_TRUE(dos().close(writer));
}

// A write makes a read-ahead stale however the handles on the file came and went: a third handle
// that closes leaves the other two sharing, a handle opened after the reader filled its read-ahead
// counts, and a handle that reads and writes forgets its own.
TEST_F(PlatformHostFiles, AWriteReachesEveryReadAheadOnTheFile) {
    face.put_file("DATA.BIN", std::string(4096, 'a'));
    std::uint8_t buffer[512];
    // Moves the pointer and reads four bytes. A failed read returns a word that matches none of
    // the expected texts, so the comparison reports it.
    const auto read_at = [&](Handle handle, std::uint32_t position) {
        EXPECT_EQ(dos().move_pointer(handle, Origin::start, static_cast<std::int32_t>(position)), position);
        auto got = dos().read(handle, std::span(buffer, 4));
        return got ? std::string(buffer, buffer + *got) : std::string("failed");
    };
    const auto write_at = [&](Handle handle, std::uint32_t position, std::string_view text) {
        EXPECT_EQ(dos().move_pointer(handle, Origin::start, static_cast<std::int32_t>(position)), position);
        EXPECT_EQ(dos().write(handle, as_bytes(text)), text.size());
    };

    const Handle reader = opened("DATA.BIN", access::read);
    // This first read lets the reader fill its read-ahead with the old letters. From here on a
    // stale answer would show as "aaaa".
    EXPECT_EQ(read_at(reader, 0), "aaaa");
    const Handle writer = opened("DATA.BIN", access::read_write);
    // The name is spelled in lower case but is the same host file, so this handle has to count
    // among those that share it.
    const Handle third = opened("data.bin", access::read);
    EXPECT_TRUE(dos().close(third));
    write_at(writer, 1000, "bbbb");
    // The bytes at 1000 were changed after the reader's first read and after a third handle had
    // closed. Getting "bbbb" shows that the remaining two handles still know of each other.
    EXPECT_EQ(read_at(reader, 1000), "bbbb");

    // With the writer gone the reader is alone on the file, and a new writer joins it again.
    EXPECT_TRUE(dos().close(writer));
    // With no writer about, the reader may read ahead again, and the next writer must make those
    // bytes stale in turn.
    EXPECT_EQ(read_at(reader, 2000), "aaaa");
    const Handle second_writer = opened("DATA.BIN", access::write);
    write_at(second_writer, 2000, "cccc");
    EXPECT_EQ(read_at(reader, 2000), "cccc");
    EXPECT_TRUE(dos().close(second_writer));

    // One handle alone: what it writes it reads back.
    const Handle both = opened("DATA.BIN", access::read_write);
    // Reading before writing matters: it gives the handle a read-ahead of its own that the write
    // then has to discard.
    EXPECT_EQ(read_at(both, 3000), "aaaa");
    write_at(both, 3000, "dddd");
    EXPECT_EQ(read_at(both, 3000), "dddd");
    EXPECT_TRUE(dos().close(both));
    EXPECT_TRUE(dos().close(reader));
}

// The open file that holds a file's lock is used again only for what its own open allowed: a file
// first opened for writing alone reads through a descriptor of its own once it is opened to read
// and write, and one made by a create reads through the one that holds it.
TEST_F(PlatformHostFiles, AFileHeldForWritingAloneIsOpenedAgainToReadAndWrite) {
    face.put_file("DATA.BIN", "old");
    // This open is for writing alone, so the open file that comes to hold the lock cannot be read
    // from. The loop below asks for both on the same file after this handle has closed.
    const Handle writer = opened("DATA.BIN", access::write);
    EXPECT_EQ(dos().write(writer, as_bytes("new")), 3);
    std::uint8_t buffer[8];
    EXPECT_FALSE(dos().read(writer, std::span(buffer, 3)).has_value()) << "a handle opened for writing does not read";
    EXPECT_TRUE(dos().close(writer));
    // DATA.BIN was first opened for writing alone, and MADE.BIN is made by a create inside the
    // loop. Both then go through the same open and read.
    for (const char* name : {"DATA.BIN", "MADE.BIN"}) {
        SCOPED_TRACE(name);
        if (std::string_view(name) == "MADE.BIN") {
            auto made = dos().create(name, 0);
            ASSERT_TRUE(made.has_value());
            EXPECT_EQ(dos().write(*made, as_bytes("new")), 3);
            EXPECT_TRUE(dos().close(*made));
        }
        const Handle both = opened(name, access::read_write);
        // Eight bytes are asked for and three are there, so the read works and stops at the end of
        // the file.
        EXPECT_EQ(dos().read(both, std::span(buffer, 8)), 3);
        EXPECT_EQ(std::string(buffer, buffer + 3), "new");
        EXPECT_TRUE(dos().close(both));
    }
}

// The read calls that the process has made so far.
long read_calls() {
    // The file lists names and numbers in pairs. The number after "syscr:" is the count of read
    // calls, and -1 stands for a host that does not offer it.
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") return value;
    }
    return -1;
}

TEST_F(PlatformHostFiles, ReadingIn512ByteCallsReachesTheHostOncePer64KiB) {
    // Without the count there is nothing to measure, so the test is skipped rather than failed.
    if (read_calls() < 0) GTEST_SKIP() << "no read counts in /proc/self/io";
    face.put_file("BIG.BIN", patterned(4 * 65536));
    const Handle handle = opened("BIG.BIN", access::read);
    // Looking at the count makes read calls too. Two looks in a row differ by the cost of one
    // look, which is taken off the result below.
    const long idle_start = read_calls();
    const long idle = read_calls() - idle_start;  // what looking at the count costs by itself
    const long start = read_calls();
    std::uint8_t buffer[512];
    // The loop makes 4 * 128 = 512 calls of 512 bytes, which is 262144 bytes, exactly the size of
    // the file.
    for (int i = 0; i < 4 * 128; ++i) ASSERT_EQ(dos().read(handle, buffer), 512);
    EXPECT_EQ(dos().read(handle, buffer), 0);
    // Four host reads of 65536 bytes bring the file and a fifth may find its end. One host read
    // for each call would give more than 500.
    EXPECT_LE(read_calls() - start - idle, 5);
    EXPECT_TRUE(dos().close(handle));
}

TEST_F(PlatformHostFiles, AFileSizeLimitActsAsAFullDisk) {
    auto handle = dos().create("FULL.TXT", 0);
    ASSERT_TRUE(handle.has_value());
    {
        // The limit lasts for this block alone, so closing the file and checking it happen without
        // it.
        const LimitFor limit(RLIMIT_FSIZE, 1000);
        const std::string block = patterned(512);
        EXPECT_EQ(dos().write(*handle, as_bytes(block)), 512);
        // Of this block 1000 - 512 = 488 bytes still fit. The shorter count is a success, as
        // MS-DOS reports a full disk.
        EXPECT_EQ(dos().write(*handle, as_bytes(block)), 488);
        // A host write at the limit raises SIGXFSZ, which by default ends the process. Here the
        // program must live on and see a count of 0.
        EXPECT_EQ(dos().write(*handle, as_bytes(block)), 0);
    }
    EXPECT_TRUE(dos().close(*handle));
    // The second write began its pattern anew, so the file holds one whole block followed by the
    // first 488 bytes of another.
    EXPECT_EQ(face.file_bytes("FULL.TXT"), patterned(512) + patterned(512).substr(0, 488));
}

TEST_F(PlatformHostFiles, AFullFileSystemStoresWhatFitsAndReportsTheShorterCount) {
    face.make_directory("small");
    // Both paths are worked out before the child starts: the MS-DOS one for its HostDos, and the
    // host one for the mount and the size check.
    const std::string folder = face.current_dos_directory();
    const std::string mount_point = face.host_path("small").string();
    const auto outcome = run_in_child([&](ChildChecks& check) {
        // A mount of our own, in a namespace of our own, goes when the child does.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
            ::_exit(77);
        }
        // The HostDos is made after the mount, so that it looks up the small file system and not
        // the folder beneath it.
        platform::HostDos dos(0, nullptr);
        auto handle = dos.create(folder + "\\SMALL\\BIG.TXT", 0);
        check.check(handle.has_value(), "create on the small file system");
        if (!handle) return;
        const std::string block = patterned(4096);
        std::size_t stored = 0;
        bool short_seen = false;
        // 64 blocks of 4096 bytes are 256 KiB, four times the size of the file system, so the loop
        // must meet a short write before it runs out.
        for (int i = 0; i < 64 && !short_seen; ++i) {
            auto put = dos.write(*handle, as_bytes(block));
            check.check(put.has_value(), "a full disk is no write error");
            if (!put) return;
            // The counts are added up, the short one included, because their sum must match the
            // file's size at the end.
            stored += *put;
            short_seen = *put < block.size();
        }
        check.check(short_seen, "the disk fills");
        auto after = dos.write(*handle, as_bytes(block));
        // Once the disk is full, a further write still succeeds and reports that 0 bytes were
        // stored.
        check.check(after.has_value() && *after == 0, "nothing more fits");
        check.check(std::filesystem::file_size(mount_point + "/BIG.TXT") == stored, "the file holds what was stored");
        check.check(dos.close(*handle).has_value(), "close");
    });
    // The child ends with 77 when it may not make the mount, which says nothing about the
    // platform. This has to be looked at before the exit status is compared with 0.
    if (outcome.exit_status == 77) GTEST_SKIP() << "cannot mount a small file system here";
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(PlatformHostFiles, RunningOutOfDescriptorsIsTooManyOpenFiles) {
    face.put_file("A.TXT", "a");
    std::vector<Handle> handles;
    {
        // The limit leaves room for a few more descriptors than are open now, so the loop soon
        // meets the host's refusal.
        const LimitFor limit(RLIMIT_NOFILE, static_cast<rlim_t>(open_descriptor_count() + 4));
        std::optional<DosError> refused;
        // The bound of 50 keeps the loop finite should no open be refused; `refused` then stays
        // empty and the next check fails.
        for (int i = 0; i < 50 && !refused; ++i) {
            auto handle = dos().open("A.TXT", access::read);
            if (handle)
                handles.push_back(*handle);
            else
                refused = handle.error();
        }
        EXPECT_EQ(refused, DosError::too_many_open_files);
        // 4 is the MS-DOS number of the same error, as a program would get it when it asks for the
        // extended error.
        EXPECT_EQ(dos().extended_error(), 4);
        EXPECT_EQ(dos().create("B.TXT", 0).error(), DosError::too_many_open_files);
        // The refused create must not leave an empty file behind.
        EXPECT_FALSE(face.exists("B.TXT"));
        ASSERT_FALSE(handles.empty());
        // Giving back one handle has to free a descriptor at once, so that the next open succeeds
        // under the same limit.
        EXPECT_TRUE(dos().close(handles.back()));
        handles.pop_back();
        auto again = dos().open("A.TXT", access::read);
        EXPECT_TRUE(again.has_value());
        if (again) handles.push_back(*again);
    }
    // The handles are closed after the limit has gone. The list holds those still open, as the one
    // closed above was taken out of it.
    for (const Handle handle : handles) EXPECT_TRUE(dos().close(handle));
}

TEST_F(PlatformHostFiles, SameFileSeesEverySpellingOfOneHostFile) {
    face.put_file("notes.txt", "n");
    face.put_file("other.txt", "o");
    face.make_directory("SUB");
    std::filesystem::create_symlink("notes.txt", face.host_path("link.txt"));
    // A hard link is a second name for the same file in another folder. No comparison of paths
    // could tell that the two are one.
    std::filesystem::create_hard_link(face.host_path("notes.txt"), face.host_path("SUB/hard.txt"));
    const Handle handle = opened("NOTES.TXT", access::read);
    // The true cases reach one host file by letter case, a trailing dot, a full path, mixed
    // slashes, a way through "..", a symbolic link and a hard link. The false ones include a
    // missing file, a folder, a device and another drive, which must answer false rather than
    // fail.
    const std::pair<std::string, bool> cases[] = {
        {"NOTES.TXT", true},
        {"notes.txt", true},
        {"NOTES.TXT.", true},
        {face.current_dos_directory() + "\\NOTES.TXT", true},
        {"C:" + face.folder().string() + "/notes.txt", true},
        {"SUB\\..\\NOTES.TXT", true},
        {"LINK.TXT", true},
        {"SUB\\HARD.TXT", true},
        {"OTHER.TXT", false},
        {"MISSING.TXT", false},
        {"SUB", false},
        {"NUL", false},
        {"Q:\\NOTES.TXT", false},
    };
    for (const auto& [path, same] : cases) EXPECT_EQ(dos().same_file(path, handle), same) << path;
    // No file was opened under handle 200, so there is nothing that the path could be the same as.
    EXPECT_FALSE(dos().same_file("NOTES.TXT", 200));
    EXPECT_TRUE(dos().close(handle));

    const Handle nul = opened("NUL", access::write);
    // Devices are compared as devices: NUL with a folder and an extension is still the one behind
    // the handle, while a host file is not.
    EXPECT_TRUE(dos().same_file("SUB\\NUL.TXT", nul));
    EXPECT_FALSE(dos().same_file("NOTES.TXT", nul));
    EXPECT_TRUE(dos().close(nul));
}

// The handler is set as a plain function pointer and cannot carry data of its own, so it leaves
// the failure here for the test to look at.
std::optional<platform::HardwareFailure> reported;
struct Abandoned {};
// The failure is stored before the throw. The exception then leaves through the read call that met
// the error, as a program does that abandons a call from its critical error handler.
void abandoning_handler(const platform::HardwareFailure& failure) {
    reported = failure;
    throw Abandoned{};
}

TEST_F(PlatformHostFiles, AHostInputOutputErrorGoesToTheCriticalErrorHandler) {
    // Reading the process's own memory at address 0 is a real EIO from the host. The folders on
    // the way stay open for later lookups: what the abandoned calls may not leave is counted after them.
    EXPECT_TRUE(dos().close(opened("C:\\PROC\\SELF\\MEM", access::read)));
    // The count is taken after one open and close of the same path, so that folders kept open for
    // lookups are already in it and do not look like a leak later.
    const int descriptors = open_descriptor_count();
    const Handle handle = opened("C:\\PROC\\SELF\\MEM", access::read);
    dos().set_critical_error_handler(abandoning_handler);
    EXPECT_EQ(dos().critical_error_handler(), &abandoning_handler);
    // The variable outlives a single test, so it is emptied to make sure that the failure seen
    // below comes from this read.
    reported.reset();
    std::uint8_t buffer[512];
    EXPECT_THROW((void)dos().read(handle, buffer), Abandoned);
    ASSERT_TRUE(reported.has_value());
    EXPECT_EQ(reported->code, 0x0C);
    EXPECT_TRUE(reported->reported_as_disk);
    EXPECT_TRUE(reported->block_device);
    EXPECT_FALSE(reported->writing);
    EXPECT_EQ(reported->drive, 'C');
    // MS-DOS numbers the extended errors that stem from critical errors from 0x13 on, so code 0x0C
    // becomes 0x13 + 0x0C = 0x1F.
    EXPECT_EQ(dos().extended_error(), 0x1F);

    // The abandoned call left the handle whole.
    EXPECT_TRUE(dos().device_information(handle).has_value());
    // The same read meets the same error and calls the handler again, which shows that the first
    // exception left no half-finished state behind.
    EXPECT_THROW((void)dos().read(handle, buffer), Abandoned);
    EXPECT_TRUE(dos().close(handle));
    // Two abandoned reads and one close later the count is as before, so the exceptions cost no
    // descriptor.
    EXPECT_EQ(open_descriptor_count(), descriptors);

    // Without a handler the same failure is a general failure.
    dos().set_critical_error_handler(nullptr);
    const Handle again = opened("C:\\PROC\\SELF\\MEM", access::read);
    auto got = dos().read(again, buffer);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), DosError::general_failure);
    EXPECT_TRUE(dos().close(again));
}

TEST_F(PlatformHostFiles, HandlesStartAfterThePredefinedOnesAndCloseKeepsStandardDescriptors) {
    face.put_file("A.TXT", "a");
    const Handle first = opened("A.TXT", access::read);
    const Handle second = opened("A.TXT", access::read);
    // Handles 0 to 4 exist from the start, so the first file gets 5 and the next one 6.
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 6);
    EXPECT_TRUE(dos().close(first));
    // Handle 5 was given back while 6 is still in use, and a new open takes the lowest free
    // number.
    EXPECT_EQ(opened("A.TXT", access::read), 5);

    // Handles 3 and 4 are character devices from the start, and they accept the four bytes written
    // to them.
    for (const Handle predefined : {Handle{3}, Handle{4}}) {
        auto info = dos().device_information(predefined);
        ASSERT_TRUE(info.has_value());
        EXPECT_NE(*info & platform::device_info::character_device, 0);
        EXPECT_EQ(dos().write(predefined, as_bytes("gone")), 4);
    }

    // Closing a standard handle ends the handle, not the process's descriptor behind it.
    EXPECT_TRUE(dos().close(platform::standard_error));
    // fcntl would return -1 if descriptor 2 were closed. The host's descriptor stays, while the
    // MS-DOS handle on the next line is no longer valid.
    EXPECT_NE(::fcntl(2, F_GETFD), -1);
    EXPECT_EQ(dos().write(platform::standard_error, as_bytes("x")).error(), DosError::invalid_handle);
}

}  // namespace
}  // namespace korvelin::testing

namespace korvelin::testing {
namespace {

using platform::DosError;
using platform::Handle;
namespace access = platform::access;

// Whether another run could take the file's lock now: no flock is held on it, as the kernel's
// list of locks shows. An open of the file to try would break the run's lease on it, which is
// what another program's open must do.
bool another_run_could_lock(const std::filesystem::path& path) {
    struct stat st {};
    // A file that cannot be found gives false, so a misspelled path cannot pass a check that
    // expects the lock to be free.
    if (::stat(path.c_str(), &st) != 0) return false;
    char file[64];
    // The kernel's list writes the device numbers in hexadecimal and the inode in decimal. The
    // blanks on both sides keep inode 12 from matching a line for 123.
    std::snprintf(file, sizeof file, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev), static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // The line must name a flock as well as the file, because leases and other kinds of lock
        // on the same file stand in the same list.
        if (line.find("FLOCK") != std::string::npos && line.find(file) != std::string::npos) return false;
    }
    return true;
}

TEST(HostLocks, AFileMadeOrOpenedForWritingStaysLockedUntilItIsRenamed) {
    HostFace face;
    platform::Dos& dos = face.dos();
    auto created = dos.create("TMP", 0);
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(dos.close(*created));
    // The handle is closed, yet the lock is still held: it belongs to the run and not to the
    // handle.
    EXPECT_FALSE(another_run_could_lock(face.host_path("TMP")));
    // Opened again by the same run, it is still this run's own.
    auto again = dos.open("TMP", access::write);
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE(dos.write(*again, as_bytes("text")));
    ASSERT_TRUE(dos.close(*again));
    EXPECT_FALSE(another_run_could_lock(face.host_path("TMP")));
    ASSERT_TRUE(dos.rename("TMP", "DONE.TXT"));
    // The rename gives the finished file free, so another run can take it from here on.
    EXPECT_TRUE(another_run_could_lock(face.host_path("DONE.TXT")));

    face.put_file("OLD.TXT", "old");
    auto writing = dos.open("OLD.TXT", access::read_write);
    ASSERT_TRUE(writing.has_value());
    ASSERT_TRUE(dos.close(*writing));
    // A file that existed before is treated like a new one: once opened for writing, it stays
    // locked after the close.
    EXPECT_FALSE(another_run_could_lock(face.host_path("OLD.TXT")));
    // Reading takes no lock.
    face.put_file("READ.TXT", "r");
    auto reading = dos.open("READ.TXT", access::read);
    ASSERT_TRUE(reading.has_value());
    // The lock is looked for while the handle is still open; after the close, its absence would
    // say nothing about reading.
    EXPECT_TRUE(another_run_could_lock(face.host_path("READ.TXT")));
    ASSERT_TRUE(dos.close(*reading));
}

TEST(HostNames, TwoHostNamesThatDifferOnlyInPaddingAreAmbiguous) {
    HostFace face;
    platform::Dos& dos = face.dos();
    // The two host names differ by a blank before the dot, which MS-DOS counts as padding, so both
    // stand for the one name X.TXT.
    face.put_file("x.txt", "plain");
    face.put_file("x .txt", "blank");
    // Even the exact host spelling of one of the files does not settle the choice. Each spelling
    // is refused for reading, deleting and creating, so neither file can be taken for the other.
    for (const char* name : {"X.TXT", "x .txt", "X.TXT "}) {
        EXPECT_EQ(dos.open(name, access::read).error(), DosError::access_denied) << name;
        EXPECT_EQ(dos.delete_file(name).error(), DosError::access_denied) << name;
        EXPECT_EQ(dos.create(name, 0).error(), DosError::access_denied) << name;
    }
    EXPECT_EQ(face.file_bytes("x.txt"), "plain");
    EXPECT_EQ(face.file_bytes("x .txt"), "blank");
}

TEST(HostNames, AWorkingDirectoryWithABackslashHasNoMsDosPath) {
    HostFace face;
    // On the host the backslash is an ordinary character, so this is one folder named a\b and not
    // a folder b inside a.
    const auto odd = face.folder() / "a\\b";
    std::filesystem::create_directory(odd);
    // The working directory belongs to the whole process, so the old one is kept and put back
    // before the test ends.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(odd);
    // In an MS-DOS path the backslash separates folders, so this name cannot be written in one and
    // the call fails. EXPECT does not stop the test, so the old directory is restored in either
    // case.
    EXPECT_EQ(face.dos().current_directory(0).error(), DosError::path_not_found);
    std::filesystem::current_path(previous);
    EXPECT_TRUE(face.dos().current_directory(0).has_value());
}

}  // namespace
}  // namespace korvelin::testing
