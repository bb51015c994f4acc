// The host face's write-behind: writes gathered inside a disk-space reservation reach the disk
// whole, are seen by every call that could look at the file, and a full disk or a size limit
// still meets exactly the MS-DOS write, with exactly the count, that it meets without gathering.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host_face.h"
#include "host_test_support.h"
#include "interference.h"
#include "platform/host/files/write_behind.h"

namespace korvelin::testing {
namespace {

using platform::Handle;
using platform::host::WriteBehind;

// Where the first short write landed, with its count, and what the file holds after close.
struct Filling {
    std::size_t short_write = 0;  // the index of the first write that stored less than asked
    std::size_t short_count = 0;
    std::size_t file_size = 0;
    bool later_write_empty = false;
    bool closed = false;
    friend bool operator==(const Filling&, const Filling&) = default;
};

std::ostream& operator<<(std::ostream& out, const Filling& f) {
    return out << "short write " << f.short_write << " of " << f.short_count << " bytes, file " << f.file_size
               << (f.later_write_empty ? "" : ", a later write stored more") << (f.closed ? "" : ", close failed");
}

// Writes 512-byte blocks to a new file until one stores less than 512 bytes.
Filling fill(platform::Dos& dos, const std::string& path, const std::string& host_path, std::size_t most_writes) {
    Filling filling;
    auto handle = dos.create(path, 0);
    if (!handle) return filling;
    const std::string block = patterned(512);
    for (std::size_t i = 0; i < most_writes; ++i) {
        auto put = dos.write(*handle, as_bytes(block));
        if (!put) break;
        if (*put < block.size()) {
            filling.short_write = i;
            filling.short_count = *put;
            break;
        }
    }
    auto after = dos.write(*handle, as_bytes(block));
    filling.later_write_empty = after && *after == 0;
    filling.closed = dos.close(*handle).has_value();
    std::error_code ignored;
    filling.file_size = static_cast<std::size_t>(std::filesystem::file_size(host_path, ignored));
    std::filesystem::remove(host_path, ignored);
    return filling;
}

// Every write one host call, as on a file system that reserves no space (fallocate answered
// EOPNOTSUPP): nothing is gathered. The face that writes must be made while it stands.
class OneByOneWrites {
public:
    OneByOneWrites() : refusing_(std::filesystem::temp_directory_path()) {
        refusing_.refuse(platform::host::HostCall::reserve, EOPNOTSUPP);
    }

private:
    Interference refusing_;
};

constexpr std::uint64_t step = WriteBehind::reservation_step;

TEST(HostWriteBehind, AFileSizeLimitMeetsTheSameWriteWithTheSameCount) {
    HostFace face;
    const std::uint64_t limits[] = {1000, WriteBehind::written_directly_below + 100, step - 100, step, step + 300,
                                    2 * step + 512, 3 * step - 1};
    for (const std::uint64_t limit : limits) {
        const LimitFor lowered(RLIMIT_FSIZE, static_cast<rlim_t>(limit));
        const std::string host = face.host_path("FULL.TXT").string();
        const Filling gathered = fill(face.dos(), "FULL.TXT", host, 8 * step / 512);
        const Filling one_by_one = [&] {
            const OneByOneWrites no_reservation;
            platform::HostDos direct(0, nullptr);
            return fill(direct, "FULL.TXT", host, 8 * step / 512);
        }();
        EXPECT_EQ(gathered, one_by_one) << "limit " << limit;
        EXPECT_EQ(gathered.short_write, limit / 512) << "limit " << limit;
        EXPECT_EQ(gathered.short_count, limit % 512) << "limit " << limit;
        EXPECT_EQ(gathered.file_size, limit) << "limit " << limit;
    }
}

TEST(HostWriteBehind, AFullFileSystemMeetsTheSameWriteWithTheSameCount) {
    HostFace face;
    const std::string folder = face.current_dos_directory();
    const char* sizes[] = {"1m", "2500k", "3084k"};
    for (const char* size : sizes) face.make_directory(std::string("fs") + size);
    const std::string base = face.host_path("").string();
    const auto outcome = run_in_child([&](ChildChecks& check) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
        for (const char* size : sizes) {
            const std::string mount_point = base + "/fs" + size;
            if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) ::_exit(77);
            std::string name = std::string(size);
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const std::string dos_path = std::string(folder).append("\\FS").append(name).append("\\BIG.TXT");
            // A platform of its own for each filling: the lock that a run keeps on a file it wrote
            // would keep the removed file's space taken until the platform goes.
            const auto filled = [&] {
                platform::HostDos dos(0, nullptr);
                return fill(dos, dos_path, mount_point + "/BIG.TXT", 16 * step / 512);
            };
            const Filling gathered = filled();
            const Filling one_by_one = [&] {
                const OneByOneWrites no_reservation;
                return filled();
            }();
            std::ostringstream text;
            text << "tmpfs of " << size << ": gathered " << gathered << "; one by one " << one_by_one;
            check.check(gathered == one_by_one, text.str());
            check.check(gathered.short_write > 0 && gathered.later_write_empty && gathered.closed, text.str());
            check.check(gathered.file_size == gathered.short_write * 512 + gathered.short_count, text.str());
        }
    });
    if (outcome.exit_status == 77) GTEST_SKIP() << "cannot mount a small file system here";
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
}

// Gathered bytes are in the file for every call that could look at it: a second handle's read,
// the size at the end of the file, a search, a rename, and the end of the process.
TEST(HostWriteBehind, GatheredWritesAreSeenByEveryCallThatLooks) {
    HostFace face;
    platform::Dos& dos = face.dos();
    const std::string text = patterned(3 * 512 + 100);
    auto writer = dos.create("GATHER.TXT", 0);
    ASSERT_TRUE(writer);
    ASSERT_EQ(dos.write(*writer, as_bytes(text)), text.size());

    auto reader = dos.open("GATHER.TXT", platform::access::read);
    ASSERT_TRUE(reader);
    std::uint8_t buffer[4096];
    auto got = dos.read(*reader, std::span(buffer, sizeof buffer));
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buffer, buffer + *got), text);
    EXPECT_TRUE(dos.close(*reader));

    ASSERT_EQ(dos.write(*writer, as_bytes("more")), 4u);
    EXPECT_EQ(dos.move_pointer(*writer, platform::Origin::end, 0), text.size() + 4);
    ASSERT_EQ(dos.write(*writer, as_bytes("last")), 4u);
    EXPECT_TRUE(dos.find_first("GATHER.TXT", 0));
    EXPECT_EQ(face.file_bytes("GATHER.TXT"), text + "morelast");
    EXPECT_TRUE(dos.close(*writer));
    EXPECT_EQ(face.file_bytes("GATHER.TXT"), text + "morelast");

    // A run that ends without closing its file leaves every byte written in it.
    const std::string dos_path = face.current_dos_directory() + "\\ENDS.TXT";
    const auto outcome = run_in_child([&](ChildChecks&) {
        platform::HostDos child(0, nullptr);
        auto handle = child.create(dos_path, 0);
        if (!handle || child.write(*handle, as_bytes(text)) != text.size()) ::_exit(3);
        child.end_program(0);
    });
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(face.file_bytes("ENDS.TXT"), text);
}

}  // namespace
}  // namespace korvelin::testing
