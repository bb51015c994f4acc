// The host platform's handles: reading, writing, moving the pointer, closing, device information,
// and the functions that are not about files.
#include "platform/host/host_dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <optional>

#include "platform/dos_names.h"
#include "platform/host/command_tail_area.h"
#include "platform/host/system/host_calls.h"
#include "platform/host/terminal/keyboard.h"

namespace korvelin::platform {

using namespace host;

namespace {

constexpr std::string_view long_command_line = "the command line is longer than the 126 bytes that MS-DOS gives a program";
constexpr std::size_t largest_transfer = 0xFFFF;
constexpr std::uint16_t file_on_drive_c = 2;  // 4400h for a file: its drive number, 0 = A
// A hardware failure's extended error: 13h plus its failure code, as MS-DOS numbers them.
constexpr std::uint16_t first_critical_extended = 0x13;

std::uint16_t device_word(DeviceKind kind) { return names::device_information_word(kind); }

// Linux numbers its null device 1:3 wherever it is mounted: no look at /dev/null is needed.
bool is_null_device(dev_t number) { return major(number) == 1 && minor(number) == 3; }

Sys<DeviceKind> kind_of_stream(int fd, const Sys<FileStatus>& status) {
    if (!status) return std::unexpected(status.error());
    if (status->type != FileType::character_device) return DeviceKind::none;
    // The null device is never a terminal; looking at it first spares the terminal query in the
    // common case of input or output from the null device.
    if (is_null_device(status->special_device)) return DeviceKind::nul;
    return is_terminal(fd) ? DeviceKind::con : DeviceKind::aux;
}

// What a standard descriptor is, which the process had open when it started: a closed one now
// names the null device.
Sys<FileStatus> standard_status(int fd) {
    Sys<FileStatus> status = status_of(fd);
    if (!status && descriptor_closed(status.error())) {
        fill_standard_descriptor(fd);
        status = status_of(fd);
    }
    return status;
}

// What a standard descriptor is and what kind of stream: a run of many in one process asks once,
// since nothing in the process points its standard descriptors elsewhere, and a look at an open
// descriptor's file tells its identity and kind, which never change.
struct StandardLook {
    Sys<FileStatus> status;
    Sys<DeviceKind> kind;
};
StandardLook standard_look(int fd) {
    Sys<FileStatus> status = standard_status(fd);
    Sys<DeviceKind> kind = kind_of_stream(fd, status);
    return {std::move(status), kind};
}

// The looks that every run of many in this process shares: its user, the signals ignored, and its
// standard descriptors.
struct ProcessLooks {
    bool signals_ignored = false;
    std::optional<uid_t> user;
    std::array<std::optional<StandardLook>, 3> standard;
};
ProcessLooks& looks_of_the_process() {
    static ProcessLooks looks;
    return looks;
}

std::unique_ptr<OpenHandle> standard_entry(int fd, const StandardLook& look) {
    const Sys<FileStatus>& status = look.status;
    auto entry = std::make_unique<OpenHandle>();
    entry->channel = Channel::stream;
    entry->fd = fd;
    entry->readable = true;
    entry->writable = true;
    entry->standard = true;
    entry->stream_kind = look.kind;
    // Output redirected into a file that the program also reads must not leave a stale read-ahead.
    if (status && status->type == FileType::regular) entry->identity = status->identity;
    if (status) entry->output_file = status->identity;
    entry->plain_stream = status && (status->type == FileType::regular || status->type == FileType::pipe ||
                                     status->type == FileType::socket || entry->stream_kind == DeviceKind::nul);
    return entry;
}

// AUX and PRN, predefined as MS-DOS predefines them, with nothing attached.
std::unique_ptr<OpenHandle> predefined_device(std::string_view name) {
    auto entry = std::make_unique<OpenHandle>();
    entry->channel = Channel::device;
    entry->writable = true;
    entry->device = names::device_named(name);
    return entry;
}

}  // namespace

KeyboardHook HostDos::keyboard_hook() { return current_keyboard_hook(); }

void HostDos::set_keyboard_hook(KeyboardHook hook) { set_keyboard(hook); }

void HostDos::show_display() { display_.show(); }

void HostDos::repaint_display() { display_.redraw(); }

std::string HostDos::refusal_subject() const { return refusal_reason_ == long_command_line ? typed_command_line_ : std::string(); }

HostDos::HostDos(int argc, char** argv, HostSettings settings, std::shared_ptr<KnownFolders> folders)
    : settings_(settings),
      kept_folders_(folders ? std::move(folders) : std::make_shared<KnownFolders>()),
      folders_(*kept_folders_) {
    start_.command_tail_area = command_tail_area(argc, argv);
    if (command_line_too_long(argc, argv)) {
        refusal_reason_ = std::string(long_command_line);
        typed_command_line_ = shown_command_line(argc, argv);
    }
    ProcessLooks fresh;
    ProcessLooks& looks = settings_.one_of_many ? looks_of_the_process() : fresh;
    if (!looks.signals_ignored) {
        ignore_signal(SIGXFSZ);
        ignore_signal(SIGPIPE);
        looks.signals_ignored = true;
    }
    if (!looks.user) looks.user = effective_user();
    user_ = *looks.user;
    for (const int fd : {0, 1, 2}) {
        auto& look = looks.standard[static_cast<std::size_t>(fd)];
        if (!look) look = standard_look(fd);
        handles_.put(static_cast<Handle>(fd), standard_entry(fd, *look));
    }
    // Standard output's status also tells whether the terminal is the run's.
    const Sys<FileStatus>& output_status = looks.standard[1]->status;
    for (const int fd : {1, 2}) {
        if (const auto identity = handles_.find(static_cast<Handle>(fd))->output_file) output_files_.push_back(*identity);
    }
    const OpenHandle& output = *handles_.find(standard_output);
    const TerminalAccess access = settings_.one_of_many ? TerminalAccess::left_alone : terminal_access(output_status);
    const TerminalKind kind = terminal_kind(environment_variable("TERM"), environment_variable("NO_COLOR"), environment_variable("COLORTERM"));
    set_terminal_access(access);
    // A teletype has no attributes to reset and no cursor to show.
    const std::string_view release = kind.places_cursor ? terminal_release : std::string_view{};
    set_terminal_restore_bytes(std::span(reinterpret_cast<const std::uint8_t*>(release.data()), release.size()));
    display_.know_terminal(output.stream_kind == DeviceKind::con && !settings_.one_of_many, access, kind);
    handles_.put(3, predefined_device("AUX"));
    handles_.put(4, predefined_device("PRN"));
}

HostDos::Where HostDos::of(const OpenHandle& entry, Transfer transfer) {
    Where where{{}, transfer == Transfer::writing, entry.standard};
    if (entry.channel == Channel::device) where.device = entry.device;
    return where;
}

DosError HostDos::refuse(DosError code) { return refuse(code, static_cast<std::uint16_t>(code)); }

DosError HostDos::refuse_because(DosError code, std::string reason) {
    refusal_reason_ = std::move(reason);
    return refuse(code);
}

DosError HostDos::refuse(DosError code, std::uint16_t extended) {
    extended_ = extended;
    return code;
}

DosError HostDos::answer(const Fault& fault, const Where& where) {
    if (!fault.reason.empty()) refusal_reason_ = std::string(fault.reason);
    if (fault.is_rule()) return refuse(fault.code);
    const HostErrorMeaning meaning = meaning_of(fault.host_error);
    if (meaning.outcome != Outcome::hardware) {
        if (refusal_reason_.empty()) refusal_reason_ = std::string(refusal_in_words(fault.host_error, where.writing));
        if (fault.on_the_way) return refuse(meaning.on_the_way);
        if (meaning.extended == extended::sharing_violation && refusal_reason_.empty()) {
            refusal_reason_ = "another run is writing it (its lock is held)";
        }
        return refuse(meaning.code, meaning.extended);
    }
    if (where.quiet) return refuse(DosError::general_failure);

    HardwareFailure failure;
    failure.writing = where.writing;
    if (where.device.kind == DeviceKind::none) {
        failure.code = meaning.on_disk;
    } else {
        failure.code = where.writing ? meaning.on_device_writing : meaning.on_device_reading;
        failure.reported_as_disk = false;
        failure.block_device = false;
        failure.device_name = where.device.name;
    }
    extended_ = static_cast<std::uint16_t>(first_critical_extended + failure.code);
    // The handler abandons the call by throwing; every resource of the call is already held by
    // an owner that lets it go on the way out.
    if (handler_ != nullptr) handler_(failure);
    return DosError::general_failure;
}

Result<std::string> HostDos::current_directory(std::uint8_t drive) {
    if (drive != 0 && drive != 3) return std::unexpected(refuse(DosError::invalid_drive));
    auto cwd = working_directory();
    if (!cwd && name_missing(cwd.error())) {
        return std::unexpected(refuse_because(DosError::file_not_found, "the working folder is gone (removed since the shell entered it)"));
    }
    if (!cwd) return std::unexpected(answer(Fault::host(cwd.error()), on_disk(Transfer::reading)));
    // A working directory outside the root that the process sees has no MS-DOS path.
    if (cwd->empty() || cwd->front() != '/') return std::unexpected(refuse(DosError::path_not_found));
    // A backslash in a host name cannot be spelt for MS-DOS: it would name another folder.
    if (cwd->find('\\') != std::string::npos) {
        return std::unexpected(refuse_because(DosError::path_not_found, "the working folder's host path holds a backslash, which no MS-DOS path can spell"));
    }
    // Neither can a name of blanks alone: MS-DOS takes blanks for padding, so it names nothing.
    for (std::size_t at = 1; at < cwd->size();) {
        const std::size_t end = std::min(cwd->find('/', at), cwd->size());
        if (end > at && cwd->find_first_not_of(' ', at) >= end) {
            return std::unexpected(refuse_because(DosError::path_not_found, "the working folder's host path holds a folder whose name is blanks alone, which no MS-DOS path can spell"));
        }
        at = end + 1;
    }
    std::string text = cwd->substr(1);
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        if (c == '/') return '\\';
        return names::upper_case(c);
    });
    return text;
}

