// The races that the end of a conversion guards against, each made at one exact moment: another
// program's act put between two of the host face's calls, on the real files, and the answers of
// file systems that lack a step given in place of the call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host_face.h"
#include "host_test_support.h"
#include "interference.h"

namespace korvelin::testing {
namespace {

using platform::DosError;
namespace access = platform::access;
namespace fs = std::filesystem;

const std::string old_text = "Old text, as the run read it.\r\n";
const std::string conversion = "The conversion of the old text.\r\n";
const std::string their_save = "Another program's save.\n";
constexpr std::string_view incoming_written = "written by another program after this run's last write";
constexpr std::string_view outgoing_changed = "the file whose name it was to take was changed by another program";

class Races : public ::testing::Test {
protected:
    platform::Dos& dos() { return face_.dos(); }
    fs::path path(std::string_view name) const { return face_.host_path(name); }
    std::optional<std::string> bytes(std::string_view name) const { return face_.file_bytes(name); }

    // The names in the folder, hidden ones included.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(face_.folder())) found.insert(entry.path().filename().string());
        return found;
    }

    // The input read whole and closed, then deleted; with `tmp`, TMP made and written before the
    // delete, as the converter does.
    void read_and_delete(bool tmp) {
        face_.put_file("notes.txt", old_text);
        ::chmod(path("notes.txt").c_str(), input_mode_);
        auto input = dos().open("NOTES.TXT", access::read);
        ASSERT_TRUE(input.has_value());
        std::vector<std::uint8_t> buffer(512);
        while (true) {
            auto got = dos().read(*input, buffer);
            ASSERT_TRUE(got.has_value());
            if (*got == 0) break;
        }
        if (tmp) {
            auto made = dos().create("TMP", 0);
            ASSERT_TRUE(made.has_value());
            ASSERT_TRUE(dos().write(*made, as_bytes(conversion)));
            ASSERT_TRUE(dos().close(*made));
        }
        ASSERT_TRUE(dos().close(*input));
        ASSERT_TRUE(dos().delete_file("NOTES.TXT"));
    }
    void convert_up_to_the_rename() { read_and_delete(true); }

    // The rename is refused for that reason, and every act came to its moment.
    void rename_refused(std::string_view reason) {
        EXPECT_EQ(dos().rename("TMP", "NOTES.TXT").error(), DosError::access_denied);
        EXPECT_EQ(dos().take_refusal_reason(), reason);
        EXPECT_TRUE(others_.all_done());
    }

    // Where the file system grants no lease, only the files' status and sums tell.
    void without_leases() { others_.refuse(HostCall::lease, EAGAIN); }

