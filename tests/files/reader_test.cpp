// The text line reader on the simulated machine: line ends, the end of the data, system reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files_fixture.h"
#include "services/files/channels.h"
#include "services/files/reader.h"

namespace korvelin::files {
namespace {

using frame::Failure;
using platform::DosCall;
using platform::DosError;
using testing::FilesTest;
using Lines = std::vector<std::string>;

class Reader : public FilesTest {
protected:
    // Reads the file as the converter does: the end-of-file test before every read.
    Lines lines_of(std::string_view bytes) {
        dos.add_file(R"(C:\WORK\SUB\IN.TXT)", bytes);
        open_channel("in.txt", 1, default_record_length, ChannelMode::read);
        Lines lines = read_to_end(1);
        close_channels({1});
        return lines;
    }
};

TEST_F(Reader, SplitsLinesByTheLineEndRules) {
    const std::string block_end = std::string(511, 'x') + "\r";
    const struct {
        std::string name;
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"empty file", "", {}},
        {"1Ah first", "\x1A" "AB\r\n", {}},
        {"CR LF", "AB\r\n", {"AB"}},
        {"no line end", "AB", {"AB"}},
        {"1Ah after a line", "AB\r\n\x1A" "CD", {"AB"}},
        {"1Ah in a line", "A\x1A" "B\r\n", {"A"}},
        {"CR LF alone", "\r\n", {""}},
        {"CR CR LF", "\r\r\n", {"", ""}},
        {"lone CR", "A\rB", {"A", "B"}},
        {"LF alone is text", "A\nB\n", {"A\nB\n"}},
        {"LF after a line end", "A\r\n\nB\r\n", {"A", "\nB"}},
        {"LF CR is text", "A\n\rB\r", {"A\n\rB"}},
        {"LF LF CR", "A\n\n\rB", {"A\n\n\rB"}},
        {"00h after LF ends the LF state", std::string("A\n\0\rB", 5), {"A\n", "B"}},
        {"00h dropped", std::string("A\0B\r", 4), {"AB"}},
        {"only 00h", std::string("\0\0\0", 3), {""}},
        {"CR then the end", "A\r", {"A"}},
        {"CR then 1Ah", "A\r\x1A", {"A"}},
        {"control and high bytes stay", "\t\x01\x84\xFF\x7F\r\n", {"\t\x01\x84\xFF\x7F"}},
        {"CR at a block's end, LF at the next one's start", block_end + "\nY\r\n", {std::string(511, 'x'), "Y"}},
        {"CR at a block's end, text at the next one's start", block_end + "Y", {std::string(511, 'x'), "Y"}},
        {"255 bytes", std::string(255, 'a') + "\r\n", {std::string(255, 'a')}},
        {"256 bytes", std::string(256, 'b') + "\r\n", {std::string(256, 'b')}},
        {"1,000 bytes", std::string(1000, 'c'), {std::string(1000, 'c')}},
        {"20,000 bytes", std::string(20000, 'd') + "\r\nE", {std::string(20000, 'd'), "E"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dos.clear_log();
        EXPECT_EQ(lines_of(c.bytes), c.lines);
        (void)dos.delete_file(R"(C:\WORK\SUB\IN.TXT)");
    }
}

TEST_F(Reader, ReadsAFileFiveHundredAndTwelveBytesAtATime) {
    dos.add_file(R"(C:\WORK\SUB\IN.TXT)", std::string(998, 'a') + "\r\n");
    open_channel("in.txt", 1, default_record_length, ChannelMode::read);
    EXPECT_TRUE(dos.calls(DosCall::read).empty()) << "no data is read at open";
    EXPECT_EQ(read_to_end(1), Lines{std::string(998, 'a')});
    EXPECT_EQ(dos.answers(DosCall::read), (std::vector<std::uint32_t>{512, 488, 0}));
    for (const auto& call : dos.calls(DosCall::read)) EXPECT_EQ(call.asked, 512u);
}

TEST_F(Reader, AnEmptyFileTakesOneRead) {
    dos.add_file(R"(C:\WORK\SUB\IN.TXT)", "");
    open_channel("in.txt", 1, default_record_length, ChannelMode::read);
    EXPECT_EQ(end_of_file(1), -1);
    EXPECT_EQ(end_of_file(1), -1);
    EXPECT_EQ(dos.answers(DosCall::read), (std::vector<std::uint32_t>{0}));
}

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
    EXPECT_EQ(failure_of([&] { read_line(2, line); }), Failure::input_past_end_of_file);
    EXPECT_EQ(failure_of([] { (void)end_of_file(2); }), Failure::bad_file_mode);
    for (const std::int16_t channel : {0, 3, 255, 256, -1}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(failure_of([&] { read_line(channel, line); }), Failure::bad_file_name_or_number);
        EXPECT_EQ(failure_of([&] { (void)end_of_file(channel); }), Failure::bad_file_name_or_number);
    }
}

TEST_F(Reader, ALineTooLongForTheStringSpaceIsOutOfStringSpace) {
    dos.add_file(R"(C:\WORK\SUB\IN.TXT)", std::string(40000, 'a'));
    open_channel("in.txt", 1, default_record_length, ChannelMode::read);
    frame::Text line;
    EXPECT_EQ(failure_of([&] { read_line(1, line); }), Failure::out_of_string_space);
}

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
        dos.type_ahead("A\r\n");
        open_channel(c.file, 1, default_record_length, ChannelMode::read);
        dos.inject({.call = DosCall::read, .error = DosError::access_denied, .extended = c.extended});
        EXPECT_EQ(failure_of([] { (void)end_of_file(1); }), c.expected);
        EXPECT_EQ(dos.calls(DosCall::extended_error).size(), c.version.major >= 3 && c.file != "CON" ? 1u : 0u);
        // The channel stays open and reads on.
        EXPECT_EQ(end_of_file(1), 0);
        EXPECT_EQ(read_line_of(1), "A");
    }
}

TEST_F(Reader, AnyRecordLengthIsTheBufferSize) {
    dos.add_file(R"(C:\WORK\SUB\IN.TXT)", std::string(300, 'a'));
    open_channel("in.txt", 1, 128, ChannelMode::read);
    EXPECT_EQ(read_line_of(1), std::string(300, 'a'));
    EXPECT_EQ(dos.answers(DosCall::read), (std::vector<std::uint32_t>{128, 128, 44, 0}));
}

}  // namespace
}  // namespace korvelin::files
