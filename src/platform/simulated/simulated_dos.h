// An in-memory MS-DOS for tests: drives, files, devices, standard handles, fault injection and a call log.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/simulated/call_log.h"
#include "platform/simulated/display_grid.h"
#include "platform/simulated/dos_path.h"
#include "platform/simulated/faults.h"
#include "platform/simulated/file_tree.h"
#include "platform/simulated/open_file.h"

namespace korvelin::platform {

// What end_program and end_program_without_code throw after recording the end; the test that
// runs the program catches it. It is no run error.
struct ProgramEnded {
    std::optional<std::uint8_t> exit_code;  // nullopt: the MS-DOS 1 program end
};

// Behaves as MS-DOS would, so that the services cannot tell it from the host face. It starts with
// the floppy drives A: and B: and the current drive C:, each empty with its root as the current
// directory, MS-DOS 5.00, and the standard handles 0 to 2 on the console, 3 on AUX and 4 on PRN.
//
// Where MS-DOS leaves a choice, the simulation takes these: names are kept in their 8.3 form (the
// base cut to eight characters, the extension to three); a directory path holds at most 64
// characters; a root directory holds 224 entries on A: and B: and 512 elsewhere, a subdirectory
// any number unless set; the console reads the type-ahead as it stands (as in raw mode) and
// ends when it is empty; AUX, PRN, COM1-4, LPT1-3 and CLOCK$ have nothing attached; MS-DOS 1
// answers 30h with version 0; MS-DOS 2 has no 59h and opens files only, never a directory.
//
// Paths in the set-up and inspection functions are MS-DOS paths as the calls take them (absolute
// or relative, either separator); a set-up mistake, such as a missing directory, throws
// std::invalid_argument.
class SimulatedDos final : public Dos {
public:
    static constexpr std::size_t handle_table_size = 20;

    SimulatedDos();
    SimulatedDos(const SimulatedDos&) = delete;
    SimulatedDos& operator=(const SimulatedDos&) = delete;
    ~SimulatedDos() override;

    // --- Set-up: the machine.
    void set_version(Version version) { version_ = version; }
    // Replaces all of the start state, the command-tail area included.
    void set_start_state(const StartState& state) { start_state_ = state; }
    void set_command_tail(std::string_view tail) { start_state_.command_tail_area = command_tail_area(tail); }

    // --- Set-up: drives and directories.
    void add_drive(char letter, std::uint64_t bytes_free = default_bytes_free);
    void set_current_drive(char letter);
    void set_current_directory(std::string_view path);  // the drive's current directory, as 3Bh sets it
    void set_bytes_free(char drive, std::uint64_t bytes);
    [[nodiscard]] std::uint64_t bytes_free(char drive) const;
    void set_write_protected(char drive, bool on = true);
    void set_not_ready(char drive, bool on = true);
    // The most entries the directory can hold; creating one more fails with 5 and extended error 52h.
    void set_directory_capacity(std::string_view directory, std::size_t entries);

    // --- Set-up and inspection: files. add_file makes missing directories on its way.
    void add_file(std::string_view path, std::string_view bytes, std::uint8_t attributes = 0);
    void make_directory(std::string_view path);
    void set_attributes(std::string_view path, std::uint8_t attributes);
    // What other users and programs do on a shared host, so that the services meet the same
    // answers here: a file is written only when it is the running user's own with one name and
    // no other run holds its lock (else 5, with extended error 20h for the lock), and a file is
    // not deleted once another program changed it after it was opened for reading (5).
    enum class Outsider : std::uint8_t { other_owner,
                                         second_link,
                                         locked_by_another_run };
    void set_outsider(std::string_view path, Outsider what);
    // Another program saves the file: by writing a new file and renaming it over this one, or by appending.
    void replace_behind(std::string_view path, std::string_view bytes);
    void append_behind(std::string_view path, std::string_view bytes);
    [[nodiscard]] std::optional<std::string> file_bytes(std::string_view path) const;
    [[nodiscard]] bool exists(std::string_view path) const;
    [[nodiscard]] std::optional<std::uint8_t> attributes_of(std::string_view path) const;
    // The 8.3 names of a directory's entries in directory order.
    [[nodiscard]] std::vector<std::string> list(std::string_view directory) const;
    // The full path that MS-DOS makes of a path, e.g. "C:\WORK\NOTES.TXT".
    [[nodiscard]] std::string full_path(std::string_view path) const;

