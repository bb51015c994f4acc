// The text line writer on the simulated machine: the bytes, the system writes, flush, close, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "services/files/channels.h"
#include "services/files/writer.h"
#include "services/frame/run_error.h"
#include "services/screen/screen.h"

namespace korvelin::files {
namespace {

using frame::Failure;
using platform::DosCall;
using platform::DosError;
using testing::FilesTest;

// Where a file opened as plain TMP ends up; the tests use it to look at the stored bytes without
// going through a channel.
constexpr const char* tmp = R"(C:\WORK\SUB\TMP)";

class Writer : public FilesTest {
protected:
    // Channel 2 is also the default of print, so a test can open and print without naming a
    // channel.
    void open_tmp() { open_channel("TMP", 2, default_record_length, ChannelMode::write); }
    // As the program's print statement calls the writer: inside a call into the services, whose
    // end lets go of the file that a failure inside concerned.
    void print(std::string_view line, std::int16_t channel = 2) {
        // Needed before each line, because the line end printed below ends the selection.
        select_channel_for_printing(channel);
        const frame::ServiceCall call(frame::Site::current());
        print_to_selected_channel(line, frame::LineEnd::with);
    }
};

// The writer passes the text through unchanged: a zero byte, a line end inside the text and 1Ah
// are plain bytes to it. The literal begins with a zero byte, so its length of 5 has to be given,
// and 7 with the line end added.
TEST_F(Writer, EveryLineIsItsTextAndCarriageReturnLineFeed) {
    open_tmp();
    print("AB");
    print("");
    print(std::string(300, 'x'));
    print(std::string("\0\t\r\n\x1A", 5));
    close_channels({2});
    EXPECT_EQ(dos.file_bytes(tmp), "AB\r\n\r\n" + std::string(300, 'x') + "\r\n" + std::string("\0\t\r\n\x1A\r\n", 7));
}

// The converter prints through the screen's print, which puts a text that the buffer holds with its
// line end straight into it: the file, its system writes and the selection are those of the writer
// itself, wherever the texts end against the buffer.
TEST_F(Writer, APrintThroughTheScreenWritesAsTheWriterDoes) {
    // The lengths lie around the points where a text, with or without its 2 bytes of line end,
    // just fits or just overruns the 512-byte buffer.
    for (const std::size_t length : {0u, 1u, 253u, 508u, 509u, 510u, 511u, 512u, 600u}) {
        std::vector<std::vector<std::uint32_t>> asked;
        std::vector<std::optional<std::string>> bytes;
        // The first pass goes through the screen and the second to the writer, so index 0 and
        // index 1 below are those two. Each starts on a fresh machine, or the second would find
        // the first one's file.
        for (const bool through_screen : {true, false}) {
            SCOPED_TRACE(::testing::Message() << length << (through_screen ? " through the screen" : " to the writer"));
            reset_machine();
            open_tmp();
            dos.clear_log();
            // The six texts have length, length + 1 and length + 2 bytes, twice over, while the
            // line end alternates. Each of the three sizes is thus printed once without and once
            // with a line end, at different fill levels of the buffer.
            for (std::size_t i = 0; i < 6; ++i) {
                const std::string text(length + i % 3, static_cast<char>('a' + i));
                const frame::LineEnd end = i % 2 == 0 ? frame::LineEnd::without : frame::LineEnd::with;
                select_channel_for_printing(2);
                if (through_screen && end == frame::LineEnd::with) {
                    screen::print_with_line_end(text);
                } else if (through_screen) {
                    screen::print_without_line_end(text);
                } else {
                    const frame::ServiceCall call(frame::Site::current());
                    print_to_selected_channel(text, end);
                }
                EXPECT_EQ(channel_selected(), end == frame::LineEnd::without) << i;
            }
            close_channels({2});
            asked.push_back(dos.asked(DosCall::write));
            bytes.push_back(dos.file_bytes(tmp));
        }
        EXPECT_EQ(asked[0], asked[1]) << length;
        EXPECT_EQ(bytes[0], bytes[1]) << length;
    }
}

// The buffer is flushed when a byte no longer fits, not when it becomes full. The letter b is byte
// 513: it forces out a write of 0 bytes, which cuts the file at its start, and then the 512
// waiting bytes. One byte stays behind, and 485 letters with their line end bring it to the 488
// that close writes.
TEST_F(Writer, HandsTheBufferOverAtThe513thByteAndTheRestAtClose) {
    open_tmp();
    print(std::string(510, 'a'));  // 512 bytes with its line end
    EXPECT_TRUE(dos.calls(DosCall::write).empty()) << "a full buffer waits for one more byte";
    select_channel_for_printing(2);
    print_to_selected_channel("b", frame::LineEnd::without);
    EXPECT_EQ(dos.asked(DosCall::write), (std::vector<std::uint32_t>{0, 512}));
    print(std::string(485, 'c'));  // 1,000 bytes in all
    EXPECT_EQ(dos.asked(DosCall::write), (std::vector<std::uint32_t>{0, 512}));
    close_channels({2});
    EXPECT_EQ(dos.asked(DosCall::write), (std::vector<std::uint32_t>{0, 512, 488}));
    EXPECT_EQ(dos.file_bytes(tmp)->size(), 1000u);
    // The move to the end comes after the last write, the close after it.
    const auto& log = dos.log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].call, DosCall::move_pointer);
    EXPECT_EQ(log.back().call, DosCall::close);
}

