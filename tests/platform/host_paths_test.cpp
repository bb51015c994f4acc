// How MS-DOS paths reach host files: matching by case and by 8.3 form, ambiguous names, drives, "." and "..".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host/files/known_folders.h"
#include "platform/host/system/host_calls.h"

#include "host_face.h"
#include "host_test_support.h"
#include "interference.h"
#include "support/scratch_folder.h"

namespace korvelin::testing {
namespace {

using platform::DosError;
namespace access = platform::access;

class HostPaths : public ::testing::Test {
protected:
    HostPaths() = default;
    platform::Dos& dos() { return face.dos(); }
    std::string full(std::string_view name) { return face.current_dos_directory() + "\\" + std::string(name); }

    // The whole file through the platform, or the error of its open.
    std::expected<std::string, DosError> read_through(std::string_view path) {
        auto handle = dos().open(path, access::read);
        if (!handle) return std::unexpected(handle.error());
        std::string text;
        std::uint8_t buffer[512];
        for (;;) {
            auto got = dos().read(*handle, buffer);
            if (!got || *got == 0) break;
            text.append(buffer, buffer + *got);
        }
        EXPECT_TRUE(dos().close(*handle));
        return text;
    }

    std::set<std::string> search(const std::string& pattern) {
        platform::FindRecord record;
        dos().set_transfer_area(&record);
        std::set<std::string> names;
        if (!dos().find_first(pattern, 0)) return names;
        do names.insert(record.name.data());
        while (dos().find_next());
        return names;
    }

