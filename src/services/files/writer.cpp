#include "services/files/writer.h"

#include <string>

#include "platform/current.h"
#include "platform/text_codes.h"
#include "services/files/channel_output.h"
#include "services/files/channel_record.h"
#include "services/files/half_done.h"
#include "services/files/system_errors.h"
#include "services/frame/print_target.h"

namespace korvelin::files {

namespace {

using frame::Failure;
using frame::raise_run_error;
using platform::dos;
using platform::text::line_end;

bool prints_on_screen(const ChannelRecord& record) {
    return record.device == DeviceCode::screen || record.device == DeviceCode::console;
}

// A short write leaves the file with what MS-DOS accepted and the channel closed for good.
[[noreturn]] void close_after_short_write(std::int16_t channel, ChannelRecord& record) {
    // The record goes with the channel: the file's name is kept for the report.
    const std::string path(record.path());
    frame::note_subject(path);
    {
        const ClosingMark mark(channel);
        (void)dos().close(record.handle);
    }
    release_channel(channel);
    raise_run_error(Failure::disk_full);
}

void write_checked(std::int16_t channel, ChannelRecord& record, std::span<const std::uint8_t> bytes,
                   FlushDuring during) {
    const auto written = dos().write(record.handle, bytes);
    if (!written) {
        const std::string path(record.path());
        frame::note_subject(path);
        const Failure failure = sharing_or_access_failure();
        if (during == FlushDuring::close) {
            (void)dos().close(record.handle);
            release_channel(channel);
        }
        raise_run_error(failure);
    }
    if (*written < bytes.size()) close_after_short_write(channel, record);
}

}  // namespace

void flush(std::int16_t channel, ChannelRecord& record, FlushDuring during) {
    // The first flush empties a file that the channel reuses: its old bytes stay until then.
    if (record.has(channel_flag::truncate_pending)) {
        record.flags &= static_cast<std::uint8_t>(~channel_flag::truncate_pending);
        write_checked(channel, record, {}, during);
    }
    if (record.position > 0) {
        const std::uint16_t waiting = record.position;
        record.position = 0;
        write_checked(channel, record, std::span<const std::uint8_t>(record.buffer(), waiting), during);
    }
}

namespace {

[[gnu::noinline]] void select_in_call(std::int16_t channel, const frame::Site& site) {
    const frame::ServiceCall call(site);
    ChannelRecord* record = channel_record(channel);
    if (record == nullptr) raise_run_error(Failure::bad_file_name_or_number);
    if (record->reading()) raise_run_error(Failure::bad_file_mode);
    // A channel that prints in its buffer is named with it, so that a print that the buffer holds
    // goes straight there.
    if (prints_on_screen(*record)) {
        frame::select_channel(channel);
    } else {
        frame::select_channel(channel, record, record->buffer());
    }
}

}  // namespace

void select_channel_for_printing(std::int16_t channel, const frame::Site& site) {
    // Nothing can fail for a plain file's channel open for writing, so it needs no service call.
    if (const ChannelSlot* slot = buffered_slot(channel, BufferedWay::writing); slot != nullptr) {
        frame::select_channel(channel, slot->record, slot->record->buffer());
        return;
    }
    select_in_call(channel, site);
}

bool channel_selected() { return frame::channel_selected(); }

void print_to_selected_channel(std::string_view bytes, frame::LineEnd end) {
    const std::int16_t channel = frame::selected_channel();
    ChannelRecord* found = channel_record(channel);
    if (found == nullptr) {
        // The selection outlived its channel; nothing can have closed it between select and print.
        print_target_to_screen();
        raise_run_error(Failure::bad_file_name_or_number);
    }
    ChannelRecord& record = *found;

    if (prints_on_screen(record)) {
        // The screen prints it as its own text; the selection holds until the line end.
        frame::drop_selection();
        frame::print_on_screen(bytes, end);
        if (end == frame::LineEnd::without) frame::select_channel(channel);
        return;
    }

    // A width of 255 never wraps, so no line end is put in before the text.
    put_bytes(channel, record, bytes);
    record.column = static_cast<std::uint8_t>(record.column + bytes.size());
    if (end == frame::LineEnd::with) {
        put_bytes(channel, record, line_end);
        record.column = 0;
        frame::drop_selection();
    }
}

void print_target_to_screen() noexcept { frame::drop_selection(); }

}  // namespace korvelin::files