Result<std::uint16_t> HostDos::read(Handle handle, std::span<std::uint8_t> buffer) {
    OpenHandle* entry = handles_.find(handle);
    if (entry == nullptr) return std::unexpected(refuse(DosError::invalid_handle));
    if (!entry->readable) return std::unexpected(refuse(DosError::access_denied));
    buffer = buffer.first(std::min(buffer.size(), largest_transfer));
    if (buffer.empty()) return 0;
    if (entry->channel == Channel::file) return read_file(*entry, buffer);
    // A device with nothing attached has no data.
    if (entry->fd < 0) return 0;
    auto got = read_some(entry->fd, buffer);
    if (!got) return std::unexpected(answer(Fault::host(got.error()), of(*entry, Transfer::reading)));
    return static_cast<std::uint16_t>(*got);
}

Result<std::uint16_t> HostDos::read_file(OpenHandle& entry, std::span<std::uint8_t> buffer) {
    if (auto settled = settle_writes(entry); !settled) return std::unexpected(answer(Fault::host(settled.error()), of(entry, Transfer::writing)));
    auto served = entry.read_ahead.serve(entry.position, buffer.size());
    if (!served) {
        const auto space = entry.read_ahead.space();
        auto got = read_at(entry.fd, space, entry.position);
        if (!got) return std::unexpected(answer(Fault::host(got.error()), of(entry, Transfer::reading)));
        entry.read_ahead.filled(entry.position, *got);
        served = std::span<const std::uint8_t>(space.data(), std::min(*got, buffer.size()));
    }
    std::copy(served->begin(), served->end(), buffer.begin());
    if (entry.read_sum) entry.read_sum->add(*served, entry.position);
    entry.position += served->size();
    return static_cast<std::uint16_t>(served->size());
}