    HostFace face;
};

TEST_F(HostPaths, AComponentMatchesByBytesByCaseAndByItsShortForm) {
    face.make_directory("Documents/Letters");
    face.put_file("Documents/Letters/x.txt", "x");
    face.put_file("longfile.text", "long");
    face.put_file("Notes.Txt", "notes");
    face.put_file("plain.", "plain");
    face.put_file("bare", "bare");
    // Blanks inside a base, and at its end where they are padding.
    face.put_file("a b.txt", "inner blank");
    face.put_file("pad .txt", "padded");
    const std::pair<std::string, std::string> cases[] = {
        {"A B.TXT", "inner blank"},
        {"a b.TXT", "inner blank"},
        {"PAD.TXT", "padded"},
        {"pad .TXT", "padded"},
        {"LONGFILE.TEX", "long"},
        {"longfile.text", "long"},
        {"LONGFILE.TEXT", "long"},
        {"NOTES.TXT", "notes"},
        {"Notes.Txt", "notes"},
        {"PLAIN", "plain"},
        {"PLAIN.", "plain"},
        {"BARE.", "bare"},
        {"DOCUMENT.S\\LETTERS\\X.TXT", "x"},
        {"documents/letters/X.TXT", "x"},
        {full("DOCUMENT.S/Letters\\x.txt"), "x"},
        {"c:" + full("LONGFILE.TEX").substr(2), "long"},
        {"C:NOTES.TXT", "notes"},
    };
    for (const auto& [path, text] : cases) EXPECT_EQ(read_through(path), text) << path;
}

// The prefix that lookups compare first: a-z upper-cased, every other byte as it stands, the
// first byte lowest, zeros after a shorter name.
TEST(FoldedPrefix, UpperCasesOnlyAToZInEveryPlace) {
    for (int value = 1; value < 256; ++value) {
        const char c = static_cast<char>(value);
        const auto folded = static_cast<std::uint8_t>(platform::names::upper_case(c));
        for (std::size_t place = 0; place < 8; ++place) {
            std::string name = "0123456789";
            name[place] = c;
            std::uint64_t expected = 0;
            for (std::size_t at = 0; at < 8; ++at) {
                const auto byte = at == place ? folded : static_cast<std::uint8_t>(name[at]);
                expected |= std::uint64_t{byte} << (8 * at);
            }
            ASSERT_EQ(platform::host::folded_prefix_of(name), expected) << value << " at " << place;
        }
    }
    EXPECT_EQ(platform::host::folded_prefix_of("ab"), std::uint64_t{'A'} | std::uint64_t{'B'} << 8);
    EXPECT_EQ(platform::host::folded_prefix_of(""), 0u);
}

// The kernel's directory records as a folder's listing reads them: every name whole, whatever its
// length and bytes, with its folded prefix; "." and ".." left out, and only those.
TEST(DirectoryListing, ReadsEveryNameWholeWithItsFoldedPrefix) {
    ScratchFolder folder;
    std::set<std::string> made = {".a", "..a", "...", ". ", ".. ", "a.", "a", std::string(255, 'n')};
    const std::string bytes = "aZ0_-~. \xE9\x80\xFFq";
    for (std::size_t size = 1; size <= 70; ++size) {
        std::string name;
        for (std::size_t at = 0; at < size; ++at) name += bytes[(at * 7 + size) % bytes.size()];
        if (name == "." || name == "..") name += 'x';
        made.insert(name);
    }
    for (const std::string& name : made) std::ofstream(folder.path() / name) << name;

    auto opened = platform::host::open_folder(AT_FDCWD, folder.path().c_str(),
                                              std::make_shared<platform::host::FileSystemStamps>());
    ASSERT_TRUE(opened.has_value());
    auto names = (*opened)->names();
    ASSERT_TRUE(names.has_value());
    EXPECT_TRUE((*names)->any_dotted());
    std::set<std::string> listed;
    (*names)->for_each_name([](std::uint64_t) { return true; }, [&](const platform::host::NameListing::Name& name) {
        const std::string host_name = name.host_name();
        EXPECT_EQ(name.size(), host_name.size());
        EXPECT_EQ(name.folded_prefix(), platform::host::folded_prefix_of(host_name)) << host_name;
        EXPECT_EQ((*names)->at(name.position()).host_name(), host_name);
        EXPECT_TRUE(listed.insert(host_name).second) << host_name; });
    EXPECT_EQ(listed, made);
}

// The run's own names kept after the listed ones, over many blocks: each stays where it was kept,
// under its spelling, and one forgotten is passed over without moving the others.
TEST(NameListing, KeepsEachNameInItsPlaceUntilItIsForgotten) {
    platform::host::NameListing listing;
    std::vector<std::pair<platform::host::NameListing::Position, std::string>> kept;
    for (int i = 0; i < 3000; ++i) {
        std::string name = (i % 3 == 0 ? "Name" : "LONGER.name.") + std::to_string(i);
        if (i % 500 == 0) name += std::string(200, i % 2 == 0 ? 'x' : 'Y');
        kept.emplace_back(listing.keep(name), name);
    }
    for (std::size_t i = 0; i < kept.size(); i += 7) listing.forget(kept[i].first);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i % 7 == 0) continue;
        expected.push_back(kept[i].second);
        EXPECT_EQ(listing.at(kept[i].first).host_name(), kept[i].second);
    }
    std::vector<std::string> walked;
    const auto every = [](std::uint64_t) { return true; };
    listing.for_each_name(every, [&](const platform::host::NameListing::Name& name) {
        walked.push_back(name.host_name());
        EXPECT_EQ(name.folded_prefix(), platform::host::folded_prefix_of(walked.back()));
    });
    EXPECT_EQ(walked, expected);
    // The test sees the prefix of each name that is still there, and only those are given.
    std::size_t tested = 0;
    std::size_t given = 0;
    listing.for_each_name([&](std::uint64_t prefix) { return ++tested, (prefix & 0xFF) == 'N'; },
                          [&](const platform::host::NameListing::Name&) { ++given; });
    EXPECT_EQ(tested, expected.size());
    EXPECT_EQ(given, static_cast<std::size_t>(std::count_if(expected.begin(), expected.end(),
                                                            [](const std::string& name) { return name.starts_with("Name"); })));
    // Whether a hidden name is among them, as long as one is kept.
    EXPECT_FALSE(listing.any_dotted());
    const auto hidden = listing.keep(".korvelin-1-0");
    const auto other = listing.keep(".profile");
    EXPECT_TRUE(listing.any_dotted());
    listing.forget(hidden);
    listing.forget(hidden);
    EXPECT_TRUE(listing.any_dotted());
    listing.forget(other);
    EXPECT_FALSE(listing.any_dotted());
    listing.clear();
    listing.for_each_name(every, [&](const platform::host::NameListing::Name&) { ADD_FAILURE() << "a name after clear()"; });
}

