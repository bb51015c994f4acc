// Whole runs on the simulated machine, through start-up and the failure machinery: the converter's
// edges that a Linux host cannot produce, and the file services' part in hardware failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "converter/conversion_run.h"
#include "converter/substitution.h"
#include "platform/simulated/simulated_dos.h"
#include "services/files/channel_record.h"
#include "services/files/channels.h"
#include "services/files/writer.h"
#include "services/frame/heap.h"
#include "services/screen/screen.h"
#include "support/run_harness.h"

namespace korvelin::files {
namespace {

using frame::Failure;
using platform::DosCall;
using platform::SimulatedDos;
using testing::run_to_end;
using testing::run_with_trap;
using Names = std::vector<std::string>;

const std::string input = "Hello, World\r\nno letters: 123\r\n";

// The expected text is made with the converter's own substitution, so these tests check what a run
// does with files, not the letters chosen. The text is passed by value and changed in place, which
// leaves the input constant alone and the length the same.
std::string converted(std::string text) {
    converter::substitute_letters(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    return text;
}

class FilesWholeRun : public ::testing::Test {
protected:
    FilesWholeRun() {
        // The channels live outside the fixture, so any that an earlier test left open are dropped
        // before this machine is used.
        files::forget_channels();
        dos.make_directory(R"(C:\WORK)");
        dos.set_current_directory(R"(C:\WORK)");
        dos.redirect(platform::standard_output, "NUL");
    }
    // The machine is destroyed right after this body, so no channel may go on holding a handle
    // that belongs to it.
    ~FilesWholeRun() override { files::forget_channels(); }

    [[nodiscard]] bool usage_shown(const testing::Ending& ending) const {
        // The usage text is looked for in the spelling the program prints. In these tests it marks
        // a run that did not put the text back under the input's name.
        return ending.output.find("PrOPeR SyNTaX") != std::string::npos;
    }
    // Only the standard handles are left open.
    [[nodiscard]] bool no_handle_left() const {
        const auto handles = dos.open_handles();
        // DOS gives every program handles 0 to 4 at its start; a handle of 5 or more was opened by
        // the run and not closed.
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
        // DOS hands over the command tail with the blank that separates it from the program's
        // name.
        d.set_command_tail(" notes.txt");
        const testing::Ending ending = run_to_end(d, converter::conversion_run);
        EXPECT_TRUE(ending.ended);
        EXPECT_TRUE(usage_shown(ending));
        EXPECT_EQ(d.file_bytes(R"(C:\WORK\NOTES.TXT)"), input);
        EXPECT_EQ(d.file_bytes(R"(C:\WORK\TMP)"), converted(input));
        // The converted text is complete in TMP, but the input could not be deleted, so both files
        // remain and the usage text is shown.
        EXPECT_EQ(d.list(R"(C:\WORK)"), (Names{"NOTES.TXT", "TMP"}));
        // The attribute is cleared so that the deletion below removes an ordinary file and the
        // second turn starts without it.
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
    // The input is already gone when the rename is tried, and a rename cannot move a file from C
    // to A. The text therefore survives only in TMP. The count is asserted first because the next
    // line indexes the list.
    const auto renames = dos.calls(DosCall::rename);
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].error, platform::DosError::not_same_device);
}

TEST_F(FilesWholeRun, AnInputInAnotherDirectoryGetsItsTextBackThere) {
    dos.add_file(R"(C:\DOCS\NOTES.TXT)", input);
    // The path has no drive, so it is taken on the current one. Both directories are on C, and the
    // text reaches the input's place with no TMP left in C:\WORK.
    dos.set_command_tail(R"( \docs\notes.txt)");
    const testing::Ending ending = run_to_end(dos, converter::conversion_run);
    EXPECT_FALSE(usage_shown(ending));
    EXPECT_EQ(dos.file_bytes(R"(C:\DOCS\NOTES.TXT)"), converted(input));
    EXPECT_EQ(dos.list(R"(C:\WORK)"), Names{});
}

// A hardware failure during a channel's open, write or close: the run error that the trap takes,
// and the channel, its record and its handle given back by the time the run has ended.
struct HardwareFailure {
    // The name becomes part of the test's name, so it must be unique and hold only letters, digits
    // and underscores. The rows below use designated initializers, which have to follow the order
    // of these members.
    const char* name;
    std::function<void(SimulatedDos&)> prepare;  // the machine before the run
    std::function<void()> body;                  // the converter's statements
    std::function<void()> trap_body = {};        // what the trap code does before it ends the run
    Failure trapped;
    std::function<void(SimulatedDos&, const testing::Ending&)> also = {};  // the row's own checks
};
// GoogleTest finds this function by the type of its argument; without it, a failing row would be
// printed as raw bytes.
void PrintTo(const HardwareFailure& row, std::ostream* os) { *os << row.name; }

// What the trap code of the failing close saw, for the row that looks at the heap there.
std::uint16_t records_at_trap = 0;
// These are globals because two separate functions of one row share them: trap_body fills them in
// during the run and also compares them afterwards.
std::uint16_t heap_top_at_trap = 0;

// A row's body takes no arguments, so it reaches the machine in mid-run through the current
// platform. The cast is unchecked and holds only while that platform is the fixture's
// SimulatedDos.
SimulatedDos& running_dos() { return static_cast<SimulatedDos&>(platform::dos()); }

class HardwareFailureAtAChannel : public FilesWholeRun, public ::testing::WithParamInterface<HardwareFailure> {};

TEST_P(HardwareFailureAtAChannel, IsTrappedAndGivesTheChannelBack) {
    const HardwareFailure& row = GetParam();
    // An empty std::function throws when it is called, so the optional steps are tested first. The
    // row's own checks come last and see the channels and the disk as the ended run left them.
    if (row.prepare) row.prepare(dos);
    const testing::Ending ending = run_with_trap(dos, row.body, row.trap_body);
    EXPECT_EQ(ending.trapped, row.trapped);
    EXPECT_TRUE(ending.ended);
    EXPECT_TRUE(no_handle_left());
    if (row.also) row.also(dos, ending);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HardwareFailureAtAChannel,
    ::testing::Values(
        HardwareFailure{
            .name = "NotReadyFloppyAtTheOpenOfTheInput",
            .prepare = [](SimulatedDos& d) {
                // The file does exist on the floppy, so the failure can come only from the drive
                // and not from a missing name.
                d.add_file(R"(A:\NOTES.TXT)", "on the floppy\r\n");
                d.set_not_ready('A'); },
            .body = [] { open_channel("A:NOTES.TXT", 1, default_record_length, ChannelMode::read); },
            .trapped = Failure::disk_not_ready,
            .also = [](SimulatedDos&, const testing::Ending&) { EXPECT_EQ(channel_record(1), nullptr); }},
        HardwareFailure{
            .name = "NotReadyDiskAtOpenLeavesNoRecordBehind",
            .prepare = [](SimulatedDos& d) {
                d.add_file(R"(C:\WORK\NOTES.TXT)", input);
                // Only the open of NOTES.TXT fails here; the drive as a whole stays ready, unlike
                // in the row above.
                d.inject({.call = DosCall::open, .name = "NOTES.TXT", .hardware = platform::disk_failure('C', 2)}); },
            .body = [] { open_channel("notes.txt", 1, default_record_length, ChannelMode::read); },
            .trapped = Failure::disk_not_ready,
            .also = [](SimulatedDos&, const testing::Ending&) { EXPECT_EQ(channel_record(1), nullptr); }},
        HardwareFailure{
            .name = "NotReadyDiskWhenTheNewFileIsClosedClosesItsHandle",
            .prepare = [](SimulatedDos& d) { d.inject({.call = DosCall::close, .name = "TMP", .hardware = platform::disk_failure('C', 2)}); },
            .body = [] { open_channel("TMP", 2, default_record_length, ChannelMode::write); },
            .trapped = Failure::disk_not_ready,
            .also = [](SimulatedDos& d, const testing::Ending&) { EXPECT_TRUE(d.exists(R"(C:\WORK\TMP)")); }},
        HardwareFailure{
            .name = "WriteProtectedDiskWhenTmpIsCreatedAfterADiskReset",
            .prepare = [](SimulatedDos& d) {
                // The directory is made before the disk is protected. With A as the current drive,
                // the plain name TMP in the body means A:\WORK\TMP.
                d.make_directory(R"(A:\WORK)");
                d.set_current_drive('A');
                d.set_current_directory(R"(A:\WORK)");
                d.set_write_protected('A'); },
            .body = [] { open_channel("TMP", 2, default_record_length, ChannelMode::write); },
            .trapped = Failure::permission_denied,
            .also = [](SimulatedDos& d, const testing::Ending&) {
                EXPECT_EQ(d.disk_resets(), 1u);
                EXPECT_FALSE(d.exists(R"(A:\WORK\TMP)")); }},
        HardwareFailure{
            .name = "WriteProtectedDiskAtTheLastWriteFreesTheChannel",
            .prepare = [](SimulatedDos& d) { d.add_file(R"(C:\WORK\NOTES.TXT)", input); },
            .body = [] {
                open_channel("notes.txt", 1, default_record_length, ChannelMode::read);
                open_channel("TMP", 2, default_record_length, ChannelMode::write);
                select_channel_for_printing(2);
                // The short line stays in the channel's buffer. Protecting the disk after the
                // print and before the close makes the close the first to meet the failure.
                print_to_selected_channel("line", frame::LineEnd::with);
                running_dos().set_write_protected('C');
                close_channels({2}); },
            .trapped = Failure::permission_denied,
            .also = [](SimulatedDos& d, const testing::Ending&) {
                // Channel 2 was freed by the handler: the end of the run closed channel 1 only.
                const auto writes = d.calls(DosCall::write);
                // A channel 2 still open at the end of the run would be closed again and log a
                // second write.
                ASSERT_EQ(writes.size(), 1u) << "the empty write that failed, and nothing after it";
                EXPECT_TRUE(writes[0].hardware_failure);
                EXPECT_GE(d.disk_resets(), 1u); }},
        HardwareFailure{
            .name = "WriteFaultWhileClosingGivesTheRecordBack",
            .prepare = [](SimulatedDos& d) { d.inject({.call = DosCall::close, .name = "TMP", .nth = 2, .hardware = platform::disk_failure('C', 0x0A, platform::Transfer::writing)}); },
            .body = [] {
                // Opening TMP for writing closes the new file once by itself, as the row for the
                // new file shows. The injected failure therefore waits for the second close, the
                // one made by close_channels.
                open_channel("TMP", 2, default_record_length, ChannelMode::write);
                select_channel_for_printing(2);
                screen::print_line("converted");
                close_channels({2}); },
            .trap_body = [] {
                // Both marks are taken before the channel is opened again, because the new open
                // makes a record of its own and would hide whether the old one was given back.
                records_at_trap = frame::records_bottom();
                heap_top_at_trap = frame::heap_end();
                // The channel number is free again: a new open of it works.
                open_channel("TMP", 2, default_record_length, ChannelMode::read); },
            .trapped = Failure::device_fault,
            .also = [](SimulatedDos& d, const testing::Ending& ending) {
                // Equal marks mean that no record lies between the two.
                EXPECT_EQ(records_at_trap, heap_top_at_trap) << "the record of the half-done close was given back";
                // The data was written before the handle's close failed, so the file holds the
                // whole line.
                EXPECT_EQ(d.file_bytes(R"(C:\WORK\TMP)"), "converted\r\n");
                // The line was printed while channel 2 was selected, so nothing of it may appear
                // on the screen.
                EXPECT_EQ(ending.output, ""); }}),
    [](const ::testing::TestParamInfo<HardwareFailure>& info) { return std::string(info.param.name); });

TEST_F(FilesWholeRun, ADiskThatFillsAtTheLastWriteLeavesTheInputAndWhatFitInTmp) {
    dos.add_file(R"(C:\WORK\NOTES.TXT)", input);
    dos.set_command_tail(" notes.txt");
    // TMP takes 10 of the 31 bytes. The input must not be deleted after such a short write, since
    // it is then the only complete copy of the text.
    dos.limit_writes({.name = "TMP", .after_bytes = 10});
    const testing::Ending ending = run_to_end(dos, converter::conversion_run);
    EXPECT_TRUE(usage_shown(ending));
    EXPECT_EQ(dos.file_bytes(R"(C:\WORK\NOTES.TXT)"), input);
    EXPECT_EQ(dos.file_bytes(R"(C:\WORK\TMP)"), converted(input).substr(0, 10));
    EXPECT_TRUE(no_handle_left());
}

}  // namespace
}  // namespace korvelin::files