Result<std::uint16_t> HostDos::write(Handle handle, std::span<const std::uint8_t> bytes) {
    OpenHandle* entry = handles_.find(handle);
    if (entry == nullptr) return std::unexpected(refuse(DosError::invalid_handle));
    if (!entry->writable) return std::unexpected(refuse(DosError::access_denied));
    bytes = bytes.first(std::min(bytes.size(), largest_transfer));
    switch (entry->channel) {
        case Channel::file: return write_file(*entry, bytes);
        case Channel::stream: return write_stream(*entry, bytes);
        case Channel::device: break;
    }
    // A device with nothing attached takes everything and keeps nothing.
    if (entry->fd < 0 || bytes.empty()) return static_cast<std::uint16_t>(bytes.size());
    auto put = write_some(entry->fd, bytes);
    if (!put) return std::unexpected(answer(Fault::host(put.error()), of(*entry, Transfer::writing)));
    return static_cast<std::uint16_t>(*put);
}

Result<std::uint16_t> HostDos::write_file(OpenHandle& entry, std::span<const std::uint8_t> bytes) {
    if (entry.identity) forget_read_aheads(entry);
    // Inside a reservation the write is gathered; otherwise it is one host call, as always. A
    // handle that shares its file with another never gathers, so the other sees every write.
    if (const int late = entry.write_behind.take_late_error(); late != 0) {
        return std::unexpected(answer(Fault::host(late), of(entry, Transfer::writing)));
    }
    if (!entry.shares_file) {
        entry.write_behind.write_back_early(entry.sync_at_close);
        auto held = entry.write_behind.hold(entry.fd, entry.position, bytes);
        if (!held) return std::unexpected(answer(Fault::host(held.error()), of(entry, Transfer::writing)));
        if (*held) {
            entry.written = true;
            if (entry.watch.sum) entry.watch.sum->add(bytes, entry.position);
            entry.position += bytes.size();
            return static_cast<std::uint16_t>(bytes.size());
        }
    } else if (auto settled = settle_writes(entry); !settled) {
        return std::unexpected(answer(Fault::host(settled.error()), of(entry, Transfer::writing)));
    }
    if (bytes.empty()) {
        // A cut that leaves the length as it is changes nothing: nothing to make durable, and no
        // host call to make.
        auto status = status_of(entry.fd);
        if (status && status->size == entry.position) return 0;
        entry.written = true;
        if (entry.watch.sum) entry.watch.sum->cut(entry.position);
        auto cut = truncate_to(entry.fd, entry.position);
        if (!cut) return std::unexpected(answer(Fault::host(cut.error()), of(entry, Transfer::writing)));
        return 0;
    }
    entry.written = true;
    auto put = write_at(entry.fd, bytes, entry.position);
    if (!put) {
        // A full disk stores what fits, here nothing: the short count says so, it is no error.
        if (meaning_of(put.error()).outcome == Outcome::disk_full) return 0;
        return std::unexpected(answer(Fault::host(put.error()), of(entry, Transfer::writing)));
    }
    if (entry.watch.sum) entry.watch.sum->add(bytes.first(*put), entry.position);
    entry.position += *put;
    return static_cast<std::uint16_t>(*put);
}