// What a name was found to match is kept while the listing holds: the run's own new names and
// deletions reach every name looked up before them, under any spelling.
TEST_F(HostPaths, TheRunsOwnChangesReachEveryNameLookedUpBefore) {
    for (const char* spelling : {"later.txt", "LATER.TXT", "Later.Txt"}) {
        EXPECT_EQ(dos().open(spelling, access::read).error(), DosError::file_not_found) << spelling;
    }
    auto made = dos().create("TMP", 0);
    ASSERT_TRUE(made);
    ASSERT_TRUE(dos().close(*made));
    ASSERT_TRUE(dos().rename("TMP", "later.txt"));
    for (const char* spelling : {"later.txt", "LATER.TXT", "Later.Txt"}) {
        auto opened = dos().open(spelling, access::read);
        ASSERT_TRUE(opened) << spelling;
        ASSERT_TRUE(dos().close(*opened));
    }
    EXPECT_EQ(dos().open("TMP", access::read).error(), DosError::file_not_found);
    ASSERT_TRUE(dos().delete_file("LATER.TXT"));
    for (const char* spelling : {"later.txt", "LATER.TXT", "Later.Txt"}) {
        EXPECT_EQ(dos().open(spelling, access::read).error(), DosError::file_not_found) << spelling;
    }
}

TEST_F(HostPaths, TheCurrentDirectoryIsTheHostWorkingDirectoryInUpperCase) {
    face.make_directory("Mixed.Case/d\xC3\xA9j\xC3\xA0");
    std::filesystem::current_path(face.folder() / "Mixed.Case/d\xC3\xA9j\xC3\xA0");
    const std::string expected = face.current_dos_directory().substr(3) + "\\MIXED.CASE\\D\xC3\xA9J\xC3\xA0";
    EXPECT_EQ(dos().current_directory(0), expected);
    std::filesystem::current_path("/");
    EXPECT_EQ(dos().current_directory(3), "");
    EXPECT_EQ(dos().current_directory(1).error(), DosError::invalid_drive);
    EXPECT_EQ(dos().current_directory(4).error(), DosError::invalid_drive);
    std::filesystem::current_path(face.folder());
}

TEST_F(HostPaths, DotAndDotDotComponentsAreTheDirectoryAndItsParent) {
    face.make_directory("SUB/DEEP");
    face.put_file("NOTES.TXT", "notes");
    EXPECT_EQ(read_through(".\\NOTES.TXT"), "notes");
    EXPECT_EQ(read_through("SUB\\..\\NOTES.TXT"), "notes");
    EXPECT_EQ(read_through("SUB\\DEEP\\..\\..\\NOTES.TXT"), "notes");
    EXPECT_EQ(read_through("SUB\\.\\..\\.\\NOTES.TXT"), "notes");
    // A path that ends in the directory names no file to open, create or delete.
    for (const std::string& path : {std::string("SUB\\."), std::string("SUB\\.."), std::string("SUB\\"),
                                    face.current_dos_directory() + "\\", std::string("C:\\")}) {
        EXPECT_EQ(dos().open(path, access::read).error(), DosError::access_denied) << path;
        EXPECT_EQ(dos().create(path, 0).error(), DosError::access_denied) << path;
        EXPECT_EQ(dos().delete_file(path).error(), DosError::access_denied) << path;
    }
    EXPECT_TRUE(face.exists("SUB/DEEP"));
}

TEST_F(HostPaths, AnotherDriveHasNoPaths) {
    face.put_file("NOTES.TXT", "notes");
    for (const char* path : {"Q:\\NOTES.TXT", "q:NOTES.TXT", "A:\\X"}) {
        EXPECT_EQ(dos().open(path, access::read).error(), DosError::path_not_found) << path;
        EXPECT_EQ(dos().create(path, 0).error(), DosError::path_not_found) << path;
        EXPECT_EQ(dos().delete_file(path).error(), DosError::path_not_found) << path;
        EXPECT_EQ(dos().find_first(path, 0).error(), DosError::path_not_found) << path;
        const std::string same_drive = std::string(path).substr(0, 2) + "OTHER.TXT";
        EXPECT_EQ(dos().rename(path, same_drive).error(), DosError::path_not_found) << path;
    }
}