// Whatever the lengths of the lines, the file goes to the system in calls of exactly 512 bytes,
// the rest at close, and the bytes are the lines' in order.
TEST_F(Writer, EveryWriteButTheLastIsExactly512BytesWhereverTheLinesEnd) {
    // TMP is not removed between lengths, so from the second length on the open finds the file of
    // the one before, and the comparison of bytes also shows that nothing of it remains.
    for (const std::size_t length : {1u, 7u, 253u, 509u, 510u, 511u, 600u, 1500u}) {
        open_tmp();
        dos.clear_log();
        std::string expected;
        // More than 2,560 bytes guarantee at least five full blocks before the last write. With
        // length 1 the lines take 3 bytes and the loop stops at 2,601, leaving 41 for close.
        for (std::size_t i = 0; expected.size() < 2600; ++i) {
            const std::string line(length, static_cast<char>('a' + i % 26));
            print(line);
            expected += line + "\r\n";
        }
        close_channels({2});
        std::vector<std::uint32_t> asked = dos.asked(DosCall::write);
        // The first flush begins with the cut of the file that the open found.
        ASSERT_FALSE(asked.empty()) << length;
        EXPECT_EQ(asked.front(), 0u) << length;
        asked.erase(asked.begin());
        ASSERT_FALSE(asked.empty()) << length;
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < asked.size(); ++i) {
            total += asked[i];
            if (i + 1 < asked.size()) {
                EXPECT_EQ(asked[i], 512u) << "line length " << length << ", write " << i;
            }
        }
        // The last write may itself be a full block. With length 510 a line takes exactly 512
        // bytes, so six lines make 3,072 and close hands over the sixth block. What must not
        // happen is an extra write of 0 bytes, which would be a cut.
        EXPECT_GT(asked.back(), 0u) << length;
        EXPECT_LE(asked.back(), 512u) << length;
        EXPECT_EQ(total, expected.size()) << length;
        EXPECT_EQ(dos.file_bytes(tmp), expected) << length;
    }
}

// Opening an existing file for writing does not empty it. The 5 new bytes wait in the buffer, and
// the cut comes with the first flush, here the one made by close.
TEST_F(Writer, AReusedFileKeepsItsOldBytesUntilTheFirstFlush) {
    dos.add_file(tmp, std::string(2000, 'o'));
    open_tmp();
    print("new");
    EXPECT_EQ(dos.file_bytes(tmp)->size(), 2000u);
    close_channels({2});
    EXPECT_EQ(dos.file_bytes(tmp), "new\r\n");
}

// Close must make the cut even when no byte is waiting. Otherwise a reused file would keep its old
// contents after a run that printed nothing to it. No data write follows the cut.
TEST_F(Writer, AFileThatGetsNoLineIsEmptyAfterCloseWhetherNewOrReused) {
    for (const bool reused : {false, true}) {
        SCOPED_TRACE(reused ? "reused" : "created");
        reset_machine();
        if (reused) dos.add_file(tmp, "old contents\r\n");
        open_tmp();
        close_channels({2});
        EXPECT_EQ(dos.file_bytes(tmp), "");
        EXPECT_EQ(dos.asked(DosCall::write), (std::vector<std::uint32_t>{0}));
    }
}

TEST_F(Writer, ClosingAChannelThatIsNotOpenDoesNothing) {
    open_tmp();
    close_channels({2});
    dos.clear_log();
    // Unlike a selection, a close passes over numbers that are closed, unused or out of range
    // without raising a failure.
    close_channels({2, 7, 0, 256});
    close_all_channels();
    EXPECT_TRUE(dos.log().empty());
}