    mode_t input_mode_ = 0644;
    HostFace face_;
    Interference others_{face_.folder()};
};

// TMP written after the rename looked at it by its name: the descriptor that the run holds shows
// the write, and the input stays.
TEST_F(Races, TmpWrittenAfterTheRenameLookedAtItKeepsTheInput) {
    // A private input: TMP, made private, needs no mode of its own.
    input_mode_ = 0600;
    without_leases();
    convert_up_to_the_rename();
    others_.after({HostCall::status_at, "TMP"}, [&] { other_program::append(path("TMP"), "theirs"); });
    rename_refused(incoming_written);
    EXPECT_EQ(bytes("notes.txt"), old_text);
    EXPECT_EQ(bytes("TMP"), conversion + "theirs");
    face_.end_run();
    EXPECT_EQ(bytes("notes.txt"), old_text);
}

// TMP rewritten in place (its time put back) while its new mode is made durable: the change time
// that the sync leaves shows it.
TEST_F(Races, TmpWrittenWhileItsModeIsMadeDurableKeepsTheInput) {
    input_mode_ = 0640;
    without_leases();
    convert_up_to_the_rename();
    const std::string theirs(conversion.size(), 'z');
    others_.before({HostCall::sync, "TMP"}, [&] { other_program::rewrite_in_place(path("TMP"), theirs); });
    rename_refused(incoming_written);
    EXPECT_EQ(bytes("notes.txt"), old_text);
    EXPECT_EQ(bytes("TMP"), theirs);
}

// Another program that opened TMP (to read it, to write it later) right before it leaves its name
// breaks its lease: what it writes would land under the input's name.
TEST_F(Races, TmpOpenedByAnotherProgramBeforeItIsHiddenKeepsTheInput) {
    convert_up_to_the_rename();
    int theirs = -1;
    others_.before({HostCall::rename_no_replace, "TMP"}, [&] { theirs = ::open(path("TMP").c_str(), O_RDONLY | O_CLOEXEC); });
    rename_refused(incoming_written);
    ASSERT_GE(theirs, 0);
    ::close(theirs);
    EXPECT_EQ(bytes("notes.txt"), old_text);
    EXPECT_EQ(bytes("TMP"), conversion);
    EXPECT_EQ(names(), (std::set<std::string>{"TMP", "notes.txt"}));
}

// Between two file systems the copy of TMP takes the input's name, and TMP's own name goes last.
// Another program that opened TMP to write while its lease stood, and writes only after the run's
// last look at TMP, keeps what it writes: the broken lease keeps TMP, where no look could.
TEST_F(Races, TmpOpenedWhileItIsCopiedAcrossFileSystemsKeepsItsName) {
    convert_up_to_the_rename();
    // The step that moves TMP itself fails as between two file systems; the copy's does not.
    others_.refuse(HostCall::rename_no_replace, EINVAL, "TMP");
    others_.refuse(HostCall::exchange, EXDEV, "TMP");
    const std::string theirs = "Another program's late write.\n";
    int writer = -1;
    others_.before({HostCall::exchange, hidden}, [&] {
        writer = ::open(path("TMP").c_str(), O_WRONLY | O_CLOEXEC);
        others_.after({HostCall::status_at, "TMP"}, [&] {
            ASSERT_EQ(::pwrite(writer, theirs.data(), theirs.size(), 0), static_cast<ssize_t>(theirs.size()));
        });
    });
    ASSERT_TRUE(dos().rename("TMP", "NOTES.TXT"));
    EXPECT_TRUE(others_.all_done());
    ASSERT_GE(writer, 0);
    ::close(writer);
    EXPECT_EQ(bytes("notes.txt"), conversion);
    ASSERT_TRUE(bytes("TMP").has_value());
    EXPECT_TRUE(bytes("TMP")->starts_with(theirs));
}

// A save over the input after TMP was hidden, before the last look at the input: no name moves.
TEST_F(Races, ASaveBeforeTheLastLookIsSeenBeforeAnyNameMoves) {
    convert_up_to_the_rename();
    others_.after({HostCall::rename_no_replace, "TMP"}, [&] { other_program::save_by_rename(path("notes.txt"), their_save); });
    rename_refused(outgoing_changed);
    EXPECT_EQ(others_.count(HostCall::exchange), 0);
    EXPECT_EQ(bytes("notes.txt"), their_save);
    EXPECT_EQ(bytes("TMP"), conversion);
    face_.end_run();
    EXPECT_EQ(names(), (std::set<std::string>{"TMP", "notes.txt"}));
}

struct LateChange {
    const char* what;
    std::function<void(const fs::path&)> act;
    std::string leaves;  // under the input's name afterwards
};

// A change to the input in the instant between the last look and the exchange is found on the
// file that the exchange displaced: the exchange is undone, and the change stays under the name.
TEST_F(Races, AChangeBetweenTheLastLookAndTheExchangeUndoesTheExchange) {
    const std::vector<LateChange> cases = {
        {"saved by a rename", [](const fs::path& p) { other_program::save_by_rename(p, their_save); }, their_save},
        {"appended to", [](const fs::path& p) { other_program::append(p, "more\r\n"); }, old_text + "more\r\n"},
    };
    for (const LateChange& c : cases) {
        SCOPED_TRACE(c.what);
        convert_up_to_the_rename();
        const int exchanges = others_.count(HostCall::exchange);
        others_.before({HostCall::exchange, "notes.txt"}, [&] { c.act(path("notes.txt")); });
        rename_refused(outgoing_changed);
        // The exchange, and the one that undid it.
        EXPECT_EQ(others_.count(HostCall::exchange) - exchanges, 2);
        EXPECT_EQ(bytes("notes.txt"), c.leaves);
        EXPECT_EQ(bytes("TMP"), conversion);
        face_.end_run();
        EXPECT_EQ(names(), (std::set<std::string>{"TMP", "notes.txt"}));
        fs::remove(path("TMP"));
        fs::remove(path("notes.txt"));
    }
}

// The input opened for writing by another program in that instant, nothing written yet: only the
// broken lease tells. What that program writes afterwards reaches the input's name.
TEST_F(Races, TheInputOpenedForWritingBeforeTheExchangeUndoesIt) {
    convert_up_to_the_rename();
    int theirs = -1;
    others_.before({HostCall::exchange, "notes.txt"}, [&] { theirs = ::open(path("notes.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); });
    rename_refused(outgoing_changed);
    ASSERT_GE(theirs, 0);
    ASSERT_EQ(::write(theirs, "later\r\n", 7), 7);
    ::close(theirs);
    EXPECT_EQ(bytes("notes.txt"), old_text + "later\r\n");
    EXPECT_EQ(bytes("TMP"), conversion);
}

// The input changed before the exchange and saved over after it: the exchange is not undone,
// since the name no longer holds the conversion; the later save stays under it.
TEST_F(Races, ASaveAfterTheExchangeStaysWhenTheExchangeCannotBeUndone) {
    convert_up_to_the_rename();
    others_.before({HostCall::exchange, "notes.txt"}, [&] { other_program::append(path("notes.txt"), "more\r\n"); });
    others_.after({HostCall::exchange, "notes.txt"}, [&] { other_program::save_by_rename(path("notes.txt"), their_save); });
    rename_refused(outgoing_changed);
    EXPECT_EQ(bytes("notes.txt"), their_save);
    // The changed input, displaced, is kept: it takes TMP's name, which is free again.
    EXPECT_EQ(bytes("TMP"), old_text + "more\r\n");
}

// Whatever another program puts under the name after the exchange is its own, and stays.
TEST_F(Races, ASaveAfterTheExchangeStays) {
    convert_up_to_the_rename();
    others_.after({HostCall::exchange, "notes.txt"}, [&] { other_program::save_by_rename(path("notes.txt"), their_save); });
    ASSERT_TRUE(dos().rename("TMP", "NOTES.TXT"));
    EXPECT_TRUE(others_.all_done());
    EXPECT_EQ(bytes("notes.txt"), their_save);
    EXPECT_EQ(names(), std::set<std::string>{"notes.txt"});
}

// The displaced input written (by a descriptor another program held from before, on a file system
// without leases) while the folder is made durable: it is not removed, but put under TMP's name.
TEST_F(Races, TheDisplacedInputWrittenBeforeItsRemovalIsKept) {
    without_leases();
    convert_up_to_the_rename();
    others_.after({HostCall::exchange, "notes.txt"}, [&](const platform::host::CallSite& exchange) {
        const fs::path displaced = path(exchange.name);
        others_.before({HostCall::sync, "."}, [displaced] { other_program::append(displaced, "more\r\n"); });
    });
    rename_refused(outgoing_changed);
    EXPECT_EQ(bytes("notes.txt"), conversion);
    EXPECT_EQ(bytes("TMP"), old_text + "more\r\n");
}

// Where names cannot be exchanged, the input moved aside is checked under its hidden name before
// TMP takes its name, and put back when another program changed it.
TEST_F(Races, WithoutTheExchangeTheInputChangedAsideIsPutBack) {
    others_.refuse(HostCall::exchange, EINVAL);
    convert_up_to_the_rename();
    others_.after({HostCall::rename_no_replace, "notes.txt"}, [&](const platform::host::CallSite& aside) {
        other_program::append(path(aside.to_name), "more\r\n");
    });
    rename_refused(outgoing_changed);
    EXPECT_EQ(bytes("notes.txt"), old_text + "more\r\n");
    EXPECT_EQ(bytes("TMP"), conversion);
    EXPECT_EQ(names(), (std::set<std::string>{"TMP", "notes.txt"}));
}

// A file that another program makes under the input's name while it stands aside keeps the name.
TEST_F(Races, WithoutTheExchangeAFileMadeUnderTheFreedNameStays) {
    others_.refuse(HostCall::exchange, EINVAL);
    convert_up_to_the_rename();
    others_.after({HostCall::rename_no_replace, "notes.txt"}, [&] { face_.put_file("notes.txt", their_save); });
    rename_refused("another program made a file of that name meanwhile");
    EXPECT_EQ(bytes("notes.txt"), their_save);
    EXPECT_EQ(bytes("TMP"), conversion);
}

// A file system with neither the exchange nor a rename that never replaces, and no hard links
// (as FAT): the input is looked at right before the rename that replaces it.
TEST_F(Races, WithOnlyARenameThatReplacesTheLastLookFindsAnAppend) {
    for (const HostCall call : {HostCall::exchange, HostCall::rename_no_replace}) others_.refuse(call, EINVAL);
    others_.refuse(HostCall::link, EPERM);
    convert_up_to_the_rename();
    others_.before({HostCall::link, "notes.txt"}, [&] { other_program::append(path("notes.txt"), "more\r\n"); });
    rename_refused(outgoing_changed);
    EXPECT_EQ(others_.count(HostCall::rename_replace), 0);
    EXPECT_EQ(bytes("notes.txt"), old_text + "more\r\n");
    EXPECT_EQ(bytes("TMP"), conversion);
}

// With hard links but neither rename (as NTFS): a write in the instant before the rename that
// replaces shows on the input's second name, and the written file gets its name back.
TEST_F(Races, WithLinksAWriteJustBeforeTheReplacingRenameIsPutBack) {
    for (const HostCall call : {HostCall::exchange, HostCall::rename_no_replace}) others_.refuse(call, EINVAL);
    convert_up_to_the_rename();
    others_.before({HostCall::rename_replace, "notes.txt"}, [&] { other_program::append(path("notes.txt"), "more\r\n"); });
    rename_refused(outgoing_changed);
    EXPECT_EQ(bytes("notes.txt"), old_text + "more\r\n");
    EXPECT_EQ(bytes("TMP"), conversion);
    EXPECT_EQ(names(), (std::set<std::string>{"TMP", "notes.txt"}));
}

// A delete that no rename took is carried out at the end by moving the file aside first: a write
// that lands on it there (a descriptor held from before) puts it back.
TEST_F(Races, ADeletionCarriedOutAtTheEndPutsBackAFileWrittenAside) {
    without_leases();
    read_and_delete(false);
    others_.after({HostCall::rename_no_replace, "notes.txt"}, [&](const platform::host::CallSite& aside) {
        other_program::append(path(aside.to_name), "more\r\n");
    });
    face_.end_run();
    EXPECT_TRUE(others_.all_done());
    EXPECT_EQ(bytes("notes.txt"), old_text + "more\r\n");
    EXPECT_EQ(names(), std::set<std::string>{"notes.txt"});
}

// A save over the input between the delete's look at it and its open: the file opened is not the
// one looked at, and the delete is refused at once.
TEST_F(Races, ASaveBetweenTheDeletesLookAndItsOpenRefusesTheDelete) {
    face_.put_file("notes.txt", old_text);
    others_.before({HostCall::open, "notes.txt"}, [&] { other_program::save_by_rename(path("notes.txt"), their_save); });
    EXPECT_EQ(dos().delete_file("NOTES.TXT").error(), DosError::access_denied);
    EXPECT_TRUE(others_.all_done());
    face_.end_run();
    EXPECT_EQ(bytes("notes.txt"), their_save);
}

}  // namespace
}  // namespace korvelin::testing