TEST_F(HostPaths, AnEarlierComponentThatIsMissingOrNoDirectoryIsPathNotFound) {
    face.put_file("FILE.TXT", "x");
    face.make_directory("D1");
    std::filesystem::create_symlink("nowhere", face.host_path("DANGLING"));
    for (const char* path : {"NODIR\\X.TXT", "FILE.TXT\\X.TXT", "DANGLING\\X.TXT", "D?\\X.TXT", "D*\\X.TXT",
                             "D1\\\\X.TXT", "D1\\NODIR\\X.TXT"}) {
        EXPECT_EQ(dos().open(path, access::read).error(), DosError::path_not_found) << path;
        EXPECT_EQ(dos().create(path, 0).error(), DosError::path_not_found) << path;
        EXPECT_EQ(dos().delete_file(path).error(), DosError::path_not_found) << path;
        EXPECT_EQ(dos().find_first(path, 0).error(), DosError::path_not_found) << path;
    }
}

TEST_F(HostPaths, AmbiguousLastComponentsAreRefusedByEveryFunction) {
    face.put_file("x.txt", "lower");
    face.put_file("X.TXT", "upper");
    face.put_file("longfile.text", "text");
    face.put_file("longfile.texas", "texas");
    face.put_file("TMP", "tmp");
    for (const char* name : {"X.TXT", "x.txt", "LONGFILE.TEX"}) {
        EXPECT_EQ(dos().open(name, access::read).error(), DosError::access_denied) << name;
        EXPECT_EQ(dos().open(name, access::write).error(), DosError::access_denied) << name;
        EXPECT_EQ(dos().create(name, 0).error(), DosError::access_denied) << name;
        EXPECT_EQ(dos().delete_file(name).error(), DosError::access_denied) << name;
        EXPECT_EQ(dos().rename(name, "OTHER.TXT").error(), DosError::access_denied) << name;
        EXPECT_EQ(dos().rename("TMP", name).error(), DosError::access_denied) << name;
    }
    // The full names still tell the long ones apart.
    EXPECT_EQ(read_through("LONGFILE.TEXT"), "text");
    EXPECT_EQ(read_through("longfile.texas"), "texas");
    EXPECT_EQ(face.file_bytes("x.txt"), "lower");
    EXPECT_EQ(face.file_bytes("X.TXT"), "upper");
    EXPECT_EQ(face.file_bytes("TMP"), "tmp");
    EXPECT_FALSE(face.exists("OTHER.TXT"));
}

TEST_F(HostPaths, AmbiguousEarlierComponentsArePathNotFound) {
    face.make_directory("docs");
    face.make_directory("DOCS");
    face.put_file("docs/A.TXT", "a");
    face.put_file("TMP", "tmp");
    for (const char* path : {"DOCS\\A.TXT", "docs\\A.TXT"}) {
        EXPECT_EQ(dos().open(path, access::read).error(), DosError::path_not_found) << path;
        EXPECT_EQ(dos().create(path, 0).error(), DosError::path_not_found) << path;
        EXPECT_EQ(dos().delete_file(path).error(), DosError::path_not_found) << path;
        EXPECT_EQ(dos().find_first("DOCS\\*.*", 0).error(), DosError::path_not_found) << path;
        EXPECT_EQ(dos().rename("TMP", path).error(), DosError::path_not_found) << path;
        EXPECT_EQ(dos().rename(path, "B.TXT").error(), DosError::path_not_found) << path;
    }
    EXPECT_EQ(face.file_bytes("docs/A.TXT"), "a");
}

// The kept listings both ways: trusting the fresh stamps that this machine's file systems may
// give every change, and by the clock-step rule alone, as on a file system without them.
// A file system that does not tell its kind (fstatfs answered ENOSYS) is taken to share stamps
// between changes: a kept listing is used again only by the clock-step rule.
struct KindUntold {
    explicit KindUntold(bool told) {
        if (told) return;
        refusing.emplace(std::filesystem::temp_directory_path());
        refusing->refuse(platform::host::HostCall::file_system_kind, ENOSYS);
    }
    std::optional<Interference> refusing;
};

class HostListings : private KindUntold, public HostPaths, public ::testing::WithParamInterface<bool> {
protected:
    HostListings() : KindUntold(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Stamps, HostListings, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FreshStampsTrusted" : "ClockStepRuleOnly";
                         });

