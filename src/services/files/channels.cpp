#include "services/files/channels.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "platform/current.h"
#include "services/files/already_open.h"
#include "services/files/channel_output.h"
#include "services/files/channel_record.h"
#include "services/files/device_names.h"
#include "services/files/file_names.h"
#include "services/files/half_done.h"
#include "services/files/system_errors.h"
#include "services/files/writer.h"
#include "services/frame/data_area.h"

namespace korvelin::files {

namespace detail {
std::array<ChannelSlot, highest_channel + 1> channel_table{};
std::int16_t channel_table_end = 0;
HalfDone half_done{};
}  // namespace detail

namespace {

using frame::Failure;
using frame::raise_run_error;
using platform::dos;
using platform::DosError;
using platform::Handle;

// The record of an open under way: its memory is taken before the first system call and given
// back when the open fails. Without room for it the open still goes on, so that its own run
// errors come first, as they do in the order of the checks; 7 follows once the file is open.
class OpeningRecord {
public:
    OpeningRecord(std::uint16_t buffer_room, std::string_view path) {
        const auto size = static_cast<std::uint16_t>(sizeof(ChannelRecord) + buffer_room + path.size() + 1);
        offset_ = frame::allocate_record_if_room(size);
        if (offset_ == 0) return;
        record_ = new (frame::data_at(offset_)) ChannelRecord{};
        record_->buffer_room = buffer_room;
        record_->buffer_size = buffer_room;
        char* stored_path = reinterpret_cast<char*>(record_->buffer() + buffer_room);
        if (!path.empty()) std::memcpy(stored_path, path.data(), path.size());
        stored_path[path.size()] = '\0';
        detail::half_done.opening_record = offset_;
    }
    OpeningRecord(const OpeningRecord&) = delete;
    OpeningRecord& operator=(const OpeningRecord&) = delete;
    ~OpeningRecord() {
        // Either entered in the table, or given back by fail() or by the hardware-failure handler.
        detail::half_done.opening_record = 0;
    }

    [[nodiscard]] ChannelRecord& record() noexcept { return *record_; }

    // With no room for the record, the handle that the open got is closed again, so that the 7
    // leaves nothing open; a file that the open created stays, as after any failed open.
    void need_room(std::optional<Handle> handle) {
        if (offset_ != 0) return;
        if (handle) (void)dos().close(*handle);
        raise_run_error(Failure::out_of_memory);
    }

    // The open failed: the record goes back before the run error is raised.
    [[noreturn]] void fail(Failure failure) {
        detail::half_done.opening_record = 0;
        if (offset_ != 0) frame::release_record(offset_);
        raise_run_error(failure);
    }

