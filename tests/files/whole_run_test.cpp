// Whole runs on the simulated machine, through start-up and the failure machinery: the converter's
// edges that a Linux host cannot produce, and the file services' part in hardware failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "converter/conversion_run.h"
#include "converter/substitution.h"
#include "support/run_harness.h"
#include "platform/simulated/simulated_dos.h"
#include "services/files/channel_record.h"
#include "services/files/channels.h"
#include "services/files/writer.h"

namespace korvelin::files {
namespace {

using frame::Failure;
using platform::DosCall;
using platform::SimulatedDos;
using testing::run_to_end;
using testing::run_with_trap;
using Names = std::vector<std::string>;

const std::string input = "Hello, World\r\nno letters: 123\r\n";

std::string converted(std::string text) {
    converter::substitute_letters(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    return text;
}

class FilesWholeRun : public ::testing::Test {
protected:
    FilesWholeRun() {
        files::forget_channels();
        dos.make_directory(R"(C:\WORK)");
        dos.set_current_directory(R"(C:\WORK)");
        dos.redirect(platform::standard_output, "NUL");
    }
    ~FilesWholeRun() override { files::forget_channels(); }

    [[nodiscard]] bool usage_shown(const testing::Ending& ending) const {
        return ending.output.find("PrOPeR SyNTaX") != std::string::npos;
    }
    // Only the standard handles are left open.
    [[nodiscard]] bool no_handle_left() const {
        const auto handles = dos.open_handles();
        return std::ranges::all_of(handles, [](platform::Handle h) { return h < 5; });
    }

    SimulatedDos dos;
};

TEST_F(FilesWholeRun, AHiddenOrSystemInputIsConvertedButNotDeleted) {
    for (const std::uint8_t attribute : {platform::attribute::hidden, platform::attribute::system}) {
        SCOPED_TRACE(static_cast<int>(attribute));
        SimulatedDos& d = dos;
        (void)d.delete_file(R"(C:\WORK\TMP)");
        d.add_file(R"(C:\WORK\NOTES.TXT)", input, attribute);
        d.set_command_tail(" notes.txt");
        const testing::Ending ending = run_to_end(d, converter::conversion_run);
        EXPECT_TRUE(ending.ended);
        EXPECT_TRUE(usage_shown(ending));
        EXPECT_EQ(d.file_bytes(R"(C:\WORK\NOTES.TXT)"), input);
        EXPECT_EQ(d.file_bytes(R"(C:\WORK\TMP)"), converted(input));
        EXPECT_EQ(d.list(R"(C:\WORK)"), (Names{"NOTES.TXT", "TMP"}));
        d.set_attributes(R"(C:\WORK\NOTES.TXT)", 0);
        (void)d.delete_file(R"(C:\WORK\NOTES.TXT)");
        EXPECT_TRUE(no_handle_left());
    }
}

TEST_F(FilesWholeRun, AnInputOnAnotherDriveIsDeletedAndItsTextStaysInTmp) {
    dos.add_file(R"(A:\NOTES.TXT)", input);
    dos.set_command_tail(" a:notes.txt");
    const testing::Ending ending = run_to_end(dos, converter::conversion_run);
    EXPECT_TRUE(usage_shown(ending));
    EXPECT_FALSE(dos.exists(R"(A:\NOTES.TXT)"));
    EXPECT_EQ(dos.file_bytes(R"(C:\WORK\TMP)"), converted(input));
    EXPECT_EQ(dos.list(R"(A:\)"), Names{});
    const auto renames = dos.calls(DosCall::rename);
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].error, platform::DosError::not_same_device);
}

TEST_F(FilesWholeRun, AnInputInAnotherDirectoryGetsItsTextBackThere) {
    dos.add_file(R"(C:\DOCS\NOTES.TXT)", input);
    dos.set_command_tail(R"( \docs\notes.txt)");
    const testing::Ending ending = run_to_end(dos, converter::conversion_run);
    EXPECT_FALSE(usage_shown(ending));
    EXPECT_EQ(dos.file_bytes(R"(C:\DOCS\NOTES.TXT)"), converted(input));
    EXPECT_EQ(dos.list(R"(C:\WORK)"), Names{});
}

TEST_F(FilesWholeRun, AWriteProtectedDiskAtTheLastWriteFreesTheChannel) {
    dos.add_file(R"(C:\WORK\NOTES.TXT)", input);
    const testing::Ending ending = run_with_trap(dos, [this] {
        open_channel("notes.txt", 1, default_record_length, ChannelMode::read);
        open_channel("TMP", 2, default_record_length, ChannelMode::write);
        select_channel_for_printing(2);
        print_to_selected_channel("line", true);
        dos.set_write_protected('C');
        close_channels({2});
    });
    EXPECT_EQ(ending.trapped, Failure::permission_denied);
    EXPECT_TRUE(ending.ended);
    // Channel 2 was freed by the handler: the end of the run closed channel 1 only.
    const auto writes = dos.calls(DosCall::write);
    ASSERT_EQ(writes.size(), 1u) << "the empty write that failed, and nothing after it";
    EXPECT_TRUE(writes[0].hardware_failure);
    EXPECT_TRUE(no_handle_left());
    EXPECT_GE(dos.disk_resets(), 1u);
}

TEST_F(FilesWholeRun, ANotReadyDiskWhenTheNewFileIsClosedClosesItsHandle) {
    const testing::Ending ending = run_with_trap(dos, [this] {
        dos.inject({.call = DosCall::close, .name = "TMP", .hardware = platform::disk_failure('C', 2)});
        open_channel("TMP", 2, default_record_length, ChannelMode::write);
    });
    EXPECT_EQ(ending.trapped, Failure::disk_not_ready);
    EXPECT_TRUE(dos.exists(R"(C:\WORK\TMP)"));
    EXPECT_TRUE(no_handle_left());
}

TEST_F(FilesWholeRun, ANotReadyDiskAtOpenLeavesNoRecordBehind) {
    dos.add_file(R"(C:\WORK\NOTES.TXT)", input);
    const testing::Ending ending = run_with_trap(dos, [this] {
        dos.inject({.call = DosCall::open, .name = "NOTES.TXT", .hardware = platform::disk_failure('C', 2)});
        open_channel("notes.txt", 1, default_record_length, ChannelMode::read);
    });
    EXPECT_EQ(ending.trapped, Failure::disk_not_ready);
    EXPECT_EQ(channel_record(1), nullptr);
    EXPECT_TRUE(no_handle_left());
}

TEST_F(FilesWholeRun, ADiskThatFillsAtTheLastWriteLeavesTheInputAndWhatFitInTmp) {
    dos.add_file(R"(C:\WORK\NOTES.TXT)", input);
    dos.set_command_tail(" notes.txt");
    dos.limit_writes({.name = "TMP", .after_bytes = 10});
    const testing::Ending ending = run_to_end(dos, converter::conversion_run);
    EXPECT_TRUE(usage_shown(ending));
    EXPECT_EQ(dos.file_bytes(R"(C:\WORK\NOTES.TXT)"), input);
    EXPECT_EQ(dos.file_bytes(R"(C:\WORK\TMP)"), converted(input).substr(0, 10));
    EXPECT_TRUE(no_handle_left());
}

TEST_F(FilesWholeRun, AnEndOfTheRunThatFailsToCloseAChannelDoesNotRepeatWithoutEnd) {
    dos.add_file(R"(C:\WORK\NOTES.TXT)", input);
    const testing::Ending ending = run_with_trap(dos, [this] {
        open_channel("TMP", 2, default_record_length, ChannelMode::write);
        select_channel_for_printing(2);
        print_to_selected_channel("line", true);
        dos.inject({.call = DosCall::move_pointer, .repeat = true, .error = platform::DosError::invalid_function});
        frame::end_the_run();
    });
    EXPECT_TRUE(ending.ended);
    EXPECT_NE(ending.output.find("Bad record number"), std::string::npos);
    EXPECT_EQ(dos.calls(DosCall::move_pointer).size(), 1u);
    EXPECT_EQ(dos.file_bytes(R"(C:\WORK\TMP)"), "line\r\n");
}

}  // namespace
}  // namespace korvelin::files