// The working folder is kept for the run under the path that first reached it, but only a path
// that reached it: a working folder whose spelling another folder matches too stays unreachable.
TEST_F(HostPaths, AWorkingFolderWithAnAmbiguousSpellingIsRefusedAtEveryCall) {
    face.make_directory("docs");
    face.make_directory("DOCS");
    face.put_file("docs/A.TXT", "a");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(face.host_path("docs"));
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(dos().open(full("DOCS\\A.TXT"), access::read).error(), DosError::path_not_found) << call;
        EXPECT_EQ(dos().create(full("DOCS\\B.TXT"), 0).error(), DosError::path_not_found) << call;
    }
    std::filesystem::current_path(before);
    EXPECT_FALSE(face.exists("docs/B.TXT"));
}

// The platform keeps what it listed of a folder for later lookups: once the folder has stood
// still for longer than a step of the timestamp clock, which the test waits for, the listing is
// trusted, and a change made behind the platform's back afterwards is still seen.
TEST_P(HostListings, AFolderChangedBehindThePlatformsBackIsListedAgain) {
    face.make_directory("kept");
    face.put_file("kept/x.txt", "x");
    face.make_directory("kept/sub");
    face.put_file("kept/sub/y.txt", "y");
    struct stat folder {};
    ASSERT_EQ(::stat(face.host_path("kept").c_str(), &folder), 0);
    const timespec step = platform::host::timestamp_granularity();
    const auto settled = [&] {
        const timespec now = platform::host::time_now();
        const long long change = folder.st_ctim.tv_sec * 1'000'000'000LL + folder.st_ctim.tv_nsec;
        const long long wait = step.tv_sec * 1'000'000'000LL + step.tv_nsec;
        return now.tv_sec * 1'000'000'000LL + now.tv_nsec > change + 2 * wait;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!settled() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(settled());

    EXPECT_EQ(read_through(full("KEPT\\X.TXT")), "x");
    EXPECT_EQ(read_through(full("KEPT\\SUB\\Y.TXT")), "y");
    // A second spelling of the same name, and a folder that takes the place of a file.
    face.put_file("kept/X.TXT", "X");
    EXPECT_EQ(read_through(full("KEPT\\X.TXT")), std::unexpected(DosError::access_denied));
    std::filesystem::remove(face.host_path("kept/X.TXT"));
    EXPECT_EQ(read_through(full("KEPT\\X.TXT")), "x");
    std::filesystem::rename(face.host_path("kept/sub"), face.host_path("kept/other"));
    EXPECT_EQ(read_through(full("KEPT\\SUB\\Y.TXT")), std::unexpected(DosError::path_not_found));
    EXPECT_EQ(read_through(full("KEPT\\OTHER\\Y.TXT")), "y");
}

// Changes made behind the platform's back at once after a lookup, within one step of the
// timestamp clock, where the folder's times may not have moved: each is seen at the next lookup,
// and so is the platform's own create, rename and delete in the same folder.
TEST_P(HostListings, ChangesWithinOneClockStepAreSeenAtTheNextLookup) {
    face.make_directory("busy");
    face.put_file("busy/x.txt", "x");
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(read_through(full("BUSY\\X.TXT")), "x") << round;
        face.put_file("busy/X.TXT", "X");
        EXPECT_EQ(read_through(full("BUSY\\X.TXT")), std::unexpected(DosError::access_denied)) << round;
        std::filesystem::rename(face.host_path("busy/X.TXT"), face.host_path("busy/moved.txt"));
        EXPECT_EQ(read_through(full("BUSY\\X.TXT")), "x") << round;
        EXPECT_EQ(read_through(full("BUSY\\MOVED.TXT")), "X") << round;
        std::filesystem::remove(face.host_path("busy/moved.txt"));
        EXPECT_EQ(read_through(full("BUSY\\MOVED.TXT")), std::unexpected(DosError::file_not_found)) << round;

        auto created = dos().create(full("BUSY\\NEW.TXT"), 0);
        ASSERT_TRUE(created.has_value()) << round;
        ASSERT_TRUE(dos().close(*created).has_value());
        ASSERT_TRUE(dos().rename(full("BUSY\\NEW.TXT"), full("BUSY\\OLD.TXT")).has_value()) << round;
        EXPECT_EQ(read_through(full("BUSY\\NEW.TXT")), std::unexpected(DosError::file_not_found)) << round;
        EXPECT_EQ(read_through(full("BUSY\\OLD.TXT")), "") << round;
        std::filesystem::rename(face.host_path("busy/OLD.TXT"), face.host_path("busy/Other.txt"));
        EXPECT_EQ(dos().delete_file(full("BUSY\\OLD.TXT")).error(), DosError::file_not_found) << round;
        ASSERT_TRUE(dos().delete_file(full("BUSY\\OTHER.TXT")).has_value()) << round;
        EXPECT_EQ(read_through(full("BUSY\\OTHER.TXT")), std::unexpected(DosError::file_not_found)) << round;
    }
    face.end_run();
    EXPECT_FALSE(std::filesystem::exists(face.host_path("busy/Other.txt")));
}