    // --- Standard handles, console and keyboard.
    // Points a standard handle at a device ("NUL", "CON", ...) or a file: handle 0 reads an
    // existing file, any other handle writes a file made empty.
    void redirect(Handle handle, std::string_view path);
    // What reached the console device, through any handle or 06h.
    [[nodiscard]] const std::string& console_bytes() const { return console_; }
    // Everything written to handle 1 or through 06h, wherever it went, in order.
    [[nodiscard]] const std::string& standard_output_bytes() const { return standard_output_; }
    // Keys in the type-ahead buffer: reading CON takes them, 0Ch empties them.
    void type_ahead(std::string_view keys);
    [[nodiscard]] std::size_t keys_waiting() const { return type_ahead_.size(); }
    // Keys pressed after the type-ahead is emptied, read one by one by 0Ch with a wait.
    void press_later(std::string_view keys);
    // The key that 0Ch with a wait answers when no later key is left (nullopt by default).
    void set_default_key(std::optional<std::uint8_t> key) { default_key_ = key; }
    [[nodiscard]] const std::vector<KeyboardWait>& keyboard_flushes() const { return keyboard_flushes_; }

    // --- The display: set its geometry, contents and cursor before a run, look at it after.
    [[nodiscard]] simulated::DisplayGrid& display() { return display_; }
    [[nodiscard]] const simulated::DisplayGrid& display() const { return display_; }

    // --- Fault injection.
    void inject(InjectedFault fault);
    void limit_writes(WriteLimit limit);
    void clear_faults();

    // --- Inspection: calls and state.
    [[nodiscard]] const std::deque<LoggedCall>& log() const { return log_; }
    [[nodiscard]] std::vector<LoggedCall> calls(DosCall call) const;
    // The answers of the calls of one function, e.g. the counts of every read: {512, 488, 0};
    // and what each was asked, e.g. the counts handed to every write: {0, 512, 488}.
    [[nodiscard]] std::vector<std::uint32_t> answers(DosCall call) const;
    [[nodiscard]] std::vector<std::uint32_t> asked(DosCall call) const;
    void clear_log() { log_.clear(); }
    [[nodiscard]] std::vector<Handle> open_handles() const;
    // Whether the raw-mode bit was set with 4401h on the handle's open file or device.
    [[nodiscard]] bool raw_mode(Handle handle) const;
    [[nodiscard]] std::size_t disk_resets() const { return disk_resets_; }
    // The sizes asked of 4Ah, in order.
    [[nodiscard]] std::vector<std::uint32_t> memory_requests() const { return asked(DosCall::resize_memory); }
    [[nodiscard]] std::optional<ProgramEnded> program_end() const { return program_end_; }
    [[nodiscard]] bool break_checking_state() const { return break_checking_; }
    void set_break_checking_state(bool on) { break_checking_ = on; }

    // --- The platform interface.
    [[nodiscard]] const StartState& start_state() const override { return start_state_; }
    [[nodiscard]] Version version() override;
    [[nodiscard]] std::uint8_t current_drive() override;
    [[nodiscard]] Result<std::string> current_directory(std::uint8_t drive) override;
    [[nodiscard]] Result<Handle> open(std::string_view path, std::uint8_t access_and_sharing) override;
    [[nodiscard]] Result<Handle> create(std::string_view path, std::uint8_t attributes) override;
    [[nodiscard]] Result<std::uint16_t> read(Handle handle, std::span<std::uint8_t> buffer) override;
    [[nodiscard]] Result<std::uint16_t> write(Handle handle, std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] Result<std::uint32_t> move_pointer(Handle handle, Origin origin, std::int32_t distance) override;
    [[nodiscard]] Status close(Handle handle) override;
    [[nodiscard]] Result<std::uint16_t> device_information(Handle handle) override;
    [[nodiscard]] Status set_device_information(Handle handle, std::uint16_t information) override;
    [[nodiscard]] std::uint16_t extended_error() override;
    void set_transfer_area(FindRecord* record) override;
    [[nodiscard]] Status find_first(std::string_view pattern, std::uint8_t attributes) override;
    [[nodiscard]] Status find_next() override;
    [[nodiscard]] Status delete_file(std::string_view path) override;
    [[nodiscard]] Status rename(std::string_view old_path, std::string_view new_path) override;
    [[nodiscard]] Status resize_memory(std::uint32_t bytes) override;
    [[nodiscard]] bool break_checking() override;
    void set_break_checking(bool on) override;
    void console_output(std::uint8_t character) override;
    std::optional<std::uint8_t> flush_keyboard(KeyboardWait then) override;
    void disk_reset() override;
    [[noreturn]] void end_program(std::uint8_t exit_code) override;
    [[noreturn]] void end_program_without_code() override;
    [[nodiscard]] CriticalErrorHandler critical_error_handler() override;
    void set_critical_error_handler(CriticalErrorHandler handler) override;
    [[nodiscard]] bool same_file(std::string_view path, Handle handle) override;
    // The simulation refuses only as MS-DOS does: it has no reasons of its own.
    [[nodiscard]] std::string take_refusal_reason() override { return {}; }
    void set_parting_line(std::string_view line) override { parting_line_ = std::string(line); }
    // For tests: the line that the program end would write, empty while none was set.
    [[nodiscard]] const std::string& parting_line() const { return parting_line_; }
    [[nodiscard]] DisplayState display_state() override;
    void set_display_mode(std::uint8_t mode) override;
    void set_cursor_shape(std::uint16_t shape) override;
    void set_cursor_position(std::uint8_t row, std::uint8_t column) override;
    void select_display_page(std::uint8_t page) override;
    void scroll_up(std::uint8_t lines, std::uint8_t attribute, Window window) override;
    void write_character(std::uint8_t character, std::uint8_t attribute, std::uint16_t count) override;
    void set_border(std::uint8_t colour) override;
    void load_text_palette(std::uint8_t border) override;
    [[nodiscard]] std::span<Cell> video_memory() override { return display_.memory(); }
    void show_display() override;
    void repaint_display() override;
    [[nodiscard]] KeyboardHook keyboard_hook() override { return keyboard_hook_; }
    void set_keyboard_hook(KeyboardHook hook) override { keyboard_hook_ = hook; }