Result<std::uint16_t> HostDos::write_stream(OpenHandle& entry, std::span<const std::uint8_t> bytes) {
    if (entry.identity) forget_read_aheads(entry);
    // The null device of a run of many, which korvelin-each points the screen at, takes every
    // byte, so no call is needed to hand them to it.
    if (settings_.one_of_many && entry.standard && entry.stream_kind && *entry.stream_kind == DeviceKind::nul) {
        return static_cast<std::uint16_t>(bytes.size());
    }
    if (bytes.empty()) {
        // Only a file has a length to cut; on a pipe or a device an empty write does nothing.
        auto status = status_of(entry.fd);
        if (!status || status->type != FileType::regular) return 0;
        auto position = seek(entry.fd, 0, SEEK_CUR);
        auto cut = position ? truncate_to(entry.fd, *position) : Sys<void>(std::unexpected(position.error()));
        if (!cut) return std::unexpected(answer(Fault::host(cut.error()), of(entry, Transfer::writing)));
        return 0;
    }
    // The null device takes every byte and keeps none, whoever else writes to it: its answer is
    // known without asking.
    if (entry.stream_kind && *entry.stream_kind == DeviceKind::nul) return static_cast<std::uint16_t>(bytes.size());
    auto put = write_some(entry.fd, bytes);
    if (!put) {
        if (meaning_of(put.error()).outcome == Outcome::disk_full) return 0;
        return std::unexpected(answer(Fault::host(put.error()), of(entry, Transfer::writing)));
    }
    return static_cast<std::uint16_t>(*put);
}