// The run's own changes are written into the kept listing; a name that another program adds at
// once after one of them must still be seen.
TEST_P(HostListings, ANamePlantedRightAfterTheRunsOwnChangeIsSeen) {
    face.make_directory("own");
    for (int round = 0; round < 20; ++round) {
        auto created = dos().create(full("OWN\\A.TXT"), 0);
        ASSERT_TRUE(created.has_value()) << round;
        ASSERT_TRUE(dos().close(*created).has_value());
        face.put_file("own/a.TXT", "planted");
        EXPECT_EQ(read_through(full("OWN\\A.TXT")), std::unexpected(DosError::access_denied)) << round;
        std::filesystem::remove(face.host_path("own/a.TXT"));
        EXPECT_EQ(read_through(full("OWN\\A.TXT")), "") << round;
        ASSERT_TRUE(dos().delete_file(full("OWN\\A.TXT")).has_value()) << round;
        face.put_file("own/B.TXT", "b");
        EXPECT_EQ(read_through(full("OWN\\A.TXT")), std::unexpected(DosError::file_not_found)) << round;
        EXPECT_EQ(read_through(full("OWN\\B.TXT")), "b") << round;
        std::filesystem::remove(face.host_path("own/B.TXT"));
    }
}

TEST_F(HostPaths, SearchReportsShortFormsOfAddressableFilesOnly) {
    for (const char* name : {"Notes.Txt", "longfile.text", "plain.", ".profile", "a.b.c", "longfilename.txt",
                             "nul.txt", "con", "lpt1.dat", "star*.txt"}) {
        face.put_file(name, "x");
    }
    face.make_directory("Documents");
    std::filesystem::create_symlink("Notes.Txt", face.host_path("link.txt"));
    std::filesystem::create_symlink("nowhere", face.host_path("dangling.txt"));
    EXPECT_EQ(search("*.*"), (std::set<std::string>{"NOTES.TXT", "LONGFILE.TEX", "PLAIN", "LINK.TXT"}));
    EXPECT_EQ(search("*.TEX"), (std::set<std::string>{"LONGFILE.TEX"}));
    // A pattern without wildcards finds the one file whose form it is, in any case.
    for (const std::string& reported : search("*.*")) {
        EXPECT_EQ(search(reported), std::set<std::string>{reported}) << reported;
        std::string lower = reported;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(search(lower), std::set<std::string>{reported}) << lower;
    }
    EXPECT_EQ(search("LONGFILE.TXT"), std::set<std::string>{});
}

TEST_F(HostPaths, AListableDirectoryIsNotNeededToReachAFileByItsOwnSpelling) {
    face.make_directory("hidden");
    face.put_file("hidden/notes.txt", "notes");
    face.put_file("hidden/Mixed.Txt", "mixed");
    ::chmod(face.host_path("hidden").c_str(), 0311);
    ::chmod(face.folder().c_str(), 0755);
    const std::string folder = face.current_dos_directory();
    // Root may list every directory; the lookup without listing shows only for another user.
    const auto outcome = run_in_child([&](ChildChecks& check) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            check.check(false, "cannot become an unprivileged user");
            return;
        }
        platform::HostDos dos(0, nullptr);
        auto opened = dos.open(folder + "\\HIDDEN\\NOTES.TXT", access::read);
        check.check(opened.has_value(), "the lower-case spelling is found without a listing");
        auto exact = dos.open(folder + "\\HIDDEN\\Mixed.Txt", access::read);
        check.check(exact.has_value(), "the exact spelling is found without a listing");
        auto mixed = dos.open(folder + "\\HIDDEN\\MIXED.TXT", access::read);
        check.check(!mixed && mixed.error() == DosError::file_not_found, "other spellings need a listing");
    });
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
}

}  // namespace
}  // namespace korvelin::testing
