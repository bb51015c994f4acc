// The host platform as the program runs on it: HostDos, with the one-byte writes to a standard
// output that no display shows gathered into one host write.
#pragma once

#include <memory>
#include <utility>

#include "platform/dos.h"
#include "platform/host/host_dos.h"

namespace korvelin::platform {

// The screen writes standard output one byte per call and never looks at what became of a byte.
// Where standard output is a file, a pipe, a socket or the null device, consecutive one-byte
// writes to handle 1 are gathered and answer one byte written, up to the line feed that ends a
// line, which hands them to the kernel at once; any other call first hands over what is
// gathered, in order, so that nothing that call does or shows can come before it. Every function
// of the interface reaches the host only through settled(): a function added to the interface
// must be written here, and cannot reach the host without the hand-over.
class GatheringDos final : public Dos {
public:
    GatheringDos(int argc, char** argv) : host_(argc, argv) {}
    // A run of many in one process, in the working folder whose folders the earlier runs learned.
    GatheringDos(int argc, char** argv, HostSettings settings, std::shared_ptr<host::KnownFolders> folders)
        : host_(argc, argv, settings, std::move(folders)) {}
    // What is still gathered goes out when the process ends by returning or by exit().
    ~GatheringDos() override { hand_over(); }
    GatheringDos(const GatheringDos&) = delete;
    GatheringDos& operator=(const GatheringDos&) = delete;

    [[nodiscard]] const StartState& start_state() const override { return settled().start_state(); }

    [[nodiscard]] Version version() override { return settled().version(); }
    [[nodiscard]] std::uint8_t current_drive() override { return settled().current_drive(); }
    [[nodiscard]] Result<std::string> current_directory(std::uint8_t drive) override {
        return settled().current_directory(drive);
    }

    [[nodiscard]] Result<Handle> open(std::string_view path, std::uint8_t access_and_sharing) override {
        return settled().open(path, access_and_sharing);
    }
    [[nodiscard]] Result<Handle> create(std::string_view path, std::uint8_t attributes) override {
        return settled().create(path, attributes);
    }
    [[nodiscard]] Result<std::uint16_t> read(Handle handle, std::span<std::uint8_t> buffer) override {
        return settled().read(handle, buffer);
    }
    [[nodiscard]] Result<std::uint16_t> write(Handle handle, std::span<const std::uint8_t> bytes) override;
    void write_standard_output_bytes(std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] Result<std::uint32_t> move_pointer(Handle handle, Origin origin, std::int32_t distance) override {
        return settled().move_pointer(handle, origin, distance);
    }
    [[nodiscard]] Status close(Handle handle) override { return settled().close(handle); }
    [[nodiscard]] Result<std::uint16_t> device_information(Handle handle) override {
        return settled().device_information(handle);
    }
    [[nodiscard]] Status set_device_information(Handle handle, std::uint16_t information) override {
        return settled().set_device_information(handle, information);
    }
    [[nodiscard]] std::uint16_t extended_error() override { return settled().extended_error(); }

    void set_transfer_area(FindRecord* record) override { settled().set_transfer_area(record); }
    [[nodiscard]] Status find_first(std::string_view pattern, std::uint8_t attributes) override {
        return settled().find_first(pattern, attributes);
    }
    [[nodiscard]] Status find_next() override { return settled().find_next(); }
    [[nodiscard]] Status delete_file(std::string_view path) override { return settled().delete_file(path); }
    [[nodiscard]] Status rename(std::string_view old_path, std::string_view new_path) override {
        return settled().rename(old_path, new_path);
    }

    [[nodiscard]] Status resize_memory(std::uint32_t bytes) override { return settled().resize_memory(bytes); }
    [[nodiscard]] bool break_checking() override { return settled().break_checking(); }
    void set_break_checking(bool on) override { settled().set_break_checking(on); }
    void console_output(std::uint8_t character) override { settled().console_output(character); }
    std::optional<std::uint8_t> flush_keyboard(KeyboardWait then) override { return settled().flush_keyboard(then); }
    void disk_reset() override { settled().disk_reset(); }
    [[noreturn]] void end_program(std::uint8_t exit_code) override { settled().end_program(exit_code); }
    [[noreturn]] void end_program_without_code() override { settled().end_program_without_code(); }

    [[nodiscard]] CriticalErrorHandler critical_error_handler() override { return settled().critical_error_handler(); }
    void set_critical_error_handler(CriticalErrorHandler handler) override {
        settled().set_critical_error_handler(handler);
    }
    [[nodiscard]] KeyboardHook keyboard_hook() override { return settled().keyboard_hook(); }
    void set_keyboard_hook(KeyboardHook hook) override { settled().set_keyboard_hook(hook); }

    [[nodiscard]] Status printer_output(std::span<const std::uint8_t> bytes) override {
        return settled().printer_output(bytes);
    }
    [[nodiscard]] Status close_printer() override { return settled().close_printer(); }
    [[nodiscard]] DisplayState display_state() override { return settled().display_state(); }
    void set_display_mode(std::uint8_t mode) override { settled().set_display_mode(mode); }
    void set_cursor_shape(std::uint16_t shape) override { settled().set_cursor_shape(shape); }
    void set_cursor_position(std::uint8_t row, std::uint8_t column) override {
        settled().set_cursor_position(row, column);
    }
    void select_display_page(std::uint8_t page) override { settled().select_display_page(page); }
    void scroll_up(std::uint8_t lines, std::uint8_t attribute, Window window) override {
        settled().scroll_up(lines, attribute, window);
    }
    void write_character(std::uint8_t character, std::uint8_t attribute, std::uint16_t count) override {
        settled().write_character(character, attribute, count);
    }
    void set_border(std::uint8_t colour) override { settled().set_border(colour); }
    void load_text_palette(std::uint8_t border) override { settled().load_text_palette(border); }
    [[nodiscard]] std::span<Cell> video_memory() override { return settled().video_memory(); }
    void show_display() override { settled().show_display(); }
    void repaint_display() override { settled().repaint_display(); }

    [[nodiscard]] bool same_file(std::string_view path, Handle handle) override {
        return settled().same_file(path, handle);
    }
    [[nodiscard]] std::string take_refusal_reason() override { return settled().take_refusal_reason(); }
    [[nodiscard]] std::string refusal_subject() const override { return settled().refusal_subject(); }
    void set_parting_line(std::string_view line) override { settled().set_parting_line(line); }

private:
    // Takes one byte for a standard output that is plain, as a one-byte write to it would.
    void gather(std::uint8_t byte);
    // The host, after what is gathered has gone to standard output.
    [[nodiscard]] HostDos& settled() const;
    // Writes what is gathered through handle 1, as far as standard output takes it. Its result is
    // not looked at, as the screen looked at no byte's.
    void hand_over() const;

    mutable HostDos host_;
};

}  // namespace korvelin::platform