    void enter(std::int16_t channel) noexcept {
        detail::channel_table[static_cast<std::size_t>(channel)] = {record_, offset_};
        detail::channel_table_end = std::max<std::int16_t>(detail::channel_table_end, static_cast<std::int16_t>(channel + 1));
        detail::half_done.opening_record = 0;
    }

private:
    std::uint16_t offset_ = 0;
    ChannelRecord* record_ = nullptr;
};

// Closes the new handle right after the create; the hardware-failure handler closes it if MS-DOS fails inside.
platform::Status close_created(Handle handle) {
    detail::half_done.bare_handle = handle;
    const auto closed = dos().close(handle);
    detail::half_done.bare_handle.reset();
    return closed;
}

Failure failure_of_create(DosError error) {
    if (error == DosError::file_not_found) return Failure::file_not_found;
    if (error != DosError::access_denied) return Failure::too_many_files;
    // A full directory, and every refusal before MS-DOS 3.0, count as too many files.
    if (!extended_error_available()) return Failure::too_many_files;
    return dos().extended_error() == platform::extended::cannot_make_directory_entry ? Failure::too_many_files
                                                                                     : Failure::path_file_access_error;
}

// The handle of an open: the existing file, or in write mode a new one made, closed and opened again.
Handle open_file_handle(OpeningRecord& opening, const NormalisedPath& path, ChannelMode mode) {
    const std::uint8_t access = mode == ChannelMode::read ? platform::access::read : platform::access::write;
    const auto opened = dos().open(path.view(), access);
    if (opened) return *opened;

    switch (opened.error()) {
        case DosError::path_not_found: opening.fail(Failure::path_not_found);
        case DosError::access_denied: opening.fail(sharing_or_access_failure());
        case DosError::file_not_found:
            if (mode == ChannelMode::read) opening.fail(Failure::file_not_found);
            break;
        default: opening.fail(mode == ChannelMode::read ? Failure::file_not_found : Failure::too_many_files);
    }

    const auto created = dos().create(path.view(), 0);
    if (!created) opening.fail(failure_of_create(created.error()));
    if (!close_created(*created)) opening.fail(sharing_or_access_failure());

    const auto reopened = dos().open(path.view(), access);
    if (reopened) return *reopened;
    switch (reopened.error()) {
        case DosError::access_denied: opening.fail(sharing_or_access_failure());
        case DosError::file_not_found: opening.fail(Failure::file_not_found);
        default: opening.fail(Failure::too_many_files);
    }
}

// A character device, such as CON or NUL opened by name, is read and written one byte a time, in raw mode.
void take_device_information(std::int16_t channel, ChannelRecord& record) {
    const auto information = dos().device_information(record.handle);
    if (!information || (*information & platform::device_info::character_device) == 0) return;
    record.flags |= channel_flag::character_device;
    if (*information & platform::device_info::console_input) record.flags |= channel_flag::console_input;
    if (*information & platform::device_info::console_output) record.flags |= channel_flag::console_output;
    const auto raw = static_cast<std::uint16_t>((*information | platform::device_info::raw_mode) & 0x00FF);
    if (!dos().set_device_information(record.handle, raw)) {
        // The handle goes too: a channel that failed to open leaves nothing open behind it.
        (void)dos().close(record.handle);
        release_channel(channel);
        raise_run_error(Failure::device_io_error);
    }
    record.buffer_size = 1;
}

// The system device behind a printer or serial port name.
std::string_view system_device_of(DeviceCode device) {
    switch (device) {
        case DeviceCode::serial_1: return "COM1";
        case DeviceCode::serial_2: return "COM2";
        case DeviceCode::printer_1: return "LPT1";
        case DeviceCode::printer_2: return "LPT2";
        case DeviceCode::printer_3: return "LPT3";
        default: return {};
    }
}

// The reserved device names. KYBD: reads the keyboard through standard input, and SCRN: and CONS:
// print on the screen; neither has a handle of its own. LPT1: to LPT3: write to the system's
// printer devices of those names. COM1: and COM2: open the system's serial devices of those names
// for reading or writing, one byte a time in raw mode; the settings after the colon are accepted
// and not applied, since the platform has no way to set a port. PIPE: is never available.
void open_reserved_device(DeviceCode device, std::int16_t channel, ChannelMode mode) {
    const bool read = mode == ChannelMode::read;
    switch (device) {
        case DeviceCode::pipe: raise_run_error(Failure::device_unavailable);
        case DeviceCode::keyboard:
            if (!read) raise_run_error(Failure::bad_file_mode);
            break;
        case DeviceCode::screen:
        case DeviceCode::console:
        case DeviceCode::printer_1:
        case DeviceCode::printer_2:
        case DeviceCode::printer_3:
            if (read) raise_run_error(Failure::bad_file_mode);
            break;
        default: break;
    }

    OpeningRecord opening(1, {});
    opening.need_room(std::nullopt);
    ChannelRecord& record = opening.record();
    record.mode = static_cast<std::uint8_t>(mode);
    record.device = device;
    record.width = unlimited_width;
    record.flags = channel_flag::not_at_end;
    const std::string_view system_device = system_device_of(device);
    if (system_device.empty()) {
        record.handle = platform::standard_input;
        record.flags |= channel_flag::borrowed_handle | channel_flag::character_device;
        opening.enter(channel);
        return;
    }
    const auto opened = dos().open(system_device, read ? platform::access::read : platform::access::write);
    if (!opened) opening.fail(Failure::device_unavailable);
    record.handle = *opened;
    opening.enter(channel);
    take_device_information(channel, record);
}

enum class ClosePass : std::uint8_t { listed,
                                      every };

void close_channel(std::int16_t channel, ClosePass pass) {
    ChannelRecord* found = channel_record(channel);
    if (found == nullptr) return;
    ChannelRecord& record = *found;
    if (pass == ClosePass::every && record.has(channel_flag::close_failed)) return;

    const ClosingMark mark(channel);
    const bool own_handle = !record.has(channel_flag::borrowed_handle);
    if (record.writing() && own_handle) flush(channel, record, FlushDuring::close);
    if (record.writing() && own_handle && !record.has(channel_flag::character_device)) {
        if (!dos().move_pointer(record.handle, platform::Origin::end, 0)) {
            // The end of the run closes every channel as an explicit close does, so a channel
            // that an explicit close left open is tried once more there; only a failure there
            // marks it, so that an end of the run that begins again passes it by.
            if (pass == ClosePass::every) record.flags |= channel_flag::close_failed;
            raise_run_error(Failure::bad_record_number);
        }
    }
    if (own_handle && !dos().close(record.handle)) {
        const Failure failure = sharing_or_access_failure();
        release_channel(channel);
        raise_run_error(failure);
    }
    release_channel(channel);
}

}  // namespace

void release_channel(std::int16_t channel) {
    ChannelSlot& slot = detail::channel_table[static_cast<std::size_t>(channel)];
    const std::uint16_t offset = slot.offset;
    slot = {};
    // A selection that outlives its channel finds that out by the channel's number.
    if (frame::selected_channel() == channel) frame::forget_selected_buffer();
    std::int16_t& end = detail::channel_table_end;
    while (end > 0 && detail::channel_table[static_cast<std::size_t>(end - 1)].record == nullptr) --end;
    frame::release_record(offset);
}

void open_channel(std::string_view name, std::int16_t channel, std::int16_t record_length, ChannelMode mode,
                  const frame::Site& site) {
    const frame::ServiceCall call(site);
    if (name.empty()) raise_run_error(Failure::bad_file_name_or_number, "no file name given");
    frame::note_subject(name);

    const std::optional<DeviceCode> device = reserved_device(name);
    NormalisedPath path;
    if (!device) {
        path = normalise_file_name(name);
        if (path.wild) raise_run_error(Failure::bad_file_name, "wildcards name no single file");
        frame::note_subject(path.view());
    }
    if (channel < 1 || channel > highest_channel) raise_run_error(Failure::bad_file_name_or_number);
    if (channel_record(channel) != nullptr) raise_run_error(Failure::file_already_open);

    std::uint16_t buffer_size = default_buffer_size;
    if (record_length != default_record_length) {
        if (record_length <= 0) raise_run_error(Failure::illegal_function_call);
        buffer_size = static_cast<std::uint16_t>(record_length);
    }
    if (mode != ChannelMode::read && mode != ChannelMode::write) raise_run_error(Failure::illegal_function_call);

    if (device) {
        open_reserved_device(*device, channel, mode);
        return;
    }

    // Reading makes no check: a file may be read on one channel while another reads it too.
    if (mode == ChannelMode::write) already_open_check(path);

    OpeningRecord opening(buffer_size, path.view());
    const Handle handle = open_file_handle(opening, path, mode);
    opening.need_room(handle);
    ChannelRecord& record = opening.record();
    record.mode = static_cast<std::uint8_t>(mode);
    record.handle = handle;
    record.device = DeviceCode::file;
    record.width = unlimited_width;
    record.flags = channel_flag::not_at_end;
    opening.enter(channel);

    take_device_information(channel, record);
    if (!record.has(channel_flag::character_device)) {
        record.flags |= channel_flag::plain_file;
        if (mode == ChannelMode::write) record.flags |= channel_flag::truncate_pending;
        detail::channel_table[static_cast<std::size_t>(channel)].buffered = record.reading() ? BufferedWay::reading : BufferedWay::writing;
    }
}

void close_channels(std::initializer_list<std::int16_t> channels, const frame::Site& site) {
    const frame::ServiceCall call(site);
    for (const std::int16_t channel : channels) close_channel(channel, ClosePass::listed);
    print_target_to_screen();
}

void close_all_channels(const frame::Site& site) {
    const frame::ServiceCall call(site);
    for (std::int16_t channel = 1; channel < detail::channel_table_end; ++channel) close_channel(channel, ClosePass::every);
    print_target_to_screen();
}

void release_half_done_close() noexcept {
    HalfDone& half_done = detail::half_done;
    if (half_done.closing_channel != 0) {
        const std::int16_t channel = half_done.closing_channel;
        half_done.closing_channel = 0;
        if (ChannelRecord* record = channel_record(channel)) {
            if (!record->has(channel_flag::borrowed_handle)) (void)dos().close(record->handle);
            release_channel(channel);
        }
    }
    if (half_done.bare_handle) {
        const Handle handle = *half_done.bare_handle;
        half_done.bare_handle.reset();
        (void)dos().close(handle);
    }
    if (half_done.opening_record != 0) {
        const std::uint16_t offset = half_done.opening_record;
        half_done.opening_record = 0;
        frame::release_record(offset);
    }
}

void forget_channels() noexcept {
    std::fill_n(detail::channel_table.begin(), detail::channel_table_end, ChannelSlot{});
    detail::channel_table_end = 0;
    detail::half_done = {};
    print_target_to_screen();
}

void already_open_check(const NormalisedPath& path) {
    const std::span table(detail::channel_table.data(), static_cast<std::size_t>(detail::channel_table_end));
    for (const ChannelSlot& slot : table) {
        if (slot.record != nullptr && slot.record->device == DeviceCode::file &&
            std::strcmp(slot.record->path(), path.c_str()) == 0) {
            raise_run_error(Failure::file_already_open);
        }
    }
    for (const ChannelSlot& slot : table) {
        if (slot.record != nullptr && slot.record->device == DeviceCode::file &&
            dos().same_file(path.view(), slot.record->handle)) {
            raise_run_error(Failure::file_already_open, "another name of a file that the run has open");
        }
    }
}

}  // namespace korvelin::files
