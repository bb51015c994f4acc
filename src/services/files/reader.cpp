#include "services/files/reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "platform/current.h"
#include "platform/text_codes.h"
#include "services/files/channel_record.h"
#include "services/files/next_byte.h"
#include "services/files/system_errors.h"
#include "services/frame/data_area.h"

namespace korvelin::files {

namespace {

using frame::Failure;
using frame::raise_run_error;
using platform::text::carriage_return;
using platform::text::end_of_file_mark;
using platform::text::line_feed;
using platform::text::nul;

constexpr std::size_t piece_size = 255;

// Gathers a line's bytes in a piece of 255 and joins each full piece to the line so far, so a
// line costs one string-space allocation per piece and none per byte.
//
// A line never comes near the longest string: while a piece is joined, the line so far and the
// longer line both lie in the string space, which is at most the whole heap, so the line before
// the join holds less than half the heap, and the join itself stays below the longest string.
// The string space runs out first, with its own run error and reason.
static_assert((frame::full_heap_bytes - 4) / 2 + piece_size <= frame::longest_string);
class LineAssembler {
public:
    void store(std::uint8_t byte) {
        piece_[size_++] = static_cast<char>(byte);
        if (size_ == piece_size) [[unlikely]]
            append();
    }

    void store(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), piece_size - size_);
            std::memcpy(piece_.data() + size_, bytes.data(), n);
            size_ += n;
            bytes = bytes.subspan(n);
            if (size_ == piece_size) append();
        }
    }

    [[nodiscard]] frame::Text finish() {
        if (size_ != 0) append();
        return std::move(line_);
    }

private:
    void append() {
        const std::string_view piece(piece_.data(), size_);
        line_ = line_.empty() ? frame::Text(piece) : line_.joined(piece);
        size_ = 0;
    }

    std::array<char, piece_size> piece_;
    std::size_t size_ = 0;
    frame::Text line_;
};

}  // namespace

bool refill(ChannelRecord& record) {
    const auto count = platform::dos().read(record.handle, std::span(record.buffer(), record.buffer_size));
    if (!count) {
        frame::note_subject(record.path());
        if (record.has(channel_flag::character_device)) raise_run_error(Failure::device_io_error);
        raise_run_error(sharing_or_access_failure());
    }
    if (*count == 0) {
        record.flags &= static_cast<std::uint8_t>(~channel_flag::not_at_end);
        return false;
    }
    record.byte_count = *count;
    record.position = 0;
    return true;
}

namespace {

// A plain file's reading channel (as its slot tells), not at its end, whose buffer holds another
// byte: the line reader's fast ways. A device's channel (for which 1Ah may be data, and which does
// not look past a carriage return) takes the whole way.
[[nodiscard]] bool reads_from_buffer(const ChannelRecord& record) noexcept {
    return record.has(channel_flag::not_at_end) && record.position < record.byte_count;
}

[[nodiscard]] bool next_byte_in_buffer(ChannelRecord& record) noexcept {
    return reads_from_buffer(record) && record.buffer()[record.position] != end_of_file_mark;
}

[[gnu::noinline]] std::int16_t end_of_file_in_call(std::int16_t channel, const frame::Site& site) {
    const frame::ServiceCall call(site);
    ChannelRecord* record = channel_record(channel);
    if (record == nullptr) raise_run_error(Failure::bad_file_name_or_number);
    if (record->writing()) raise_run_error(Failure::bad_file_mode);
    if (record->device == DeviceCode::keyboard) {
        raise_run_error(Failure::illegal_function_call, "the keyboard (KYBD:) has no end that a text could be read to");
    }
    if (next_byte(*record) == end_of_data) return -1;
    push_back(*record);
    return 0;
}

}  // namespace

// Where the next byte lies in the buffer and is data, no read and no failure can come of the
// test, so it runs without a service call around it.
std::int16_t end_of_file(std::int16_t channel, const frame::Site& site) {
    if (const ChannelSlot* slot = buffered_slot(channel, BufferedWay::reading); slot != nullptr && next_byte_in_buffer(*slot->record)) {
        return 0;
    }
    return end_of_file_in_call(channel, site);
}