void HostDos::settle_every_write() {
    handles_.for_each([](OpenHandle& entry) {
        if (entry.write_behind.holding()) entry.write_behind.settle_quietly(entry.fd);
    });
}

Sys<void> HostDos::settle_writes(OpenHandle& entry) { return entry.write_behind.settle(entry.fd); }

void HostDos::forget_read_aheads(OpenHandle& writer) {
    writer.read_ahead.forget();
    // Every write comes here: the table is searched only when another handle is on the file.
    if (writer.shares_file) forget_read_aheads(*writer.identity);
}

void HostDos::forget_read_aheads(const FileIdentity& file) {
    handles_.for_each([&](OpenHandle& other) {
        if (other.identity == file) other.read_ahead.forget();
    });
}

Result<std::uint32_t> HostDos::move_pointer(Handle handle, Origin origin, std::int32_t distance) {
    OpenHandle* entry = handles_.find(handle);
    if (entry == nullptr) return std::unexpected(refuse(DosError::invalid_handle));
    if (entry->channel == Channel::device) return 0;
    if (entry->channel == Channel::stream) {
        const int whence = origin == Origin::start ? SEEK_SET : origin == Origin::current ? SEEK_CUR
                                                                                          : SEEK_END;
        auto moved = seek(entry->fd, distance, whence);
        // A pipe or a terminal has no position; MS-DOS answers 0 for a device.
        if (!moved && has_no_position(moved.error())) return 0;
        if (!moved) return std::unexpected(answer(Fault::host(moved.error()), of(*entry, Transfer::reading)));
        return static_cast<std::uint32_t>(*moved);
    }

    if (auto settled = settle_writes(*entry); !settled) return std::unexpected(answer(Fault::host(settled.error()), of(*entry, Transfer::writing)));
    std::uint64_t base = 0;
    if (origin == Origin::current) base = entry->position;
    if (origin == Origin::end) {
        auto status = status_of(entry->fd);
        if (!status) return std::unexpected(answer(Fault::host(status.error()), of(*entry, Transfer::reading)));
        base = status->size;
    }
    // The pointer is 32 bits wide, and MS-DOS moves it with 32-bit arithmetic.
    const auto position = static_cast<std::uint32_t>(base + static_cast<std::uint64_t>(static_cast<std::int64_t>(distance)));
    entry->position = position;
    return position;
}

Status HostDos::close(Handle handle) {
    if (handles_.find(handle) == nullptr) return std::unexpected(refuse(DosError::invalid_handle));
    // The handle is gone before anything can fail, so that a hardware failure leaves no half-closed one.
    const std::unique_ptr<OpenHandle> entry = handles_.take(handle);
    if (entry->standard) return {};  // the process keeps its standard descriptors

    std::optional<Fault> fault;  // the first failure, which the close answers
    // What is gathered goes out first, and the space reserved beyond the end is given back.
    if (auto finished = entry->write_behind.finish(entry->fd); !finished) fault = Fault::host(finished.error());
    // A file that nothing was written to has nothing to make durable.
    if (entry->sync_at_close && entry->written && !fault) {
        if (auto synced = sync_file(entry->fd); !synced) fault = Fault::host(synced.error());
    }
    // As the run's last write left the file, and durable: it gives up its name only while it is
    // still so.
    if (entry->sync_at_close && entry->folder && !fault) {
        if (auto status = status_of(entry->fd)) {
            run_files_.note_written({std::move(entry->path), entry->folder, std::move(entry->host_name), version_of(*status), entry->watch});
        }
    }
    if (const int fd = entry->owned.release(); fd >= 0) {
        if (auto closed = close_descriptor(fd); !closed && !fault) fault = Fault::host(closed.error());
    }
    if (fault) return std::unexpected(answer(*fault, of(*entry, Transfer::writing)));
    return {};
}

