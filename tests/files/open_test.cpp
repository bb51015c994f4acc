// Opening a channel: the checks in their order, and the system-error table of both modes, row by row.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "services/files/channels.h"
#include "services/files/reader.h"
#include "services/files/writer.h"

namespace korvelin::files {
namespace {

using frame::Failure;
using platform::DosCall;
using platform::DosError;
using platform::InjectedFault;
using platform::SimulatedDos;
using testing::FilesTest;

constexpr ChannelMode read = ChannelMode::read;
constexpr ChannelMode write = ChannelMode::write;

// One row of a table for run(). In the labels 3Dh is the open call, 3Ch the create and 3Eh the
// close, and a number after them is the error code that the call returns.
struct OpenCase {
    std::string row;
    std::string name;
    ChannelMode mode;
    // Runs on the row's fresh machine after EXISTS.TXT has been added, just before the open under
    // test.
    std::function<void(SimulatedDos&)> set_up;
    Failure expected;
    // The defaults let a row leave out the channel and the record length unless it tests them.
    std::int16_t channel = 1;
    std::int16_t record_length = default_record_length;
};

// A fault for FILE.TXT alone, so other files opened in the set-up are not hit. nth picks which
// matching call fails: in write mode the first open looks for the file and the second follows the
// create. extended is the more exact code that MS-DOS 3 can be asked for after the failure.
InjectedFault fault(DosCall call, DosError error, std::optional<std::uint16_t> extended = {}, unsigned nth = 1) {
    return {.call = call, .name = "FILE.TXT", .nth = nth, .error = error, .extended = extended};
}

void nothing(SimulatedDos&) {}

class OpenChannel : public FilesTest {
protected:
    // Runs every row on its own machine and checks two things beyond the expected failure: a
    // failed open changes no channel, and it leaves no handle behind.
    void run(const std::vector<OpenCase>& cases) {
        for (const OpenCase& c : cases) {
            SCOPED_TRACE(c.row);
            // Without this the channel that the previous row opened would still be held and its
            // injected faults could still be waiting.
            reset_machine();
            dos.add_file(R"(C:\WORK\SUB\EXISTS.TXT)", "x");
            c.set_up(dos);
            // Taken after the set-up, so for a channel that is already open this is its live
            // record, which the refused open must leave in place. For the other rows it is null.
            const ChannelRecord* before = channel_record(c.channel);
            // The count includes the standard handles and what the set-up opened, so only the
            // difference matters.
            const std::size_t handles = dos.open_handles().size();
            const Failure failure =
                failure_of([&] { open_channel(c.name, c.channel, c.record_length, c.mode); });
            EXPECT_EQ(failure, c.expected);
            if (failure != Failure::none) {
                EXPECT_EQ(channel_record(c.channel), before) << "a failed open makes no channel";
                // Only a handle whose own close failed can stay open.
                const auto closes = dos.calls(DosCall::close);
                // A handle whose close failed is still open, as in the 3Eh rows, where one handle
                // more than before is expected.
                const bool close_failed = std::ranges::any_of(closes, [](const auto& call) { return call.error.has_value(); });
                EXPECT_EQ(dos.open_handles().size(), handles + (close_failed ? 1 : 0)) << "a failed open leaves no handle open";
            }
        }
    }
};

// A row that breaks two rules shows which is tested first: a bad name or a wildcard with channel 0
// gives bad_file_name, so the name comes before the channel.
TEST_F(OpenChannel, ChecksNameAndChannelInOrder) {
    // It opens another file, so the refusal of the next open on channel 1 is about the channel and
    // not about the file.
    const auto open_on_1 = [](SimulatedDos& d) {
        d.add_file(R"(C:\WORK\SUB\OTHER.TXT)", "");
        open_channel("other.txt", 1, default_record_length, read);
    };
    // A wildcard is refused in the last part only. In a directory part it passes the name check,
    // and the system then finds no such directory. Channels run from 1 to 255, and a record length
    // must be at least 1.
    run({
        {"empty name", "", read, nothing, Failure::bad_file_name_or_number},
        {"empty name, write", "", write, nothing, Failure::bad_file_name_or_number},
        {"bad name before a bad channel", "a.b.c", read, nothing, Failure::bad_file_name, 0},
        {"wildcard in the last part", "*.txt", read, nothing, Failure::bad_file_name},
        {"wildcard in the last part, write", "file?.txt", write, nothing, Failure::bad_file_name},
        {"wildcard before a bad channel", "*.txt", read, nothing, Failure::bad_file_name, 0},
        {"wildcard in a directory", R"(d?\exists.txt)", read, nothing, Failure::path_not_found},
        {"drive without a directory", "q:exists.txt", read, nothing, Failure::device_unavailable},
        {"channel 0", "exists.txt", read, nothing, Failure::bad_file_name_or_number, 0},
        {"channel 256", "exists.txt", read, nothing, Failure::bad_file_name_or_number, 256},
        {"channel -1", "exists.txt", read, nothing, Failure::bad_file_name_or_number, -1},
        {"channel 255", "exists.txt", read, nothing, Failure::none, 255},
        {"channel already open", "exists.txt", read, open_on_1, Failure::file_already_open},
        {"record length 0", "exists.txt", read, nothing, Failure::illegal_function_call, 1, 0},
        {"record length -2", "exists.txt", read, nothing, Failure::illegal_function_call, 1, -2},
        {"record length 1", "exists.txt", read, nothing, Failure::none, 1, 1},
    });
}

// Error 5 is split by its extended code: 0x20 and 0x21 give permission_denied and the rest
// path_file_access_error. Errors without a row of their own end as file_not_found in this mode.
TEST_F(OpenChannel, ReadModeSystemErrors) {
    // The row before 3.0 injects the same 0x20 as the sharing row but expects the plain access
    // error, because that version has no extended error to ask for.
    run({
        {"exists", "exists.txt", read, nothing, Failure::none},
        {"read-only is readable", "ro.txt", read, [](SimulatedDos& d) { d.add_file(R"(C:\WORK\SUB\RO.TXT)", "", platform::attribute::read_only); }, Failure::none},
        {"3Dh 3: path not found", R"(nodir\file.txt)", read, nothing, Failure::path_not_found},
        {"3Dh 2: file not found", "file.txt", read, nothing, Failure::file_not_found},
        {"3Dh 5: a directory", "dir", read, [](SimulatedDos& d) { d.make_directory(R"(C:\WORK\SUB\DIR)"); }, Failure::path_file_access_error},
        {"3Dh 5, sharing violation", "file.txt", read, [](SimulatedDos& d) { d.inject(fault(DosCall::open, DosError::access_denied, 0x20)); }, Failure::permission_denied},
        {"3Dh 5, lock violation", "file.txt", read, [](SimulatedDos& d) { d.inject(fault(DosCall::open, DosError::access_denied, 0x21)); }, Failure::permission_denied},
        {"3Dh 5, other", "file.txt", read, [](SimulatedDos& d) { d.inject(fault(DosCall::open, DosError::access_denied, 0x05)); }, Failure::path_file_access_error},
        {"3Dh 5 before 3.0", "file.txt", read, [](SimulatedDos& d) { d.set_version({2, 11}); d.inject(fault(DosCall::open, DosError::access_denied, 0x20)); }, Failure::path_file_access_error},
        {"3Dh other error", "file.txt", read, [](SimulatedDos& d) { d.inject(fault(DosCall::open, DosError::too_many_open_files)); }, Failure::file_not_found},
    });
}

// Write mode makes up to four calls: open, then create, close and open again when the file is
// missing. The rows fail each in turn, and one error can mean different things by place:
// path_not_found keeps its meaning from the first open but becomes too_many_files from the second.
TEST_F(OpenChannel, WriteModeSystemErrors) {
    // Used after the table, to show that the file outlives an open that failed late.
    const auto created = [](SimulatedDos& d) { return d.exists(R"(C:\WORK\SUB\FILE.TXT)"); };
    // The full-directory row sets a capacity of 1, which EXISTS.TXT already uses up, so the create
    // of FILE.TXT finds no entry. Access denied from a create also gives too_many_files before
    // 3.0, while from 3.0 on the extended code 0x05 gives path_file_access_error.
    run({
        {"missing file is created", "file.txt", write, nothing, Failure::none},
        {"3Dh 3: path not found", R"(nodir\file.txt)", write, nothing, Failure::path_not_found},
        {"3Dh 5: read-only file", "ro.txt", write, [](SimulatedDos& d) { d.add_file(R"(C:\WORK\SUB\RO.TXT)", "old", platform::attribute::read_only); }, Failure::path_file_access_error},
        {"3Dh 5: a directory", "dir", write, [](SimulatedDos& d) { d.make_directory(R"(C:\WORK\SUB\DIR)"); }, Failure::path_file_access_error},
        {"3Dh 5, sharing violation", "file.txt", write, [](SimulatedDos& d) { d.inject(fault(DosCall::open, DosError::access_denied, 0x20)); }, Failure::permission_denied},
        {"3Dh 5, lock violation", "file.txt", write, [](SimulatedDos& d) { d.inject(fault(DosCall::open, DosError::access_denied, 0x21)); }, Failure::permission_denied},
        {"3Dh other error", "file.txt", write, [](SimulatedDos& d) { d.inject(fault(DosCall::open, DosError::too_many_open_files)); }, Failure::too_many_files},
        {"3Ch 2", "file.txt", write, [](SimulatedDos& d) { d.inject(fault(DosCall::create, DosError::file_not_found)); }, Failure::file_not_found},
        {"3Ch 5, full directory", "file.txt", write, [](SimulatedDos& d) { d.set_directory_capacity(R"(C:\WORK\SUB)", 1); }, Failure::too_many_files},
        {"3Ch 5 before 3.0", "file.txt", write, [](SimulatedDos& d) { d.set_version({2, 11}); d.inject(fault(DosCall::create, DosError::access_denied, 0x05)); }, Failure::too_many_files},
        {"3Ch 5, other", "file.txt", write, [](SimulatedDos& d) { d.inject(fault(DosCall::create, DosError::access_denied, 0x05)); }, Failure::path_file_access_error},
        {"3Ch other error", "file.txt", write, [](SimulatedDos& d) { d.inject(fault(DosCall::create, DosError::too_many_open_files)); }, Failure::too_many_files},
        {"3Eh of the new file, sharing", "file.txt", write, [](SimulatedDos& d) { d.inject(fault(DosCall::close, DosError::invalid_handle, 0x20)); }, Failure::permission_denied},
        {"3Eh of the new file, lock", "file.txt", write, [](SimulatedDos& d) { d.inject(fault(DosCall::close, DosError::invalid_handle, 0x21)); }, Failure::permission_denied},
        {"3Eh of the new file, other", "file.txt", write, [](SimulatedDos& d) { d.inject(fault(DosCall::close, DosError::invalid_handle)); }, Failure::path_file_access_error},
        {"second 3Dh 5, sharing", "file.txt", write, [](SimulatedDos& d) { d.inject(fault(DosCall::open, DosError::access_denied, 0x20, 2)); }, Failure::permission_denied},
        {"second 3Dh 5, other", "file.txt", write, [](SimulatedDos& d) { d.inject(fault(DosCall::open, DosError::access_denied, 0x05, 2)); }, Failure::path_file_access_error},
        {"second 3Dh 2", "file.txt", write, [](SimulatedDos& d) { d.inject(fault(DosCall::open, DosError::file_not_found, {}, 2)); }, Failure::file_not_found},
        {"second 3Dh other", "file.txt", write, [](SimulatedDos& d) { d.inject(fault(DosCall::open, DosError::path_not_found, {}, 2)); }, Failure::too_many_files},
    });
    // A failure after the create leaves the new, empty file on disk.
    reset_machine();
    // The first open fails by itself because the file is missing, so the fault on the second
    // strikes after the create and the close.
    dos.inject(fault(DosCall::open, DosError::access_denied, 0x05, 2));
    EXPECT_EQ(failure_of([] { open_channel("file.txt", 2, default_record_length, write); }), Failure::path_file_access_error);
    EXPECT_TRUE(created(dos));
    EXPECT_EQ(dos.file_bytes(R"(C:\WORK\SUB\FILE.TXT)"), "");
}

// The new file is closed and opened again, so the channel's handle comes from an open and not from
// the create.
TEST_F(OpenChannel, WriteModeCreatesClosesAndOpensAgain) {
    open_channel("file.txt", 2, default_record_length, write);
    std::vector<DosCall> calls;
    // Other calls, such as those about device information, are left out, so the comparison covers
    // only the order of these three kinds.
    for (const auto& call : dos.log()) {
        if (call.call == DosCall::open || call.call == DosCall::create || call.call == DosCall::close) calls.push_back(call.call);
    }
    EXPECT_EQ(calls, (std::vector<DosCall>{DosCall::open, DosCall::create, DosCall::close, DosCall::open}));
    // Both opens must ask for write access under the same full path.
    for (const auto& call : dos.calls(DosCall::open)) {
        EXPECT_EQ(call.asked, platform::access::write);
        EXPECT_EQ(call.path, R"(C:\WORK\SUB\FILE.TXT)");
    }
    EXPECT_EQ(dos.calls(DosCall::create).front().asked, 0u);
}

// The failure alone would not show that no file was made, so the log is checked for a create as
// well.
TEST_F(OpenChannel, ReadModeNeverCreates) {
    EXPECT_EQ(failure_of([] { open_channel("file.txt", 1, default_record_length, read); }), Failure::file_not_found);
    EXPECT_TRUE(dos.calls(DosCall::create).empty());
    EXPECT_EQ(dos.calls(DosCall::open).front().asked, platform::access::read);
}

// The same fault is injected for both versions, and the number of extended-error calls must be 0
// for version 2 and 1 for version 3.
TEST_F(OpenChannel, TheExtendedErrorIsAskedOnlyFromDos3On) {
    for (const std::uint8_t major : {2, 3}) {
        reset_machine();
        // The version is set after the reset, which builds a new machine and would lose it.
        dos.set_version({major, 0});
        dos.inject(fault(DosCall::open, DosError::access_denied, 0x20));
        (void)failure_of([] { open_channel("file.txt", 1, default_record_length, read); });
        EXPECT_EQ(dos.calls(DosCall::extended_error).size(), major >= 3 ? 1u : 0u);
    }
}

// Opening TMP for writing while channel 1 reads it could destroy the input, so the refusal must
// come before the system is asked for anything.
TEST_F(OpenChannel, WritingAFileThatAChannelHoldsIsRefusedBeforeAnySystemCall) {
    dos.add_file(R"(C:\WORK\SUB\TMP)", "the input");
    // Normalisation keeps forward slashes, so C:/WORK/SUB/TMP stays a different text from
    // C:\WORK\SUB\TMP; the check has to match them all the same.
    for (const std::string_view spelling : {"TMP", "tmp", R"(.\tmp)", R"(C:\WORK\SUB\TMP)", "c:tmp", R"(..\sub\tmp)",
                                            "C:/WORK/SUB/TMP", R"(\work\sub\tmp)"}) {
        SCOPED_TRACE(spelling);
        open_channel(spelling, 1, default_record_length, read);
        // Channel 1's own open is in the log until here and would otherwise be counted below.
        dos.clear_log();
        EXPECT_EQ(failure_of([] { open_channel("TMP", 2, default_record_length, write); }), Failure::file_already_open);
        EXPECT_TRUE(dos.calls(DosCall::open).empty());
        EXPECT_TRUE(dos.calls(DosCall::create).empty());
        EXPECT_TRUE(dos.calls(DosCall::write).empty());
        EXPECT_EQ(dos.file_bytes(R"(C:\WORK\SUB\TMP)"), "the input");
        close_channels({1});
    }
    // Reading makes no check: one file may be read on two channels, or read while written.
    open_channel("tmp", 1, default_record_length, write);
    // The same name that was refused for writing is accepted here, because the check belongs to
    // write mode only.
    open_channel("tmp", 3, default_record_length, read);
    open_channel("tmp", 4, default_record_length, read);
}

// Records of 32000 bytes soon fill the 64 KB data area. The order matters to callers: the system's
// open comes first and the record is allotted afterwards, so a lack of memory has to give back the
// handle just opened.
TEST_F(OpenChannel, OutOfMemoryComesAfterTheOpenAndLeavesNoHandle) {
    const auto handles = dos.open_handles().size();
    std::int16_t channel = 1;
    Failure failure = Failure::none;
    // The bound of 20 only stops the loop if memory never runs out, and the check after it then
    // fails.
    while (failure == Failure::none && channel < 20) {
        failure = failure_of([&] { open_channel("big" + std::to_string(channel), channel, 32000, write); });
        ++channel;
    }
    EXPECT_EQ(failure, Failure::out_of_memory);
    // The loop steps past the channel that failed, and this goes back to it. If channel 3 were the
    // first to fail, the loop would end at 4, this gives 3, and channels 1 and 2 hold the handles
    // counted below.
    --channel;
    // The file was created before the record found no room, and stays, as after any failed open.
    EXPECT_TRUE(dos.exists(R"(C:\WORK\SUB\BIG)" + std::to_string(channel)));
    EXPECT_EQ(dos.open_handles().size(), handles + static_cast<std::size_t>(channel - 1));
    // The open's own run errors come before the lack of memory.
    EXPECT_EQ(failure_of([&] { open_channel("missing.txt", 19, 32000, read); }), Failure::file_not_found);
    EXPECT_EQ(failure_of([&] { open_channel("nowhere\\x.txt", 19, 32000, read); }), Failure::path_not_found);
    // BIG1 exists and may be read while channel 1 writes it, so this open succeeds at the system
    // and fails only for want of memory.
    EXPECT_EQ(failure_of([&] { open_channel("big1", 19, 32000, read); }), Failure::out_of_memory);
    // The three failures above must not have left a handle either.
    EXPECT_EQ(dos.open_handles().size(), handles + static_cast<std::size_t>(channel - 1));
}

// NUL is a character device, for which the open must also set raw mode; a failure of that late
// step has to undo the whole open.
TEST_F(OpenChannel, ACharacterDeviceIsSwitchedToRawModeOrTheOpenFails) {
    open_channel("NUL", 1, default_record_length, write);
    // An assert and not an expect, because back() on an empty list is undefined.
    ASSERT_FALSE(dos.calls(DosCall::set_device_information).empty());
    const auto set = dos.calls(DosCall::set_device_information).back();
    // MS-DOS refuses this call unless the high byte is zero, so the upper bits read from the
    // device must not be passed back.
    EXPECT_EQ(set.asked & 0xFF00u, 0u);
    EXPECT_NE(set.asked & platform::device_info::raw_mode, 0u);
    EXPECT_TRUE(dos.raw_mode(channel_handle(1)));

    // Counted with channel 1 open, so the second open must end with exactly that many.
    const auto handles = dos.open_handles().size();
    dos.inject({.call = DosCall::set_device_information, .error = DosError::invalid_function});
    EXPECT_EQ(failure_of([] { open_channel("NUL", 2, default_record_length, read); }), Failure::device_io_error);
    EXPECT_EQ(channel_record(2), nullptr);
    EXPECT_EQ(dos.open_handles().size(), handles);
}

// With its colon a reserved name is recognised before the file-name rules apply. CON: and NUL: are
// not reserved, so their colon makes them bad file names, while CON without one goes to the system
// and opens.
TEST_F(OpenChannel, ReservedDeviceNames) {
    // PIPE: is refused in both modes, but with channel 0 the channel error wins, so the channel is
    // checked before the device.
    run({
        {"KYBD: opens for reading", "KYBD:", read, nothing, Failure::none},
        {"KYBD: cannot be written", "kybd:", write, nothing, Failure::bad_file_mode},
        {"SCRN: cannot be read", "SCRN:", read, nothing, Failure::bad_file_mode},
        {"CONS: cannot be read", "CONS:", read, nothing, Failure::bad_file_mode},
        {"LPT1: cannot be read", "LPT1:", read, nothing, Failure::bad_file_mode},
        {"LPT2: cannot be read", "LPT2:", read, nothing, Failure::bad_file_mode},
        {"LPT3: cannot be read", "LPT3:", read, nothing, Failure::bad_file_mode},
        {"PIPE: for reading", "PIPE:", read, nothing, Failure::device_unavailable},
        {"PIPE: for writing", "PIPE:", write, nothing, Failure::device_unavailable},
        {"PIPE: checks the channel first", "PIPE:", read, nothing, Failure::bad_file_name_or_number, 0},
        {"SCRN: for writing", "SCRN:", write, nothing, Failure::none},
        {"LPT1: for writing", "LPT1:", write, nothing, Failure::none},
        {"COM1: for reading", "COM1:9600,N,8,1", read, nothing, Failure::none},
        {"COM2: for writing", "COM2:", write, nothing, Failure::none},
        {"CON: is no reserved name", "CON:", read, nothing, Failure::bad_file_name},
        {"NUL: is no reserved name", "NUL:", write, nothing, Failure::bad_file_name},
        {"CON is the system's device", "CON", read, nothing, Failure::none},
    });
}

// A keyboard channel cannot be read with read_to_end, whose loop starts with the test that fails
// here, so the lines are read directly.
TEST_F(OpenChannel, AKeyboardChannelFailsItsEndOfFileTest) {
    open_channel("KYBD:", 1, default_record_length, read);
    EXPECT_EQ(failure_of([] { (void)end_of_file(1); }), Failure::illegal_function_call);
    // The keyboard is read through standard input, and a reserved device makes no look-ahead
    // after a carriage return, so the line feed begins the next line.
    dos.type_ahead("ab\r\ncd\r");
    EXPECT_EQ(read_line_of(1), "ab");
    EXPECT_EQ(read_line_of(1), "\ncd");
    // No handle of its own is opened for the keyboard; the reads go to the standard one.
    for (const auto& call : dos.calls(DosCall::read)) EXPECT_EQ(call.handle, platform::standard_input);
    // The close must drop the channel but leave that shared handle alone, or the rest of the run
    // would lose its input.
    close_channels({1});
    EXPECT_EQ(std::ranges::count(dos.open_handles(), platform::standard_input), 1) << "standard input stays open";
}

}  // namespace
}  // namespace korvelin::files

