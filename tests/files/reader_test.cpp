// The text line reader on the simulated machine: line ends, the end of the data, system reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files_fixture.h"
#include "services/files/channels.h"
#include "services/files/reader.h"
#include "services/files/writer.h"
#include "support/line_end_cases.h"

namespace korvelin::files {
namespace {

using frame::Failure;
using platform::DosCall;
using platform::DosError;
using testing::FilesTest;
using Lines = std::vector<std::string>;

// lines_of covers the tests that need only the resulting lines. Tests that look at something
// between the open and the close work channel 1 themselves.
class Reader : public FilesTest {
protected:
    // Reads the file as the converter does: the end-of-file test before every read.
    Lines lines_of(std::string_view bytes) {
        // The file is stored under its full path but opened as in.txt, so the open has to supply
        // the current directory and ignore letter case. The file stays on the machine after the
        // close, which is why the loops that call this helper delete it after each input.
        dos.add_file(R"(C:\WORK\SUB\IN.TXT)", bytes);
        open_channel("in.txt", 1, default_record_length, ChannelMode::read);
        Lines lines = read_to_end(1);
        close_channels({1});
        return lines;
    }
};

TEST_F(Reader, SplitsLinesByTheLineEndRules) {
    for (const auto& c : testing::line_end_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines_of(c.bytes), c.lines);
        (void)dos.delete_file(R"(C:\WORK\SUB\IN.TXT)");
    }
}

// The 511 x's and the carriage return fill the first block of 512 bytes, so the line feed is the
// first of the 2 bytes in the second block. It must still be dropped as part of the line end: if
// it were taken as data, the second line would be a line feed and Y. The closing 0 is the read
// that finds the end of the data.
TEST_F(Reader, TakesTheLineFeedAfterACarriageReturnFromTheNextBlock) {
    EXPECT_EQ(lines_of(std::string(511, 'x') + "\r\nY"), (Lines{std::string(511, 'x'), "Y"}));
    EXPECT_EQ(dos.answers(DosCall::read), (std::vector<std::uint32_t>{512, 2, 0}));
}

// A line end in the last bytes of a block, where the byte after the carriage return is in the
// same block or only in the next one: the lines, and the reads, are the same wherever it falls.
TEST_F(Reader, ALineEndAtTheEndOfABlockGivesTheSameLinesWhereverItFalls) {
    // byte is what follows the carriage return, and rest is the lines expected after the x's once
    // Z and a normal line end have been added.
    struct After {
        std::string byte;
        Lines rest;
    };
    // A line feed or a zero byte after the carriage return is swallowed, any other letter starts
    // the next line, a second carriage return makes an empty line, and 1Ah ends the data so that Z
    // is not delivered. The zero byte is built with a count because a plain literal would give an
    // empty string.
    const After afters[] = {
        {"\n", {"Z"}},
        {"Y", {"YZ"}},
        {"\r", {"", "Z"}},
        {std::string(1, '\0'), {"Z"}},
        {"\x1a", {}},
    };
    // The carriage return sits at offset 508 to 511 of a block whose last offset is 511. At 510
    // the byte after it is the last of the block; at 511 it is the first of the next one. The
    // whole file is then 513 to 516 bytes, so the second read delivers 1 to 4 bytes.
    for (std::size_t before = 508; before <= 511; ++before) {
        for (const After& after : afters) {
            SCOPED_TRACE("carriage return at " + std::to_string(before) + ", then byte " +
                         std::to_string(static_cast<unsigned char>(after.byte[0])));
            const std::string bytes = std::string(before, 'x') + "\r" + after.byte + "Z\r\n";
            Lines expected{std::string(before, 'x')};
            expected.insert(expected.end(), after.rest.begin(), after.rest.end());
            EXPECT_EQ(lines_of(bytes), expected);
            // The read counts are compared only where the data runs to the physical end of the
            // file; 1Ah stops the lines earlier.
            if (after.byte != "\x1a") {
                EXPECT_EQ(dos.answers(DosCall::read),
                          (std::vector<std::uint32_t>{512, static_cast<std::uint32_t>(bytes.size() - 512), 0}));
            }
            (void)dos.delete_file(R"(C:\WORK\SUB\IN.TXT)");
            // Without this the answers of earlier cases would stay in the log and the exact
            // comparison above would fail from the second case on.
            dos.clear_log();
        }
    }
}

// The 998 letters and the line end make 1,000 bytes, which arrive as 512 and 488. The reader asks
// for a full 512 each time, even when less is left, and learns of the end from an answer of 0.
TEST_F(Reader, ReadsAFileFiveHundredAndTwelveBytesAtATime) {
    dos.add_file(R"(C:\WORK\SUB\IN.TXT)", std::string(998, 'a') + "\r\n");
    open_channel("in.txt", 1, default_record_length, ChannelMode::read);
    EXPECT_TRUE(dos.calls(DosCall::read).empty()) << "no data is read at open";
    EXPECT_EQ(read_to_end(1), Lines{std::string(998, 'a')});
    EXPECT_EQ(dos.answers(DosCall::read), (std::vector<std::uint32_t>{512, 488, 0}));
    for (const auto& call : dos.calls(DosCall::read)) EXPECT_EQ(call.asked, 512u);
}

// The second test must answer from what the first one found out. Asking the system again would
// show up as a second 0 in the log.
TEST_F(Reader, AnEmptyFileTakesOneRead) {
    dos.add_file(R"(C:\WORK\SUB\IN.TXT)", "");
    open_channel("in.txt", 1, default_record_length, ChannelMode::read);
    EXPECT_EQ(end_of_file(1), -1);
    EXPECT_EQ(end_of_file(1), -1);
    EXPECT_EQ(dos.answers(DosCall::read), (std::vector<std::uint32_t>{0}));
}

// On a device 1Ah is ordinary data, where in a file it ends the input. The end-of-file test takes
// A and keeps it for the first line. The byte after the first carriage return is B, which is kept
// for the second line; the one after the second is a line feed, which is dropped. That makes six
// reads of one byte for the six bytes typed.
TEST_F(Reader, ACharacterDeviceIsReadOneBytePerCallAnd1AhIsData) {
    dos.type_ahead("A\x1A\rB\r\n");
    open_channel("CON", 1, default_record_length, ChannelMode::read);
    EXPECT_TRUE(dos.raw_mode(channel_handle(1)));
    EXPECT_EQ(end_of_file(1), 0);
    EXPECT_EQ(read_line_of(1), "A\x1A");
    EXPECT_EQ(read_line_of(1), "B");
    for (const auto& call : dos.calls(DosCall::read)) EXPECT_EQ(call.asked, 1u);
    EXPECT_EQ(dos.answers(DosCall::read), (std::vector<std::uint32_t>{1, 1, 1, 1, 1, 1}));
    // The console gives no more: the end comes when the device delivers nothing.
    EXPECT_EQ(end_of_file(1), -1);
}

TEST_F(Reader, TheNullDeviceEndsAtOnce) {
    open_channel("NUL", 1, default_record_length, ChannelMode::read);
    EXPECT_EQ(end_of_file(1), -1);
    EXPECT_EQ(failure_of([] {
                  frame::Text line;
                  read_line(1, line);
              }),
              Failure::input_past_end_of_file);
}

// The test may have to fetch data to know its answer, but what it fetched must still reach the
// next read_line. B has no line end and is still delivered as a line before the end is reported.
TEST_F(Reader, TheEndOfFileTestNeverConsumesData) {
    dos.add_file(R"(C:\WORK\SUB\IN.TXT)", "A\r\nB");
    open_channel("in.txt", 1, default_record_length, ChannelMode::read);
    EXPECT_EQ(end_of_file(1), 0);
    EXPECT_EQ(end_of_file(1), 0);
    EXPECT_EQ(read_line_of(1), "A");
    EXPECT_EQ(end_of_file(1), 0);
    EXPECT_EQ(read_line_of(1), "B");
    EXPECT_EQ(end_of_file(1), -1);
}

TEST_F(Reader, ReadingPastTheEndAndWrongChannelsAreRunErrors) {
    dos.add_file(R"(C:\WORK\SUB\IN.TXT)", "A");
    open_channel("in.txt", 1, default_record_length, ChannelMode::read);
    open_channel("out.txt", 2, default_record_length, ChannelMode::write);
    frame::Text line;
    read_line(1, line);
    EXPECT_EQ(failure_of([&] { read_line(1, line); }), Failure::input_past_end_of_file);
    EXPECT_EQ(line.view(), "A") << "a failed read leaves the line as it was";
    // The two calls differ on a channel open for writing: read_line reports the end of the input,
    // while end_of_file reports the wrong mode.
    EXPECT_EQ(failure_of([&] { read_line(2, line); }), Failure::input_past_end_of_file);
    EXPECT_EQ(failure_of([] { (void)end_of_file(2); }), Failure::bad_file_mode);
    // Channels 0, 256 and -1 can't be opened numbers here, and 3 and 255 simply have no file; both
    // kinds give the same failure.
    for (const std::int16_t channel : {0, 3, 255, 256, -1}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(failure_of([&] { read_line(channel, line); }), Failure::bad_file_name_or_number);
        EXPECT_EQ(failure_of([&] { (void)end_of_file(channel); }), Failure::bad_file_name_or_number);
    }
}

// A channel number closed and opened again takes the ways of its new open, not of its old one.
TEST_F(Reader, AReopenedChannelNumberIsReadAndWrittenAsItsNewOpenSays) {
    dos.add_file(R"(C:\WORK\SUB\IN.TXT)", "A\r\n");
    frame::Text line;
    open_channel("in.txt", 1, default_record_length, ChannelMode::read);
    EXPECT_EQ(end_of_file(1), 0);
    close_channels({1});
    open_channel("out.txt", 1, default_record_length, ChannelMode::write);
    EXPECT_EQ(failure_of([] { (void)end_of_file(1); }), Failure::bad_file_mode);
    EXPECT_EQ(failure_of([&] { read_line(1, line); }), Failure::input_past_end_of_file);
    select_channel_for_printing(1);
    print_to_selected_channel("B", frame::LineEnd::with);
    close_channels({1});
    open_channel("in.txt", 1, default_record_length, ChannelMode::read);
    // The refused selection must leave the reading side untouched, so the line and the end that
    // follow are still found on the same channel.
    EXPECT_EQ(failure_of([] { select_channel_for_printing(1); }), Failure::bad_file_mode);
    EXPECT_EQ(read_line_of(1), "A");
    EXPECT_EQ(end_of_file(1), -1);
    close_channels({1});
    EXPECT_EQ(dos.file_bytes(R"(C:\WORK\SUB\OUT.TXT)"), "B\r\n");
    EXPECT_EQ(failure_of([] { (void)end_of_file(1); }), Failure::bad_file_name_or_number);
}

// With no line end in the file, all 40,000 bytes belong to one line. The reader must raise the
// failure rather than hand back a part of the line.
TEST_F(Reader, ALineTooLongForTheStringSpaceIsOutOfStringSpace) {
    dos.add_file(R"(C:\WORK\SUB\IN.TXT)", std::string(40000, 'a'));
    open_channel("in.txt", 1, default_record_length, ChannelMode::read);
    frame::Text line;
    EXPECT_EQ(failure_of([&] { read_line(1, line); }), Failure::out_of_string_space);
}

// Each case injects the same error code, access_denied, so the result depends on the extended
// error, the system version and the kind of channel. Before version 3.0 the extended error is not
// asked for, and for a character device it is not asked for either.
TEST_F(Reader, ReadErrorsMapByDeviceAndExtendedError) {
    const struct {
        std::string name;
        std::string file;
        std::optional<std::uint16_t> extended;
        platform::Version version;
        Failure expected;
    } cases[] = {
        {"sharing violation", "IN.TXT", 0x20, {5, 0}, Failure::permission_denied},
        {"lock violation", "IN.TXT", 0x21, {3, 30}, Failure::permission_denied},
        {"other error", "IN.TXT", 0x05, {5, 0}, Failure::path_file_access_error},
        {"no extended error before 3.0", "IN.TXT", 0x20, {2, 11}, Failure::path_file_access_error},
        {"character device", "CON", 0x20, {5, 0}, Failure::device_io_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_machine();
        dos.set_version(c.version);
        dos.add_file(R"(C:\WORK\SUB\IN.TXT)", "A\r\n");
        // Both sources are filled in each case, so the same steps serve the file and the console;
        // only the CON case reads these typed bytes.
        dos.type_ahead("A\r\n");
        open_channel(c.file, 1, default_record_length, ChannelMode::read);
        // The injected error hits one read only, which lets the checks below show that the same
        // channel delivers its data on the next try.
        dos.inject({.call = DosCall::read, .error = DosError::access_denied, .extended = c.extended});
        EXPECT_EQ(failure_of([] { (void)end_of_file(1); }), c.expected);
        EXPECT_EQ(dos.calls(DosCall::extended_error).size(), c.version.major >= 3 && c.file != "CON" ? 1u : 0u);
        // The channel stays open and reads on.
        EXPECT_EQ(end_of_file(1), 0);
        EXPECT_EQ(read_line_of(1), "A");
    }
}

// With a record length of 128 the 300 bytes arrive as 128, 128 and 44, and the line is joined
// across the three blocks. As it has no line end, only the answer of 0 completes it.
TEST_F(Reader, AnyRecordLengthIsTheBufferSize) {
    dos.add_file(R"(C:\WORK\SUB\IN.TXT)", std::string(300, 'a'));
    open_channel("in.txt", 1, 128, ChannelMode::read);
    EXPECT_EQ(read_line_of(1), std::string(300, 'a'));
    EXPECT_EQ(dos.answers(DosCall::read), (std::vector<std::uint32_t>{128, 128, 44, 0}));
}

}  // namespace
}  // namespace korvelin::files
