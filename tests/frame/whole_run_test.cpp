// Whole runs on the simulated platform, with real channels: the conversion run and small converters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "converter/conversion_run.h"
#include "converter/messages.h"
#include "services/files/channel_record.h"
#include "services/files/channels.h"
#include "services/files/command_tail.h"
#include "services/files/reader.h"
#include "services/files/writer.h"
#include "services/frame/heap.h"
#include "services/frame/keyboard_requests.h"
#include "services/frame/statement_hook.h"
#include "services/screen/screen.h"
#include "support/redirected_messages.h"
#include "support/run_harness.h"

namespace korvelin::frame {
namespace {

using korvelin::testing::Ending;
using korvelin::testing::run_to_end;
using korvelin::testing::run_with_trap;
using platform::DosCall;
using platform::DosError;
using platform::SimulatedDos;

// C:\WORK holds the input and is the current directory; the command tail names the input.
struct Machine {
    SimulatedDos dos;
    explicit Machine(std::string_view input, std::string_view name = "NOTES.TXT") {
        dos.make_directory("C:\\WORK");
        dos.set_current_directory("C:\\WORK");
        dos.add_file("C:\\WORK\\" + std::string(name), input);
        dos.set_command_tail(" " + std::string(name));
    }
    Ending convert() { return run_to_end(dos, converter::conversion_run); }
};

// What the conversion run shows up to its progress line, and its usage text, on a redirected
// standard output.
const std::string up_to_progress = testing::redirected_up_to_progress();
const std::string usage_text = testing::redirected_usage();

// The untrapped report of a 61, with the position of whichever call failed.
bool is_disk_full_report(std::string_view text) {
    const std::string_view before = "\r\nDisk full in line No line number in module KORVELIN at address ";
    return text.size() == before.size() + 11 && text.starts_with(before) && text.ends_with("\r\n") &&
           text.substr(before.size(), 5) == "1C4F:" && testing::is_printed_position(text.substr(before.size(), 9));
}

TEST(FrameWholeRun, DiskFullWhileTheTrapCodesEndWritesOutTmp) {
    for (const bool redirected : {true, false}) {
        Machine m("first line\r\nsecond line\r\nthird\r\n");
        if (redirected) m.dos.redirect(platform::standard_output, "C:\\OUT.TXT");
        // The second read of the input fails, so the trap code runs while channel 2 still holds
        // the converted lines in its buffer; the disk takes only 10 of them at the end.
        m.dos.inject({.call = DosCall::read, .name = "NOTES.TXT", .nth = 2, .error = DosError::access_denied});
        m.dos.limit_writes({.name = "TMP", .after_bytes = 10});
        const Ending ending = m.convert();
        EXPECT_EQ(ending.exit_code, 1);
        EXPECT_EQ(m.dos.file_bytes("C:\\WORK\\TMP"),
                  "\x9F"
                  "ir$t \x9C"
                  "in\xEE");
        EXPECT_EQ(m.dos.file_bytes("C:\\WORK\\NOTES.TXT"), "first line\r\nsecond line\r\nthird\r\n");
        EXPECT_TRUE(m.dos.open_handles().size() <= 5u) << "no channel's handle left open";
        const std::string& out = ending.output;
        if (redirected) {
            // Everything went to the file: no key prompt.
            ASSERT_TRUE(out.starts_with(up_to_progress + usage_text)) << out;
            EXPECT_TRUE(is_disk_full_report(out.substr(up_to_progress.size() + usage_text.size()))) << out;
            EXPECT_EQ(m.dos.file_bytes("C:\\OUT.TXT"), out);
        } else {
            // On the console the report and the prompt come after the usage text, and the
            // screen's restore after them.
            const std::string prompt = "\r\nHit any key to return to system\r\n";
            const auto report_at = out.find("\r\nDisk full in ");
            ASSERT_NE(report_at, std::string::npos) << out;
            const auto prompt_at = out.find(prompt, report_at);
            ASSERT_NE(prompt_at, std::string::npos) << out;
            EXPECT_TRUE(is_disk_full_report(out.substr(report_at, prompt_at - report_at)));
            EXPECT_EQ(m.dos.keyboard_flushes(), std::vector{platform::KeyboardWait::read_key_without_echo});
            EXPECT_EQ(out.find("Disk full"), out.rfind("Disk full")) << "reported once";
        }
        // Channel 1 was closed by the first end, and not again when the end began again.
        EXPECT_EQ(m.dos.calls(DosCall::close).size(), 3u) << "TMP's create, then channel 1, then TMP after its short write";
    }
}

TEST(FrameWholeRun, TheReportedPositionOfAFailingCallIsTheSameInEveryRun) {
    std::string first;
    for (int run = 0; run < 2; ++run) {
        Machine m("line\r\n");
        m.dos.redirect(platform::standard_output, "C:\\OUT.TXT");
        m.dos.inject({.call = DosCall::read, .name = "NOTES.TXT", .nth = 2, .error = DosError::access_denied});
        m.dos.limit_writes({.name = "TMP", .after_bytes = 1});
        const std::string out = m.convert().output;
        const std::string position = out.substr(out.size() - 11, 9);
        if (run == 0) first = position;
        EXPECT_EQ(position, first);
    }
}

TEST(FrameWholeRun, ANotReadyFloppyAtTheOpenOfTheInputGivesTheUsageText) {
    Machine m("text\r\n");
    m.dos.add_file("A:\\NOTES.TXT", "on the floppy\r\n");
    m.dos.set_not_ready('A');
    m.dos.set_command_tail(" a:notes.txt");
    m.dos.redirect(platform::standard_output, "C:\\OUT.TXT");
    const Ending ending = m.convert();
    EXPECT_EQ(ending.output, testing::redirected_banner() + usage_text);
    EXPECT_EQ(ending.exit_code, 1);
    EXPECT_FALSE(m.dos.exists("C:\\WORK\\TMP"));
    EXPECT_TRUE(m.dos.keyboard_flushes().empty());
}

TEST(FrameWholeRun, AWriteProtectedDiskWhenTmpIsCreatedGivesTheUsageTextAfterADiskReset) {
    // The conversion run shows its usage text, and leaves the input as it was; the run error itself
    // is a row of the file services' hardware-failure table.
    Machine c("text\r\n");
    c.dos.make_directory("A:\\WORK");
    c.dos.set_current_drive('A');
    c.dos.set_current_directory("A:\\WORK");
    c.dos.set_write_protected('A');
    c.dos.set_command_tail(" c:\\work\\notes.txt");
    c.dos.redirect(platform::standard_output, "C:\\OUT.TXT");
    const Ending converted = c.convert();
    EXPECT_TRUE(converted.output.ends_with(usage_text)) << converted.output;
    EXPECT_EQ(c.dos.disk_resets(), 1u);
    EXPECT_EQ(c.dos.file_bytes("C:\\WORK\\NOTES.TXT"), "text\r\n");
    EXPECT_EQ(converted.exit_code, 1);
}

TEST(FrameWholeRun, ABreakClosesBothChannelsAndKeepsTheLinesWrittenSoFar) {
    Machine m("one\r\ntwo\r\nthree\r\n");
    m.dos.add_file("C:\\WORK\\TMP", "old contents of TMP");
    const Ending ending = run_with_trap(m.dos, [] {
        files::open_channel(files::command_tail(), 1, files::default_record_length, files::ChannelMode::read);
        files::open_channel("TMP", 2, files::default_record_length, files::ChannelMode::write);
        Text line;
        for (int i = 0; i < 2; ++i) {
            files::read_line(1, line);
            files::select_channel_for_printing(2);
            screen::print_line(line);
        }
        request_break();
        statement_hook();
        ADD_FAILURE() << "the break did not stop the run";
    });
    EXPECT_EQ(ending.trapped, Failure::none);
    EXPECT_EQ(m.dos.file_bytes("C:\\WORK\\TMP"), "one\r\ntwo\r\n");
    EXPECT_EQ(m.dos.file_bytes("C:\\WORK\\NOTES.TXT"), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(m.dos.open_handles().size(), 5u) << "only the standard handles";
    EXPECT_NE(ending.output.find("*Break*\r\nHit any key to return to system\r\n"), std::string::npos) << ending.output;
    // The key prompt comes before the screen's restore, which shows the cursor again.
    const auto& log = m.dos.log();
    const auto prompt = std::ranges::find_if(log, [](const auto& c) { return c.call == DosCall::flush_keyboard; });
    const auto shown = std::ranges::find_if(log, [](const auto& c) {
        return c.call == DosCall::set_cursor_shape && c.asked != platform::video::hidden_cursor;
    });
    ASSERT_NE(shown, log.end());
    EXPECT_LT(prompt - log.begin(), shown - log.begin());
    EXPECT_EQ(ending.exit_code, 1);
}

// An end of the run whose close of a writing channel fails, whether the conversion run's read
// failure led there or a converter of the test's own ended the run itself: the failure is reported
// once and the run ends. The channel whose close failed stays open to the program's end, as the
// run leaves it; the next run in this test program must not find it in the channel table.
struct StuckClose {
    const char* name;
    std::function<Ending(Machine&)> run;
    std::function<void(Machine&)> also = {};  // the row's own checks
};
void PrintTo(const StuckClose& row, std::ostream* os) { *os << row.name; }

class StuckChannel : public ::testing::TestWithParam<StuckClose> {
protected:
    void TearDown() override { files::detail::channel_table = {}; }
};

TEST_P(StuckChannel, IsReportedOnceAndTheRunEnds) {
    Machine m("line\r\n");
    const Ending ending = GetParam().run(m);
    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.exit_code, 1);
    const std::string& out = ending.output;
    const std::string head = "\r\nBad record number in line No line number in module KORVELIN at address ";
    EXPECT_NE(out.find(head), std::string::npos) << out;
    EXPECT_EQ(out.find(head), out.rfind(head)) << out;
    EXPECT_TRUE(out.ends_with("\r\n")) << out;
    EXPECT_EQ(m.dos.calls(DosCall::move_pointer).size(), 1u) << "the failed close is not tried again";
    if (GetParam().also) GetParam().also(m);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StuckChannel,
    ::testing::Values(
        StuckClose{.name = "AfterTheConversionRunsReadFailure",
                   .run = [](Machine& m) {
                       m.dos.redirect(platform::standard_output, "C:\\OUT.TXT");
                       m.dos.inject({.call = DosCall::read, .name = "NOTES.TXT", .nth = 2, .error = DosError::access_denied});
                       m.dos.inject({.call = DosCall::move_pointer, .name = "TMP", .repeat = true, .error = DosError::invalid_handle});
                       return m.convert();
                   }},
        StuckClose{.name = "WhenTheConverterEndsTheRun", .run = [](Machine& m) {
                       m.dos.redirect(platform::standard_output, "NUL");
                       return run_with_trap(m.dos, [] {
                           files::open_channel("TMP", 2, files::default_record_length, files::ChannelMode::write);
                           files::select_channel_for_printing(2);
                           files::print_to_selected_channel("line", frame::LineEnd::with);
                           static_cast<SimulatedDos&>(platform::dos())
                               .inject({.call = DosCall::move_pointer, .repeat = true, .error = DosError::invalid_function});
                           end_cleanly();
                       }); }, .also = [](Machine& m) { EXPECT_EQ(m.dos.file_bytes("C:\\WORK\\TMP"), "line\r\n"); }}),
    [](const ::testing::TestParamInfo<StuckClose>& info) { return std::string(info.param.name); });

TEST(FrameWholeRun, AnEmptyCommandTailGivesTheUsageTextAndNoKeyPrompt) {
    Machine m("text\r\n");
    m.dos.set_command_tail("");
    const Ending ending = m.convert();
    EXPECT_EQ(ending.exit_code, 1);
    EXPECT_TRUE(m.dos.keyboard_flushes().empty());
    EXPECT_EQ(ending.output.find("Hit any key"), std::string::npos);
}

TEST(FrameWholeRun, AConvertedFileExitsWithZero) {
    Machine m("Hello\r\n");
    m.dos.redirect(platform::standard_output, "C:\\OUT.TXT");
    const Ending ending = m.convert();
    EXPECT_EQ(ending.exit_code, 0);
    EXPECT_EQ(m.dos.file_bytes("C:\\WORK\\NOTES.TXT"),
              "H\xEE\x9C\x9C"
              "0\r\n");
    EXPECT_TRUE(ending.output.starts_with(up_to_progress)) << ending.output;
}

// The longest line that the full data area converts: the string space holds the line so far
// and the line one piece longer at once, beside the two channel records.
constexpr std::size_t longest_line = 29835;

TEST(FrameWholeRun, TheLongestLineConvertsAndOneByteMoreIsOutOfStringSpace) {
    {
        Machine m(std::string(longest_line, 'x') + "\r\n", "LONG.TXT");
        const Ending ending = m.convert();
        EXPECT_EQ(ending.exit_code, 0);
        EXPECT_EQ(m.dos.file_bytes("C:\\WORK\\LONG.TXT"), std::string(longest_line, 'x') + "\r\n");
    }
    {
        Machine m(std::string(longest_line + 1, 'x') + "\r\n", "LONG.TXT");
        m.dos.redirect(platform::standard_output, "C:\\OUT.TXT");
        const Ending ending = m.convert();
        EXPECT_EQ(ending.exit_code, 1);
        EXPECT_EQ(ending.output, up_to_progress + usage_text);
        EXPECT_EQ(m.dos.file_bytes("C:\\WORK\\LONG.TXT"), std::string(longest_line + 1, 'x') + "\r\n");
    }
    // The same steps in a converter of the test's own, to see the run error. At full size the
    // string space runs out long before a line reaches 32,767 bytes, so 5 is never reached.
    for (const std::size_t length : {longest_line + 1, std::size_t{32767}, std::size_t{40000}}) {
        Machine m(std::string(length, 'x') + "\r\n", "LONG.TXT");
        static Text line;
        const Ending ending = run_with_trap(m.dos, [] {
            files::open_channel(files::command_tail(), 1, files::default_record_length, files::ChannelMode::read);
            files::open_channel("TMP", 2, files::default_record_length, files::ChannelMode::write);
            files::read_line(1, line);
        });
        EXPECT_EQ(ending.trapped, Failure::out_of_string_space) << length;
        line = Text();
    }
}

TEST(FrameWholeRun, ASmallerDataAreaReadsShorterLines) {
    // With 20,000 bytes of memory the heap is 15,008 bytes; two channels take 1,092 of them.
    Machine m(std::string(7000, 'x') + "\r\n", "LONG.TXT");
    platform::StartState state;
    state.memory_after_program = 20000;
    state.command_tail_area = platform::command_tail_area(" LONG.TXT");
    m.dos.set_start_state(state);
    static Text line;
    const Ending ending = run_with_trap(m.dos, [] {
        files::open_channel(files::command_tail(), 1, files::default_record_length, files::ChannelMode::read);
        files::open_channel("TMP", 2, files::default_record_length, files::ChannelMode::write);
        files::read_line(1, line);
        EXPECT_EQ(line.size(), 7000u);
        files::close_channels({1});
        files::close_channels({2});
        // One byte above half of the rest can no longer be read.
        static_cast<SimulatedDos&>(platform::dos()).add_file("C:\\WORK\\LONGER.TXT", std::string(7200, 'y'));
        line = Text();
        files::open_channel("LONGER.TXT", 1, files::default_record_length, files::ChannelMode::read);
        files::open_channel("TMP", 2, files::default_record_length, files::ChannelMode::write);
        files::read_line(1, line);
    });
    EXPECT_EQ(ending.trapped, Failure::out_of_string_space);
    line = Text();
}

}  // namespace
}  // namespace korvelin::frame