namespace {

// The common line, whose bytes, the carriage return that ends it and the byte after that all lie
// in the buffer, made straight from there where the string space has room for it without a
// compaction: nothing in that can fail, so it runs without a service call around it. False, with
// nothing changed, for every other line.
[[nodiscard]] bool read_line_from_buffer(ChannelRecord& record, frame::Text& destination) noexcept {
    if (!reads_from_buffer(record)) return false;
    const std::uint8_t* const buffer = record.buffer();
    const std::uint8_t* const start = buffer + record.position;
    const std::uint8_t* const end = buffer + record.byte_count;
    // An empty line needs no search.
    const std::uint8_t* const stop = *start == carriage_return ? start : first_looked_at(start, end);
    if (end - stop < 2 || *stop != carriage_return) return false;
    const std::uint8_t after = stop[1];
    if (after == end_of_file_mark) return false;
    if (!destination.assign_if_room(std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(stop - start)))) {
        return false;
    }
    // A line feed right after the carriage return belongs to the line end.
    record.position = static_cast<std::uint16_t>(stop + 1 + (after == line_feed ? 1 : 0) - buffer);
    return true;
}

[[gnu::noinline]] void read_line_in_call(std::int16_t channel, frame::Text& destination, const frame::Site& site) {
    const frame::ServiceCall call(site);
    ChannelRecord* found = channel_record(channel);
    if (found == nullptr) raise_run_error(Failure::bad_file_name_or_number);
    ChannelRecord& record = *found;
    if (record.writing()) raise_run_error(Failure::input_past_end_of_file);

    ByteCursor bytes(record);
    if (bytes.next() == end_of_data) raise_run_error(Failure::input_past_end_of_file);
    bytes.push_back();

    // The common line: its bytes, the carriage return that ends it and the byte after that all
    // lie in the buffer, so the line is made straight from there, with no read in between.
    const auto first_run = bytes.plain_run();
    if (const int after = bytes.ahead(1); bytes.ahead(0) == carriage_return && after != no_byte_ahead && after != end_of_file_mark) {
        // A line feed right after the carriage return belongs to the line end; a reserved
        // device's channel does not look ahead.
        bytes.skip(after == line_feed && record.device == DeviceCode::file ? 2 : 1);
        destination.assign(std::string_view(reinterpret_cast<const char*>(first_run.data()), first_run.size()));
        return;
    }

    // A line that the buffer does not hold whole may be too long: the file is what it concerns.
    frame::note_subject(record.path());
    LineAssembler line;
    line.store(first_run);
    bool after_line_feed = false;
    bool ended_by_carriage_return = false;
    for (;;) {
        const int byte = bytes.next();
        if (byte == end_of_data) break;
        if (byte == carriage_return && !after_line_feed) {
            ended_by_carriage_return = true;
            break;
        }
        // A carriage return right after a line feed is text, not a line end; 00h is dropped.
        if (byte != nul) line.store(static_cast<std::uint8_t>(byte));
        after_line_feed = byte == line_feed;
        // Ordinary bytes go to the line in runs; the collector looks at the others one by one.
        if (const auto run = bytes.plain_run(); !run.empty()) {
            line.store(run);
            after_line_feed = false;
        }
    }

    // A line feed right after a carriage return belongs to the line end; a reserved device's
    // channel does not look ahead, so a keyboard line ends at its carriage return.
    if (ended_by_carriage_return && record.device == DeviceCode::file) {
        const int following = bytes.next();
        if (following != end_of_data && following != line_feed) bytes.push_back();
    }
    destination = line.finish();
}

}  // namespace

void read_line(std::int16_t channel, frame::Text& destination, const frame::Site& site) {
    if (const ChannelSlot* slot = buffered_slot(channel, BufferedWay::reading); slot != nullptr && read_line_from_buffer(*slot->record, destination)) {
        return;
    }
    read_line_in_call(channel, destination, site);
}

}  // namespace korvelin::files