Result<std::uint16_t> HostDos::device_information(Handle handle) {
    OpenHandle* entry = handles_.find(handle);
    if (entry == nullptr) return std::unexpected(refuse(DosError::invalid_handle));
    const std::uint16_t raw = entry->raw ? device_info::raw_mode : 0;
    switch (entry->channel) {
        case Channel::file: return file_on_drive_c;
        case Channel::device: return static_cast<std::uint16_t>(device_word(entry->device.kind) | raw);
        case Channel::stream: break;
    }
    const Sys<DeviceKind>& kind = entry->stream_kind;
    if (!kind) return std::unexpected(answer(Fault::host(kind.error()), of(*entry, Transfer::reading)));
    if (*kind == DeviceKind::none) return file_on_drive_c;
    return static_cast<std::uint16_t>(device_word(*kind) | raw);
}

Status HostDos::set_device_information(Handle handle, std::uint16_t information) {
    OpenHandle* entry = handles_.find(handle);
    if (entry == nullptr) return std::unexpected(refuse(DosError::invalid_handle));
    auto word = device_information(handle);
    if (!word) return std::unexpected(word.error());
    // Only a device takes settings, and only in the low byte.
    if ((*word & device_info::character_device) == 0 || (information >> 8) != 0) {
        return std::unexpected(refuse(DosError::invalid_function));
    }
    entry->raw = (information & device_info::raw_mode) != 0;
    return {};
}

void HostDos::console_output(std::uint8_t character) {
    // On the display's own terminal the character goes through the display, which keeps its
    // cells what the terminal shows.
    if (display_.shows_standard_output()) {
        display_.teletype(character);
        return;
    }
    (void)write_some(1, std::span<const std::uint8_t>(&character, 1));
}

std::optional<std::uint8_t> HostDos::flush_keyboard(KeyboardWait then) {
    empty_type_ahead();
    if (then != KeyboardWait::read_key_without_echo) return std::nullopt;
    return wait_for_key();
}

DosError HostDos::printer_not_ready() {
    refusal_reason_ = "the printer (KORVELIN_PRINTER, else /dev/lp0) cannot be opened or written";
    HardwareFailure failure;
    failure.code = failure_code::not_ready;
    failure.reported_as_disk = false;
    failure.block_device = false;
    failure.writing = true;
    failure.device_name = names::device_named("LPT1").name;
    extended_ = static_cast<std::uint16_t>(first_critical_extended + failure.code);
    if (handler_ != nullptr) handler_(failure);
    return DosError::general_failure;
}

Status HostDos::printer_output(std::span<const std::uint8_t> bytes) {
    if (!printer_.valid()) {
        const std::optional<std::string> named = environment_variable("KORVELIN_PRINTER");
        // Only a printer that the user named may be made: /dev is no place for a new file.
        const int create = named ? O_CREAT : 0;
        auto opened = open_at(AT_FDCWD, named ? named->c_str() : "/dev/lp0", O_WRONLY | O_APPEND | O_NOCTTY | create, 0600);
        if (!opened) return std::unexpected(printer_not_ready());
        printer_ = std::move(*opened);
    }
    while (!bytes.empty()) {
        auto put = write_some(printer_.get(), bytes);
        if (!put || *put == 0) return std::unexpected(printer_not_ready());
        bytes = bytes.subspan(*put);
    }
    return {};
}

Status HostDos::close_printer() {
    const int fd = printer_.release();
    if (fd < 0) return {};
    if (auto closed = close_descriptor(fd); !closed) return std::unexpected(printer_not_ready());
    return {};
}

void HostDos::disk_reset() {
    settle_every_write();
    sync_everything();
}

void HostDos::end_program(std::uint8_t exit_code) { finish_process(exit_code); }

void HostDos::end_program_without_code() { finish_process(0); }

void HostDos::finish_process(int status) {
    settle_every_write();
    carry_out_deletions();
    // Standard error is no part of the PC: the parting line comes after the display is given
    // back, as the last thing the process writes.
    display_.give_back();
    // One of many: the run's handles, locks and leases go with the face, which its owner ends.
    if (settings_.one_of_many) throw RunEnded{status, std::exchange(parting_line_, {})};
    if (!parting_line_.empty()) {
        parting_line_ += '\n';
        write_fully(2, parting_line_.data(), parting_line_.size());
    }
    give_terminal_back_at_exit();
    exit_process(status);
}

}  // namespace korvelin::platform
