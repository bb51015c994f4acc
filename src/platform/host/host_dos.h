// The host platform: the MS-DOS functions answered over POSIX, with C:\ as the host's root.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/host/files/deletion_memory.h"
#include "platform/host/files/file_moves.h"
#include "platform/host/files/host_paths.h"
#include "platform/host/files/open_handle.h"
#include "platform/host/files/run_files.h"
#include "platform/host/files/search_table.h"
#include "platform/host/system/host_errors.h"
#include "platform/host/terminal/terminal_display.h"

namespace korvelin::platform {

// How the host face works for the program that makes it: korvelin takes the defaults.
struct HostSettings {
    // The run is one of many in this process (korvelin-each): its end does for the run what the
    // end of the process does (the writes settled, the deletions carried out, the display given
    // back) and then throws RunEnded, and the terminal is left alone: no keyboard, the display
    // held in memory. The break signals still reach the run.
    bool one_of_many = false;
};

// How a run of a face made one_of_many ended: its exit status and the line that says why.
struct RunEnded {
    int exit_code = 0;
    std::string parting_line;
};

class HostDos final : public Dos {
public:
    // Builds the command tail from the arguments and ignores SIGXFSZ and SIGPIPE, so that a
    // file-size limit acts as a full disk and a reader that went away fails a write instead of
    // ending the run.
    // `folders`, where given, are those that earlier runs of this process learned in the same
    // working folder, kept while nothing says they changed; otherwise the run starts afresh.
    HostDos(int argc, char** argv, HostSettings settings = {}, std::shared_ptr<host::KnownFolders> folders = {});
    // The process ends: what was deleted and is still there goes.
    ~HostDos() override { carry_out_deletions(); }
    HostDos(const HostDos&) = delete;
    HostDos& operator=(const HostDos&) = delete;

    [[nodiscard]] const StartState& start_state() const override { return start_; }

    [[nodiscard]] Version version() override { return {5, 0}; }
    [[nodiscard]] std::uint8_t current_drive() override { return 2; }
    [[nodiscard]] Result<std::string> current_directory(std::uint8_t drive) override;

    [[nodiscard]] Result<Handle> open(std::string_view path, std::uint8_t access_and_sharing) override;
    [[nodiscard]] Result<Handle> create(std::string_view path, std::uint8_t attributes) override;
    [[nodiscard]] Result<std::uint16_t> read(Handle handle, std::span<std::uint8_t> buffer) override;
    [[nodiscard]] Result<std::uint16_t> write(Handle handle, std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] Result<std::uint32_t> move_pointer(Handle handle, Origin origin, std::int32_t distance) override;
    [[nodiscard]] Status close(Handle handle) override;
    [[nodiscard]] Result<std::uint16_t> device_information(Handle handle) override;
    [[nodiscard]] Status set_device_information(Handle handle, std::uint16_t information) override;
    [[nodiscard]] std::uint16_t extended_error() override { return extended_; }

    void set_transfer_area(FindRecord* record) override { transfer_area_ = record != nullptr ? record : &own_record_; }
    [[nodiscard]] Status find_first(std::string_view pattern, std::uint8_t attributes) override;
    [[nodiscard]] Status find_next() override;
    [[nodiscard]] Status delete_file(std::string_view path) override;
    [[nodiscard]] Status rename(std::string_view old_path, std::string_view new_path) override;

    [[nodiscard]] Status resize_memory(std::uint32_t) override { return {}; }
    [[nodiscard]] bool break_checking() override { return break_checking_; }
    void set_break_checking(bool on) override { break_checking_ = on; }
    void console_output(std::uint8_t character) override;
    std::optional<std::uint8_t> flush_keyboard(KeyboardWait then) override;
    void disk_reset() override;
    [[noreturn]] void end_program(std::uint8_t exit_code) override;
    [[noreturn]] void end_program_without_code() override;

    [[nodiscard]] CriticalErrorHandler critical_error_handler() override { return handler_; }
    void set_critical_error_handler(CriticalErrorHandler handler) override { handler_ = handler; }
    // While a hook is set the controlling terminal is the keyboard (see keyboard.h): SIGINT is
    // Ctrl+Break, SIGTERM and SIGHUP ask the run to end, SIGWINCH and SIGCONT ask for a repaint.
    // With a pipe or a socket on standard output the terminal is left to the program at its
    // other end: no keyboard, and a display only in memory.
    [[nodiscard]] KeyboardHook keyboard_hook() override;
    void set_keyboard_hook(KeyboardHook hook) override;