    [[nodiscard]] Status printer_output(std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] Status close_printer() override;

    // A key combination pressed now: the hook sees it at once, as at interrupt time; an ordinary
    // key that the hook does not take goes to the type-ahead.
    bool press(KeyCombination key, char character = 0);
    // A key pressed when the program makes its nth call (counted from 1) of a function, before
    // that call is answered: the statement after the one that made the call sees its request.
    void press_at(DosCall call, std::size_t nth, KeyCombination key, char character = 0);

    // The first printer: the bytes it took, whether it is ready, and how often it was closed.
    [[nodiscard]] const std::string& printer_bytes() const { return printer_; }
    void set_printer_not_ready(bool on = true) { printer_not_ready_ = on; }
    [[nodiscard]] std::size_t printer_closes() const { return printer_closes_; }

    static constexpr std::uint64_t default_bytes_free = 64ull * 1024 * 1024;
    static constexpr std::uint64_t floppy_bytes = 1'457'664;

private:
    // A path whose directories were found.
    struct Located {
        simulated::DosPath path;
        simulated::Drive* drive = nullptr;
        simulated::Directory* directory = nullptr;

        // The entry that the last component names; none for a wildcard or a name that is no name.
        [[nodiscard]] simulated::Entry* named_entry() const;
    };

    // A key that press_at holds back until the call is made.
    struct ScheduledKey {
        DosCall call;
        std::size_t nth;
        KeyCombination key;
        char character;
    };

    // The files opened for reading, as the open found them.
    struct ReadFile {
        std::string path;
        std::shared_ptr<simulated::FileData> file;
        std::uint64_t changes = 0;
    };

    // Whether a call only reads the disk or changes it.
    using Access = Transfer;

    // The answers of a call, each recorded in its log entry (simulated_calls.cpp).
    LoggedCall& note(DosCall call, std::string_view path = {}, std::optional<Handle> handle = {}, std::uint32_t asked = 0);
    std::unexpected<DosError> fail(LoggedCall& entry, DosError error, std::optional<std::uint16_t> extended = {});
    template <class T>
    T answer(LoggedCall& entry, T value) {
        entry.answer = static_cast<std::uint32_t>(value);
        return value;
    }
    // The fault that this call meets, if any; it has been counted.
    const InjectedFault* fault_for(DosCall call, std::initializer_list<std::string_view> names,
                                   std::optional<Handle> handle = {});
    // Answers a call with the injected fault: its error, or its hardware failure.
    std::unexpected<DosError> injected(LoggedCall& entry, const InjectedFault& fault);
    // The critical-error path: the handler is called (it leaves by throwing); when there is none,
    // or it returns, the call fails with general failure.
    std::unexpected<DosError> hardware(LoggedCall& entry, const HardwareFailure& failure,
                                       std::optional<std::uint16_t> extended = {});
    // Hardware failures of the drive itself: not ready on every access, write-protected on writing.
    [[nodiscard]] std::optional<HardwareFailure> drive_failure(const simulated::Drive& drive, Access access) const;
    // The write-protected drive on a call that changes its disk.
    Status check_writable(LoggedCall& entry, const simulated::Drive& drive);