TEST_F(Writer, SelectingAChannelChecksItAndALineEndEndsTheSelection) {
    dos.add_file(R"(C:\WORK\SUB\IN.TXT)", "x");
    open_channel("in.txt", 1, default_record_length, ChannelMode::read);
    open_tmp();
    EXPECT_EQ(failure_of([] { select_channel_for_printing(0); }), Failure::bad_file_name_or_number);
    EXPECT_EQ(failure_of([] { select_channel_for_printing(256); }), Failure::bad_file_name_or_number);
    EXPECT_EQ(failure_of([] { select_channel_for_printing(3); }), Failure::bad_file_name_or_number);
    EXPECT_EQ(failure_of([] { select_channel_for_printing(1); }), Failure::bad_file_mode);
    EXPECT_FALSE(channel_selected());

    select_channel_for_printing(2);
    print_to_selected_channel("no end yet", frame::LineEnd::without);
    EXPECT_TRUE(channel_selected());
    // An empty text with a line end is enough to finish the line and with it the selection.
    print_to_selected_channel("", frame::LineEnd::with);
    EXPECT_FALSE(channel_selected());

    select_channel_for_printing(2);
    // Channel 1 is closed while channel 2 is selected, so the selection ends even when another
    // channel is the one closed.
    close_channels({1});
    EXPECT_FALSE(channel_selected()) << "every close ends the selection";

    // The refused selection of channel 1 must also drop the earlier one of channel 2, or later
    // output could still go to that file.
    select_channel_for_printing(2);
    (void)failure_of([] { select_channel_for_printing(1); });
    EXPECT_FALSE(channel_selected()) << "every raise ends the selection";
}

// Each line takes 100 bytes, so the sixth overruns the buffer and forces a write of 512, of which
// only 300 are stored. The failure leaves the loop there.
TEST_F(Writer, AShortWriteClosesTheChannelAndIsDiskFull) {
    open_tmp();
    // Taken before the failure, because afterwards the channel is released and its handle can't be
    // asked for.
    const platform::Handle handle = channel_handle(2);
    dos.limit_writes({.name = "TMP", .after_bytes = 300});
    EXPECT_EQ(failure_of([&] {
                  for (int i = 0; i < 10; ++i) print(std::string(98, 'a'));
              }),
              Failure::disk_full);
    EXPECT_EQ(dos.file_bytes(tmp)->size(), 300u);
    EXPECT_FALSE(channel_selected());
    EXPECT_EQ(failure_of([] { select_channel_for_printing(2); }), Failure::bad_file_name_or_number);
    EXPECT_EQ(std::ranges::count(dos.open_handles(), handle), 0) << "its handle is closed";
    dos.clear_log();
    close_all_channels();
    EXPECT_TRUE(dos.calls(DosCall::write).empty()) << "the end of the run does not close it again";
}

// A write that stores a single byte less than it was given is a full disk too, at a flush in
// the middle of the file and at the last one, made by close.
TEST_F(Writer, AWriteShortByOneByteIsDiskFull) {
    struct Case {
        std::uint32_t stored;
        std::size_t lines;  // of 98 bytes and the line end
    };
    // With 100 bytes a line, 511 cuts the first block short, during the sixth line. 1,023 is 512 +
    // 511 and hits the second block, during the eleventh. 999 is 512 + 487 and hits the 488 bytes
    // that close writes after ten lines.
    for (const Case c : {Case{511, 10}, Case{1023, 11}, Case{999, 10}}) {
        reset_machine();
        open_tmp();
        dos.limit_writes({.name = "TMP", .after_bytes = c.stored});
        EXPECT_EQ(failure_of([&] {
                      for (std::size_t i = 0; i < c.lines; ++i) print(std::string(98, 'a'));
                      close_channels({2});
                  }),
                  Failure::disk_full)
            << c.stored;
        EXPECT_EQ(dos.file_bytes(tmp)->size(), c.stored);
    }
}

