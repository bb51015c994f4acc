// The steps of the hand-over on their own, called as the rename calls them, with another
// program's act put between the rename's look and the step: each look that the hand-over makes
// again is the one that tells of that act.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "interference.h"
#include "platform/host/files/hand_over.h"
#include "platform/host/files/name_replacement.h"
#include "platform/host/files/new_entry.h"
#include "support/scratch_folder.h"

namespace korvelin::testing {
namespace {

namespace fs = std::filesystem;
namespace host = platform::host;

const std::string old_text = "Old text, as the run read it.\r\n";
const std::string conversion = "The conversion of the old text.\r\n";

void put(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::optional<std::string> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Another program's acts that leave a file's length, or length and modification time, as they
// were, or put another file under its name.
struct Act {
    const char* what;
    std::function<void(const fs::path&)> act;
};

std::vector<Act> acts() {
    return {
        {"appended to", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "x"; }},
        {"rewritten in place, its time put back",
         [](const fs::path& p) {
             struct stat before {};
             ::stat(p.c_str(), &before);
             const std::string same(static_cast<std::size_t>(before.st_size), 'z');
             {
                 std::fstream file(p, std::ios::binary | std::ios::in | std::ios::out);
                 file << same;
             }
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, p.c_str(), times, 0);
         }},
        {"replaced by a rename",
         [](const fs::path& p) {
             put(p.string() + ".new", "another program's file");
             fs::rename(p.string() + ".new", p);
         }},
    };
}

// A folder with the input (read, then deleted by the run) and TMP (the run's last write), opened
// as the run opens a folder.
class Folder {
public:
    Folder() : fd_(::open(scratch_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        put(path("in.txt"), old_text);
        put(path("TMP"), conversion);
    }
    ~Folder() { ::close(fd_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] fs::path path(std::string_view name) const { return scratch_.path() / name; }
    [[nodiscard]] host::FileStatus status(const char* name) const {
        return host::status_at(fd_, name, host::Follow::no_links).value();
    }
    [[nodiscard]] std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(scratch_.path())) found.insert(entry.path().filename().string());
        return found;
    }

private:
    ScratchFolder scratch_;
    int fd_;
};

// The folder's file system without the exchange, as one that answers it EINVAL: the hand-over
// takes the two renames without replacing. None when the exchange is to be made.
std::unique_ptr<Interference> without_exchange_unless(bool exchange, const Folder& folder) {
    if (exchange) return nullptr;
    auto refusing = std::make_unique<Interference>(folder.path("."));
    refusing->refuse(platform::host::HostCall::exchange, EINVAL);
    return refusing;
}

// The rename's look finds TMP as the run's last write left it; another program's act after that
// look, while the run clears the folder's leftovers, shows in the hand-over's own look at the file
// it opens, and TMP never takes the name. No lease and no sum tell here: only that look can.
TEST(HandOverSteps, TmpChangedAfterTheRenamesLookNeverTakesTheName) {
    for (const bool exchange : {true, false}) {
        for (const Act& a : acts()) {
            SCOPED_TRACE(std::string(a.what) + (exchange ? ", one exchange" : ", two renames"));
            Folder folder;
            const auto no_exchange = without_exchange_unless(exchange, folder);
            const host::FileStatus seen = folder.status("TMP");
            const host::FileStatus read = folder.status("in.txt");
            a.act(folder.path("TMP"));
            const std::string theirs = bytes_of(folder.path("TMP")).value();

            const host::Incoming in{{folder.fd(), "TMP"}, seen, host::version_of(seen), {}, {seen.owner, seen.group, seen.mode}, -1};
            const host::Outgoing out{{folder.fd(), "in.txt"}, host::version_of(read), {}};
            auto handed = host::hand_over(in, out);
            ASSERT_FALSE(handed.has_value());
            EXPECT_TRUE(handed.error().is_rule());
            EXPECT_EQ(handed.error().reason, host::incoming_written);
            EXPECT_EQ(bytes_of(folder.path("in.txt")), old_text);
            EXPECT_EQ(bytes_of(folder.path("TMP")), theirs);
            EXPECT_EQ(folder.names(), (std::set<std::string>{"TMP", "in.txt"}));
        }
    }
}

// Without the act, the same call hands the name over: the refusals above are the act's doing.
TEST(HandOverSteps, AnUntouchedTmpTakesTheName) {
    for (const bool exchange : {true, false}) {
        Folder folder;
        const auto no_exchange = without_exchange_unless(exchange, folder);
        const host::FileStatus seen = folder.status("TMP");
        const host::FileStatus read = folder.status("in.txt");
        const host::Incoming in{{folder.fd(), "TMP"}, seen, host::version_of(seen), {}, {seen.owner, seen.group, seen.mode}, -1};
        const host::Outgoing out{{folder.fd(), "in.txt"}, host::version_of(read), {}};
        ASSERT_TRUE(host::hand_over(in, out).has_value());
        EXPECT_EQ(bytes_of(folder.path("in.txt")), conversion);
        EXPECT_EQ(folder.names(), std::set<std::string>{"in.txt"});
    }
}

// The replacing rename looks at the outgoing file once more before its first step: a change
// after the caller's look (while it read the file back for its sum) keeps both names as they
// were, even one that only the change time tells.
TEST(HandOverSteps, AReplacingRenameLooksAtTheOutgoingFileBeforeItsFirstStep) {
    for (const Act& a : acts()) {
        SCOPED_TRACE(a.what);
        Folder folder;
        const host::FileVersion read = host::version_of(folder.status("in.txt"));
        a.act(folder.path("in.txt"));
        const std::string theirs = bytes_of(folder.path("in.txt")).value();
        auto replaced = host::replace_name({folder.fd(), "TMP"}, {folder.fd(), "in.txt"}, read);
        ASSERT_TRUE(replaced.has_value());
        EXPECT_EQ(replaced->outcome, host::Replaced::changed);
        EXPECT_EQ(bytes_of(folder.path("in.txt")), theirs);
        EXPECT_EQ(bytes_of(folder.path("TMP")), conversion);
        EXPECT_EQ(folder.names(), (std::set<std::string>{"TMP", "in.txt"}));
    }
}

// A new name goes again unless kept, and only while it holds the file it was made for: what
// another program put under it meanwhile stays.
TEST(NewEntries, GoUnlessKeptAndTakeNoOtherFileWithThem) {
    struct Case {
        const char* what;
        bool kept;
        bool replaced;
        std::optional<std::string> left;
    };
    const Case cases[] = {
        {"not kept", false, false, std::nullopt},
        {"kept", true, false, "made"},
        {"not kept, another file under the name", false, true, "another program's file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        put(folder.path("new"), "made");
        {
            host::NewEntry made({folder.fd(), "new"}, folder.status("new").identity);
            if (c.replaced) acts()[2].act(folder.path("new"));
            if (c.kept) made.keep();
            host::NewEntry moved = std::move(made);
        }
        EXPECT_EQ(bytes_of(folder.path("new")), c.left);
    }
}

}  // namespace
}  // namespace korvelin::testing