    // Paths and the directories they name (simulated_paths.cpp).
    [[nodiscard]] Result<simulated::DosPath> parse(std::string_view path) const;
    // The full path that a fault's name is matched against, or the path upper-cased when it is no path.
    [[nodiscard]] std::string matching_name(std::string_view path) const;
    [[nodiscard]] simulated::Drive* drive_of(char letter);
    [[nodiscard]] const simulated::Drive* drive_of(char letter) const;
    [[nodiscard]] simulated::Directory* walk(simulated::Drive& drive, const std::vector<std::string>& directories);
    // Parses the path and finds its directories: 3 when one is missing; a drive that is not ready
    // goes to the critical-error path first.
    Result<Located> locate(LoggedCall& entry, std::string_view path, Access access);

    // Opening and making files (simulated_open.cpp).
    // Whether the file may be made, or the existing one emptied: 3 for a name that is no file
    // name, 5 for a directory, a read-only file, one that an outsider keeps or a full directory.
    Status check_creatable(LoggedCall& entry, const Located& where, const simulated::Entry* existing,
                           std::uint8_t attributes);
    // Empties the existing file and gives it the new attributes, or makes a new entry.
    simulated::Entry& empty_or_make(const Located& where, simulated::Entry* existing, std::uint8_t attributes);
    // A handle on the file the path names, with the access it was opened for.
    Handle install_file(const simulated::DosPath& path, const simulated::Entry& found, std::uint8_t access);
    [[nodiscard]] std::optional<Handle> free_handle() const;
    [[nodiscard]] simulated::OpenFile* open_file(Handle handle) const;
    Handle install(std::shared_ptr<simulated::OpenFile> file);

    // Reading and writing on handles (simulated_read_write.cpp).
    // Stores bytes at the file's position as far as the disk and the write limits let them; the count stored.
    std::uint32_t store(simulated::OpenFile& file, Handle handle, std::span<const std::uint8_t> bytes);
    // Cuts or extends the file to its position, as a write of no bytes does.
    void cut_at_position(simulated::OpenFile& file);

    // Deleting and renaming (simulated_delete_rename.cpp).
    // Whether the entry may take the new name in the target directory: MS-DOS replaces no
    // entry, moves no directory to another one and fills no full directory.
    Status check_new_name(LoggedCall& entry, const Located& from, const simulated::Entry& renamed,
                          simulated::Directory& target, const simulated::DosPath& new_path);

    // Searching directories (simulated_search.cpp).
    [[nodiscard]] Status search(LoggedCall& entry, FindRecord& record);
    [[nodiscard]] FindRecord read_transfer_area() const;
    void write_transfer_area(const FindRecord& record);

    // Set-up helpers that throw on a set-up mistake (simulated_setup.cpp).
    enum class MissingDirectories : std::uint8_t { refuse,
                                                   make };
    simulated::Directory& directory_for_setup(std::string_view path, MissingDirectories missing);
    [[nodiscard]] const simulated::Entry* entry_at(std::string_view path) const;
    simulated::Directory& new_directory_in(simulated::Directory& parent, std::string name);

    // The machine and its disks.
    std::map<char, simulated::Drive> drives_;
    char current_drive_ = 'C';
    Version version_{};
    StartState start_state_{};
    std::uint32_t next_directory_id_ = 1;
    std::uint16_t date_ = (14 << 9) | (1 << 5) | 1;  // every entry made is dated the first of January 1994
    std::uint16_t time_ = 12 << 11;

    // The open files and searches.
    std::array<std::shared_ptr<simulated::OpenFile>, handle_table_size> handles_{};
    std::vector<ReadFile> read_files_;
    FindRecord* transfer_area_ = nullptr;  // nullptr: the default one at offset 80h of the program segment prefix
    std::uint16_t last_extended_ = 0;

    // The console, the keyboard, the display and the printer.
    simulated::DisplayGrid display_;
    std::string console_;
    std::string standard_output_;
    std::deque<std::uint8_t> type_ahead_;
    std::deque<std::uint8_t> later_keys_;
    std::optional<std::uint8_t> default_key_;
    std::vector<KeyboardWait> keyboard_flushes_;
    KeyboardHook keyboard_hook_ = nullptr;
    std::vector<ScheduledKey> scheduled_keys_;
    std::string printer_;
    bool printer_not_ready_ = false;
    bool printer_open_ = false;
    std::size_t printer_closes_ = 0;

    // The faults, the log and the state of the process.
    simulated::FaultPlan faults_;
    bool in_critical_error_ = false;
    std::deque<LoggedCall> log_;
    std::array<std::size_t, 64> calls_made_{};
    std::size_t disk_resets_ = 0;
    bool break_checking_ = false;
    CriticalErrorHandler critical_error_handler_ = nullptr;
    std::optional<ProgramEnded> program_end_;
    std::string parting_line_;
};

}  // namespace korvelin::platform