namespace korvelin::files {
namespace {

TEST_F(OpenChannel, DeviceChannelsWriteToTheirDevices) {
    // Standard output leads to NUL, so text that reaches the display cannot have passed through
    // it.
    dos.redirect(platform::standard_output, "NUL");
    open_channel("SCRN:", 3, default_record_length, write);
    open_channel("LPT1:", 4, default_record_length, write);
    select_channel_for_printing(3);
    print_to_selected_channel("on the ", frame::LineEnd::without);
    // A print without a line end keeps the channel selected, which lets the next call continue the
    // same line; the one with a line end drops it.
    EXPECT_TRUE(channel_selected());
    print_to_selected_channel("screen", frame::LineEnd::with);
    EXPECT_FALSE(channel_selected());
    // The text has 13 characters, and the fourteenth checks that a blank follows it.
    EXPECT_EQ(dos.display().row_text(0).substr(0, 14), "on the screen ");
    EXPECT_EQ(dos.display().state().cursor_row, 1) << "the line end moved the cursor down";

    // The printer channel is the system's LPT1, one byte a time in raw mode.
    dos.clear_log();
    select_channel_for_printing(4);
    print_to_selected_channel("p", frame::LineEnd::with);
    close_channels({3, 4});
    const auto writes = dos.calls(DosCall::write);
    // The letter, the carriage return and the line feed go out as three writes of one byte each,
    // after the log was cleared.
    EXPECT_EQ(writes.size(), 3u);
    for (const auto& w : writes) EXPECT_EQ(w.asked, 1u);
    // Two channels were closed, but only the printer's made a system call.
    EXPECT_EQ(dos.calls(DosCall::close).size(), 1u) << "the screen channel has no handle to close";
}

}  // namespace
}  // namespace korvelin::files