    [[nodiscard]] bool same_file(std::string_view path, Handle handle) override;
    [[nodiscard]] std::string take_refusal_reason() override { return std::exchange(refusal_reason_, {}); }
    [[nodiscard]] std::string refusal_subject() const override;
    void set_parting_line(std::string_view line) override { parting_line_ = std::string(line); }

    // Ours: the files deleted during the run that no rename displaced, removed now as the run
    // ends (each only while it is still the file that was read). Every ending calls it.
    void carry_out_deletions();

    // The first printer is the file or device that KORVELIN_PRINTER names, else /dev/lp0, opened
    // for appending at the first byte; a named file that does not exist yet is made (mode 0600).
    [[nodiscard]] Status printer_output(std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] Status close_printer() override;
    [[nodiscard]] DisplayState display_state() override { return display_.state(); }
    void set_display_mode(std::uint8_t mode) override { display_.set_mode(mode); }
    void set_cursor_shape(std::uint16_t shape) override { display_.set_cursor_shape(shape); }
    void set_cursor_position(std::uint8_t row, std::uint8_t column) override { display_.set_cursor_position(row, column); }
    void select_display_page(std::uint8_t page) override { display_.select_page(page); }
    void scroll_up(std::uint8_t lines, std::uint8_t attribute, Window window) override {
        display_.scroll_up(lines, attribute, window);
    }
    void write_character(std::uint8_t character, std::uint8_t attribute, std::uint16_t count) override {
        display_.write_character(character, attribute, count);
    }
    // A terminal has no border, and its palette is its own.
    void set_border(std::uint8_t) override {}
    void load_text_palette(std::uint8_t) override {}
    [[nodiscard]] std::span<Cell> video_memory() override { return display_.memory(); }
    void show_display() override;
    void repaint_display() override;

    // Ours, for tests: the display shown on another terminal of that kind, or with a negative
    // descriptor held only in memory.
    void use_display_terminal(int fd, host::TerminalKind kind = {}) { display_.use_terminal(fd, kind); }
    // Ours: whether handle 1 is still the process's standard output, and that is a regular file,
    // a pipe, a socket or the null device, which no display shows.
    [[nodiscard]] bool standard_output_is_plain() {
        const host::OpenHandle* entry = handles_.find(standard_output);
        return entry != nullptr && entry->standard && entry->plain_stream;
    }
    // Ours: whether handle 1 is still the process's standard output, and that is the null device
    // open for writing, which takes every byte and keeps none.
    [[nodiscard]] bool standard_output_is_null() {
        const host::OpenHandle* entry = handles_.find(standard_output);
        return entry != nullptr && entry->standard && entry->writable && entry->channel == host::Channel::stream &&
               entry->stream_kind && *entry->stream_kind == names::DeviceKind::nul;
    }

private:
    // The printer that cannot take a byte: a character device that is not ready.
    DosError printer_not_ready();
    // Where a host failure happened, for the critical-error handler.
    struct Where {
        host::DeviceName device;  // none: the disk, drive C:
        bool writing = false;
        bool quiet = false;  // a standard handle: its failures are plain errors, the run goes on
    };
    [[nodiscard]] static Where on_disk(Transfer transfer) { return {{}, transfer == Transfer::writing, false}; }
    [[nodiscard]] static Where of(const host::OpenHandle& entry, Transfer transfer);

    // Every failed call ends here: the code, its extended error, and for a hardware failure the
    // critical-error handler, which leaves by throwing.
    DosError refuse(DosError code);
    DosError refuse(DosError code, std::uint16_t extended);
    // A refusal for a rule of the host's own, with the reason that a user reads.
    DosError refuse_because(DosError code, std::string reason);
    // Two host names match the last component: which ones, for the user.
    DosError refuse_ambiguous(const host::Place& place);
    // Gives the display back, writes the parting line and ends the process.
    [[noreturn]] void finish_process(int status);
    DosError answer(const host::Fault& fault, const Where& where);