// A write that reports an error is treated differently from a short one: after a failed print the
// channel stays open, while a failed close releases it and closes the handle.
TEST_F(Writer, WriteErrorsMapToPermissionDeniedOrAccessError) {
    const struct {
        std::string name;
        std::optional<std::uint16_t> extended;
        platform::Version version;
        bool at_close;
        Failure expected;
    } cases[] = {
        {"sharing violation in a print", 0x20, {5, 0}, false, Failure::permission_denied},
        {"lock violation in a print", 0x21, {5, 0}, false, Failure::permission_denied},
        {"other error in a print", 0x1D, {5, 0}, false, Failure::path_file_access_error},
        {"before 3.0", 0x20, {2, 11}, false, Failure::path_file_access_error},
        {"sharing violation at close", 0x20, {5, 0}, true, Failure::permission_denied},
        {"other error at close", 0x1D, {5, 0}, true, Failure::path_file_access_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_machine();
        dos.set_version(c.version);
        open_tmp();
        // The line takes 602 bytes, so 90 stay in the buffer. The error injected next therefore
        // strikes a write of data and not the cut: either the block that the second print forces
        // out or the 90 bytes at close.
        print(std::string(600, 'a'));  // the empty write and the first 512 bytes
        dos.inject({.call = DosCall::write, .name = "TMP", .error = DosError::access_denied, .extended = c.extended});
        if (c.at_close) {
            dos.clear_log();
            EXPECT_EQ(failure_of([] { close_channels({2}); }), c.expected);
            EXPECT_EQ(channel_record(2), nullptr) << "a failed close releases the channel";
            EXPECT_EQ(dos.calls(DosCall::close).size(), 1u) << "and closes its handle";
        } else {
            EXPECT_EQ(failure_of([&] { print(std::string(600, 'b')); }), c.expected);
            EXPECT_NE(channel_record(2), nullptr) << "a failed print leaves the channel open";
        }
    }
}

// The data write succeeds and only the system's close fails. The extended error still picks the
// failure, the channel is gone all the same, and the bytes are already in the file.
TEST_F(Writer, AFailedCloseOfTheHandleReleasesTheChannel) {
    for (const auto& [extended, expected] : {std::pair{std::uint16_t{0x21}, Failure::permission_denied},
                                             std::pair{std::uint16_t{0x06}, Failure::path_file_access_error}}) {
        reset_machine();
        open_tmp();
        print("x");
        dos.inject({.call = DosCall::close, .name = "TMP", .error = DosError::invalid_handle, .extended = extended});
        EXPECT_EQ(failure_of([] { close_channels({2}); }), expected);
        EXPECT_EQ(channel_record(2), nullptr);
        EXPECT_EQ(dos.file_bytes(tmp), "x\r\n");
    }
}

// The error repeats on each move of the pointer, so a second pass that tried the channel again
// would fail again. That it returns without a single system call shows that the channel is
// skipped, not retried.
TEST_F(Writer, AFailedMoveToTheEndKeepsTheChannelAndLaterPassesSkipIt) {
    open_tmp();
    print("kept");
    dos.inject({.call = DosCall::move_pointer, .repeat = true, .error = DosError::invalid_function});
    EXPECT_EQ(failure_of([] { close_all_channels(); }), Failure::bad_record_number);
    EXPECT_NE(channel_record(2), nullptr);
    EXPECT_EQ(dos.file_bytes(tmp), "kept\r\n") << "the bytes were written before the move";
    // An end of the run that begins again passes it by instead of failing without end.
    dos.clear_log();
    EXPECT_EQ(failure_of([] { close_all_channels(); }), Failure::none);
    EXPECT_TRUE(dos.log().empty());
}

// Only a failure inside close_all_channels makes later passes skip a channel. The one raised by
// close_channels does not count, so the first pass tries the move once more and fails, and the
// second skips it.
TEST_F(Writer, AChannelThatAnExplicitCloseLeftOpenIsTriedAgainByCloseAll) {
    open_tmp();
    print("kept");
    dos.inject({.call = DosCall::move_pointer, .repeat = true, .error = DosError::invalid_function});
    EXPECT_EQ(failure_of([] { close_channels({2}); }), Failure::bad_record_number);
    EXPECT_NE(channel_record(2), nullptr);
    dos.clear_log();
    EXPECT_EQ(failure_of([] { close_all_channels(); }), Failure::bad_record_number);
    EXPECT_EQ(dos.calls(DosCall::move_pointer).size(), 1u);
    EXPECT_EQ(failure_of([] { close_all_channels(); }), Failure::none);
}

// The line is far too short to force a flush, so its bytes reach the file only because the closing
// of all channels writes out the buffer.
TEST_F(Writer, AnOpenChannelIsClosedWithItsBytesByCloseAll) {
    open_tmp();
    print("end of run");
    close_all_channels();
    EXPECT_EQ(dos.file_bytes(tmp), "end of run\r\n");
    EXPECT_EQ(channel_record(2), nullptr);
}

// Two letters and the line end give four writes of one byte. There is no leading write of 0 bytes
// and no move to the end before the close, as both belong to disk files.
TEST_F(Writer, ACharacterDeviceGetsNoTruncateAndEveryByteOnItsOwn) {
    open_channel("NUL", 2, default_record_length, ChannelMode::write);
    print("ab");
    close_channels({2});
    EXPECT_EQ(dos.asked(DosCall::write), (std::vector<std::uint32_t>{1, 1, 1, 1}));
    EXPECT_TRUE(dos.calls(DosCall::move_pointer).empty());
}

}  // namespace
}  // namespace korvelin::files