    using Opened = std::expected<std::unique_ptr<host::OpenHandle>, host::Fault>;
    // `path` is the MS-DOS path that reached the place, as the call was given it.
    [[nodiscard]] Opened open_for_reading(const host::Place& place, std::string_view path);
    [[nodiscard]] Opened open_for_writing(const host::Place& place, std::string_view path, std::uint8_t access);
    [[nodiscard]] Opened open_device(const host::DeviceName& device, std::uint8_t access);
    [[nodiscard]] Opened create_new(const host::Place& place, std::string_view path, std::uint8_t attributes);
    // A file opened for writing or made: where it lies, and the watch on the descriptor that
    // holds its lock, so that another program's open of it shows.
    void note_writer(host::OpenHandle& entry, const host::Place& place, std::string_view path);
    [[nodiscard]] Result<Handle> install(Opened opened, Transfer transfer);
    // Takes the exclusive lock of a file opened for writing, unless this process holds it already.
    [[nodiscard]] std::expected<void, host::Fault> lock_for_writing(const host::Place& place, int fd, bool readable,
                                                                    const host::FileStatus& opened);
    // Makes the new entries of this run durable, as a delete must find them.
    [[nodiscard]] std::expected<void, host::Fault> sync_new_entries();
    // Takes the exclusive lock of a file being deleted, unless this process holds it already.
    [[nodiscard]] std::expected<void, host::Fault> lock_deleted(const host::Place& place, const host::FileStatus& seen);
    // A deleted file that is still there is no longer held back: removed, or kept because a
    // rename that was to take its name was refused.
    void stop_withholding(const host::DeletedFile& file);
    // Removes a deleted file that is still there, unless another program changed it.
    [[nodiscard]] std::expected<void, host::Fault> carry_out(const host::DeletedFile& file);
    // Whether standard output or standard error writes to the file: it is never opened, made,
    // deleted or renamed, or the screen's texts would end up in the user's text.
    [[nodiscard]] bool is_standard_output_file(const host::FileIdentity& file) const;
    // Whether a handle of this run is open for writing on the file.
    [[nodiscard]] bool written_here(const host::FileIdentity& file);

    // The entry that a delete or a rename acts on: a device, a folder, a name that two host names
    // match or none is refused.
    [[nodiscard]] Result<host::Place> existing_file(std::string_view path);
    // The parts of a rename. The new name must be free: no entry matches it, and no file that
    // this run deleted under it lies elsewhere now.
    [[nodiscard]] Status new_name_free(const host::Place& to, std::string_view new_path);
    // The note of the run's written file that is to move, if it is one (and may move).
    [[nodiscard]] Result<const host::FileNote*> written_file_may_move(const host::Place& from, std::string_view old_path,
                                                                      const host::FileStatus& seen);
    // The file takes the name of a deleted file that is still there, which it displaces.
    [[nodiscard]] Status hand_over_in_place_of(const host::DeletedFile& gone, const host::Place& from, const host::Place& to,
                                               const host::FileStatus& seen, const host::FileNote* written,
                                               const host::Ownership& ownership);
    void take_ownership_before_move(const host::Place& from, const host::FileStatus& seen, const host::Ownership& ownership);
    // Moves the file to its new name and tells the listings of both folders.
    [[nodiscard]] std::expected<host::Moved, host::Fault> move_and_list(const host::Place& from, const host::Place& to, const std::string& name,
                                                                        const host::FileStatus& seen, const host::Ownership& ownership);

    // The deleted file whose name a new entry in the place's directory takes, if any.
    [[nodiscard]] std::expected<std::optional<host::DeletedFile>, host::Fault> lender(const host::Place& place) const;

    [[nodiscard]] Result<std::uint16_t> read_file(host::OpenHandle& entry, std::span<std::uint8_t> buffer);
    [[nodiscard]] Result<std::uint16_t> write_file(host::OpenHandle& entry, std::span<const std::uint8_t> bytes);
    [[nodiscard]] Result<std::uint16_t> write_stream(host::OpenHandle& entry, std::span<const std::uint8_t> bytes);
    void forget_read_aheads(const host::FileIdentity& file);
    // Hands every handle's gathered writes to the kernel before a call that could observe a file;
    // a failure waits for the next call on its handle.
    void settle_every_write();
    // Before any other call on the handle: its gathered writes, or the failure of earlier ones.
    [[nodiscard]] host::Sys<void> settle_writes(host::OpenHandle& entry);
    // After a write through this handle: its own read-ahead, and those of other handles on its file.
    void forget_read_aheads(host::OpenHandle& writer);

    StartState start_;
    HostSettings settings_;
    uid_t user_ = 0;  // the effective user, who owns every file that the run writes
    host::HandleTable handles_;
    std::shared_ptr<host::KnownFolders> kept_folders_;
    host::KnownFolders& folders_;
    host::DeletionMemory deletions_;
    std::vector<host::FileIdentity> output_files_;  // what standard output and standard error write to
    std::string refusal_reason_;
    std::string typed_command_line_;  // a command line too long for MS-DOS, cut for the parting line
    std::string parting_line_;
    host::RunFiles run_files_;
    host::SearchTable searches_;
    FindRecord own_record_;
    FindRecord* transfer_area_ = &own_record_;
    host::UniqueFd printer_;
    CriticalErrorHandler handler_ = nullptr;
    std::uint16_t extended_ = 0;
    bool break_checking_ = false;
    host::TerminalDisplay display_;
};

}  // namespace korvelin::platform
