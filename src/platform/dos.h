// The MS-DOS functions that the services call: one interface, with a host face and a simulated face.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/text_codes.h"

namespace korvelin::platform {

using Handle = std::uint16_t;

// The standard handles that every program starts with.
inline constexpr Handle standard_input = 0;
inline constexpr Handle standard_output = 1;
inline constexpr Handle standard_error = 2;

// An MS-DOS error code as the functions return it in AX with the carry flag set.
enum class DosError : std::uint16_t {
    invalid_function = 0x01,
    file_not_found = 0x02,
    path_not_found = 0x03,
    too_many_open_files = 0x04,
    access_denied = 0x05,
    invalid_handle = 0x06,
    arena_trashed = 0x07,
    not_enough_memory = 0x08,
    invalid_block = 0x09,
    invalid_access = 0x0C,
    invalid_drive = 0x0F,
    not_same_device = 0x11,
    no_more_files = 0x12,
    general_failure = 0x1F,
};

// Extended error codes of function 59h that the services tell apart.
namespace extended {
inline constexpr std::uint16_t sharing_violation = 0x20;
inline constexpr std::uint16_t lock_violation = 0x21;
inline constexpr std::uint16_t cannot_make_directory_entry = 0x52;

// Whether the extended error says that a sharing mode or a lock of another program refused the call.
[[nodiscard]] constexpr bool sharing_failure(std::uint16_t code) noexcept {
    return code == sharing_violation || code == lock_violation;
}
}  // namespace extended

template <class T>
using Result = std::expected<T, DosError>;
using Status = std::expected<void, DosError>;

struct Version {
    std::uint8_t major = 5;
    std::uint8_t minor = 0;
};

// Function 59h answers from MS-DOS 3.0 on; before, there is no extended error to ask for.
[[nodiscard]] constexpr bool has_extended_errors(Version version) noexcept { return version.major >= 3; }

// The access and sharing byte of function 3Dh (AL): low three bits access, the rest sharing.
namespace access {
inline constexpr std::uint8_t read = 0x00;
inline constexpr std::uint8_t write = 0x01;
inline constexpr std::uint8_t read_write = 0x02;
}  // namespace access

// Directory entry attributes (3Ch, 4Eh).
namespace attribute {
inline constexpr std::uint8_t read_only = 0x01;
inline constexpr std::uint8_t hidden = 0x02;
inline constexpr std::uint8_t system = 0x04;
inline constexpr std::uint8_t volume_label = 0x08;
inline constexpr std::uint8_t directory = 0x10;
inline constexpr std::uint8_t archive = 0x20;
}  // namespace attribute

// Bits of the device information word of function 4400h.
namespace device_info {
inline constexpr std::uint16_t console_input = 0x0001;
inline constexpr std::uint16_t console_output = 0x0002;
inline constexpr std::uint16_t null_device = 0x0004;
inline constexpr std::uint16_t clock_device = 0x0008;
inline constexpr std::uint16_t raw_mode = 0x0020;
inline constexpr std::uint16_t not_at_end = 0x0040;
inline constexpr std::uint16_t character_device = 0x0080;
inline constexpr std::uint16_t drive_mask = 0x003F;  // for a file: the drive number, 0 = A
}  // namespace device_info

// The origin of a move of the file pointer (function 42h, AL).
enum class Origin : std::uint8_t { start = 0,
                                   current = 1,
                                   end = 2 };

// A found file's time and date in MS-DOS's packed form: the time hours << 11 | minutes << 5 |
// seconds / 2, the date (year - 1980) << 9 | month << 5 | day. A face may hand over a time of its
// own instead, packed when it is first read: turning a host time into a local date reads the
// time-zone rules, which a search whose caller never looks at the date need not pay for.
class FoundTime {
public:
    struct Packed {
        std::uint16_t time = 0;
        std::uint16_t date = 0;
    };
    using Packer = Packed (*)(std::int64_t seconds);

    FoundTime() = default;
    FoundTime(std::uint16_t time, std::uint16_t date) : packed_{time, date} {}
    FoundTime(std::int64_t seconds, Packer pack) : pack_(pack), seconds_(seconds) {}

    [[nodiscard]] std::uint16_t time() const { return packed().time; }
    [[nodiscard]] std::uint16_t date() const { return packed().date; }

private:
    [[nodiscard]] Packed packed() const {
        if (pack_ != nullptr) {
            packed_ = pack_(seconds_);
            pack_ = nullptr;
        }
        return packed_;
    }

    mutable Packed packed_{};
    mutable Packer pack_ = nullptr;
    std::int64_t seconds_ = 0;
};

// The search record that functions 4Eh and 4Fh fill in at the disk transfer area.
struct FindRecord {
    std::array<std::uint8_t, 21> reserved{};  // the search state, kept by the platform
    std::uint8_t attribute = 0;
    FoundTime stamp;
    std::uint32_t size = 0;
    std::array<char, 13> name{};  // the 8.3 form of the match, zero-terminated
};

// The failure codes that MS-DOS hands to the critical-error handler (DI's low byte).
namespace failure_code {
inline constexpr std::uint8_t write_protected = 0x00;
inline constexpr std::uint8_t unknown_unit = 0x01;
inline constexpr std::uint8_t not_ready = 0x02;
inline constexpr std::uint8_t unknown_medium = 0x07;
inline constexpr std::uint8_t out_of_paper = 0x09;
inline constexpr std::uint8_t write_fault = 0x0A;
inline constexpr std::uint8_t read_fault = 0x0B;
inline constexpr std::uint8_t general_failure = 0x0C;
}  // namespace failure_code

// Whether a failing transfer was a read or a write.
enum class Transfer : std::uint8_t { reading,
                                     writing };

// What MS-DOS hands to the critical-error handler (interrupt 24h).
struct HardwareFailure {
    std::uint8_t code = failure_code::write_protected;                        // one of failure_code
    bool reported_as_disk = true;                                             // AH bit 7 clear: MS-DOS calls it a disk failure
    bool block_device = true;                                                 // the device header's attribute says block, not character
    bool writing = false;                                                     // AH bit 0: the failing operation was a write
    char drive = 'C';                                                         // the drive letter of a disk failure
    std::array<char, 8> device_name{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};  // a character device's name
};

// The critical-error handler never returns to MS-DOS: it leaves by throwing, and the
// failing call is abandoned. A platform call must be safe against that exception.
using CriticalErrorHandler = void (*)(const HardwareFailure&);

// The key combinations that the keyboard hook tells apart; every other key is ordinary. The
// last two are no keys: a platform without a PC keyboard brings them to the hook as well, when
// the run is asked from outside to end (as a break ends it, but never taken for a resume), and
// when what the display shows was disturbed and wants drawing anew.
enum class KeyCombination : std::uint8_t { ctrl_break,
                                           ctrl_num_lock,
                                           ctrl_print_screen,
                                           ordinary,
                                           end_request,
                                           repaint_request };

// The keyboard hook runs at interrupt time (on the host, on the keyboard's own thread or in a
// signal handler), so it may only set request bytes. It answers whether it took the key, which
// then never reaches the type-ahead.
using KeyboardHook = bool (*)(KeyCombination key) noexcept;

// What function 0Ch does after emptying the type-ahead (AL).
enum class KeyboardWait : std::uint8_t { none = 0x00,
                                         read_key_without_echo = 0x07 };

// The longest command tail that MS-DOS gives a program.
inline constexpr std::size_t longest_command_tail = 126;
// The command tail as the program segment prefix holds it, index 0 being offset 80h: the length
// byte, then the tail, cut to 126 bytes, and a carriage return after it.
[[nodiscard]] std::array<std::uint8_t, 128> command_tail_area(std::string_view tail);

// What the program finds in memory at its start: the program segment prefix and the machine.
struct StartState {
    std::array<std::uint8_t, 128> command_tail_area{};  // offsets 80h to FFh of the program segment prefix
    std::uint32_t memory_after_program = 0x10000;       // bytes from the data area's start to the top of memory
    bool floating_point_starts = true;                  // the floating-point support can be started
    bool divide_fault_at_start = false;                 // a divide fault happens before the hooks are taken over
};

// The class of display adapter, as the video BIOS tells them apart.
enum class Adapter : std::uint8_t { monochrome,
                                    cga,
                                    ega,
                                    vga };

// One cell of text-mode video memory: the character code, then its attribute byte.
struct Cell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = video::plain_attribute;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// What the video BIOS tells about the display: the mode, its columns and the page (0Fh), the
// cursor position and shape (03h), the row count and the adapter class. Rows and columns count
// from 0, as the BIOS counts them.
struct DisplayState {
    std::uint8_t mode = 0x03;
    std::uint8_t columns = video::wide_columns;
    std::uint8_t page = 0;
    std::uint8_t cursor_row = 0;
    std::uint8_t cursor_column = 0;
    std::uint16_t cursor_shape = 0x0607;  // first scan line in the high byte, last in the low byte
    std::uint8_t rows = video::text_rows;
    Adapter adapter = Adapter::vga;
};

// A rectangle of the screen for the scroll function, both corners included, counted from 0.
struct Window {
    std::uint8_t top = 0;
    std::uint8_t left = 0;
    std::uint8_t bottom = 0;
    std::uint8_t right = 0;
};

namespace video {
inline constexpr std::uint8_t text_40_columns = 0x01;
inline constexpr std::uint8_t text_80_columns = 0x03;
inline constexpr std::uint8_t monochrome_text = 0x07;
// Bit 5 of the first scan line turns the cursor off; 2707h is the shape that hides it.
inline constexpr std::uint16_t cursor_off_bit = 0x2000;
inline constexpr std::uint16_t hidden_cursor = 0x2707;
}  // namespace video

class Dos {
public:
    virtual ~Dos() = default;

    // The program segment prefix and the memory that follows the program.
    [[nodiscard]] virtual const StartState& start_state() const = 0;

    // 30h: get version.
    [[nodiscard]] virtual Version version() = 0;
    // 19h: current drive, 0 = A.
    [[nodiscard]] virtual std::uint8_t current_drive() = 0;
    // 47h: current directory of a drive (0 = default, 1 = A), without drive and leading backslash.
    [[nodiscard]] virtual Result<std::string> current_directory(std::uint8_t drive) = 0;

    // 3Dh: open an existing file; 3Ch: create or truncate one with the given attributes.
    [[nodiscard]] virtual Result<Handle> open(std::string_view path, std::uint8_t access_and_sharing) = 0;
    [[nodiscard]] virtual Result<Handle> create(std::string_view path, std::uint8_t attributes) = 0;
    // 3Fh: read up to buffer.size() bytes; 0 only at the end of the data.
    [[nodiscard]] virtual Result<std::uint16_t> read(Handle handle, std::span<std::uint8_t> buffer) = 0;
    // 40h: write; fewer bytes than given when the disk is full; an empty write cuts the file at the pointer.
    [[nodiscard]] virtual Result<std::uint16_t> write(Handle handle, std::span<const std::uint8_t> bytes) = 0;
    // 40h on handle 1 once for each byte, in order, with no result looked at: how the screen writes
    // a standard output that is not the console. A face that can take the bytes together, with
    // the same outcome, does so.
    virtual void write_standard_output_bytes(std::span<const std::uint8_t> bytes) {
        for (std::size_t at = 0; at < bytes.size(); ++at) (void)write(standard_output, bytes.subspan(at, 1));
    }
    // 42h: move the file pointer; the new position.
    [[nodiscard]] virtual Result<std::uint32_t> move_pointer(Handle handle, Origin origin, std::int32_t distance) = 0;
    // 3Eh: close a handle.
    [[nodiscard]] virtual Status close(Handle handle) = 0;
    // 4400h / 4401h: get and set device information.
    [[nodiscard]] virtual Result<std::uint16_t> device_information(Handle handle) = 0;
    [[nodiscard]] virtual Status set_device_information(Handle handle, std::uint16_t information) = 0;
    // 59h: the extended error of the last failed call.
    [[nodiscard]] virtual std::uint16_t extended_error() = 0;

    // 1Ah: set the disk transfer area; 4Eh / 4Fh: find first and next match into it.
    virtual void set_transfer_area(FindRecord* record) = 0;
    [[nodiscard]] virtual Status find_first(std::string_view pattern, std::uint8_t attributes) = 0;
    [[nodiscard]] virtual Status find_next() = 0;
    // 41h: delete a file; 56h: rename or move a file within a drive.
    [[nodiscard]] virtual Status delete_file(std::string_view path) = 0;
    [[nodiscard]] virtual Status rename(std::string_view old_path, std::string_view new_path) = 0;

    // 4Ah: resize the program's memory block to the given number of bytes.
    [[nodiscard]] virtual Status resize_memory(std::uint32_t bytes) = 0;
    // 33h: get and set break checking.
    [[nodiscard]] virtual bool break_checking() = 0;
    virtual void set_break_checking(bool on) = 0;
    // 06h: one character to standard output.
    virtual void console_output(std::uint8_t character) = 0;
    // 0Ch: empty the keyboard type-ahead, then with read_key_without_echo wait for one key.
    virtual std::optional<std::uint8_t> flush_keyboard(KeyboardWait then) = 0;
    // 0Dh: write out the disk buffers.
    virtual void disk_reset() = 0;
    // 4Ch: end the program with an exit code; 20h: the MS-DOS 1 program end, without one.
    [[noreturn]] virtual void end_program(std::uint8_t exit_code) = 0;
    [[noreturn]] virtual void end_program_without_code() = 0;

    // Interrupt 24h: the critical-error handler, taken over for the run and given back at its end.
    [[nodiscard]] virtual CriticalErrorHandler critical_error_handler() = 0;
    virtual void set_critical_error_handler(CriticalErrorHandler handler) = 0;

    // The keyboard hook, taken over for the run and given back at its end. While a hook is set
    // the platform watches the keyboard itself: every key goes to the hook first, and a key
    // that the hook does not take goes to the type-ahead that 0Ch empties and reads.
    [[nodiscard]] virtual KeyboardHook keyboard_hook() = 0;
    virtual void set_keyboard_hook(KeyboardHook hook) = 0;

    // The first printer (LPT1), which printer echo writes to. It is reached at the first byte;
    // a printer that cannot take a byte is a character device that is not ready, reported
    // through the critical-error handler. Closing it ends the echo's channel to it.
    [[nodiscard]] virtual Status printer_output(std::span<const std::uint8_t> bytes) = 0;
    [[nodiscard]] virtual Status close_printer() = 0;
    // Interrupt 10h, the video BIOS. 0Fh, 03h and the BIOS data area: the display's state.
    [[nodiscard]] virtual DisplayState display_state() = 0;
    // 00h: set a display mode, which clears the display and puts the cursor home.
    virtual void set_display_mode(std::uint8_t mode) = 0;
    // 01h: the cursor shape; 02h: the cursor position on the current page; 05h: the page shown.
    virtual void set_cursor_shape(std::uint16_t shape) = 0;
    virtual void set_cursor_position(std::uint8_t row, std::uint8_t column) = 0;
    virtual void select_display_page(std::uint8_t page) = 0;
    // 06h: scroll the window up by lines rows, the rows that come in blank with the attribute;
    // asked for no lines at all, it blanks the whole window.
    virtual void scroll_up(std::uint8_t lines, std::uint8_t attribute, Window window) = 0;
    // 09h: the character with the attribute count times from the cursor on; the cursor stays.
    virtual void write_character(std::uint8_t character, std::uint8_t attribute, std::uint16_t count) = 0;
    // 0Bh: the border (overscan) colour, on the adapters that have one.
    virtual void set_border(std::uint8_t colour) = 0;
    // 10h: the adapter's standard text palette and the border colour (EGA and VGA).
    virtual void load_text_palette(std::uint8_t border) = 0;
    // The text-mode video memory of the current page: row after row, columns cells each.
    [[nodiscard]] virtual std::span<Cell> video_memory() = 0;
    // Ours: a screen operation is complete. A display that mirrors video memory elsewhere (the
    // host's terminal) shows the operation's result now, in one piece.
    virtual void show_display() = 0;
    // Ours: the display drawn anew from its cells, as far as it can be seen now, after something
    // else disturbed what it showed (a resize, another program's text while the run was stopped).
    virtual void repaint_display() = 0;

    // Ours: does the path name the same file as the open handle (two spellings of one file).
    [[nodiscard]] virtual bool same_file(std::string_view path, Handle handle) = 0;

    // Ours: why the last function that refused a name did so, where the platform refused for a
    // rule of its own beyond MS-DOS's (two host names that are one MS-DOS name, a file of another
    // user, another run's lock, a file changed by another program); empty otherwise. Taking the
    // reason clears it, and every open, create, delete, rename and search clears it first.
    [[nodiscard]] virtual std::string take_refusal_reason() = 0;
    // Ours: what the refusal concerned when that is no MS-DOS path, as the user typed it (a
    // command line too long for MS-DOS, shown cut); empty when the path is the subject. Read
    // before the reason, which it belongs to.
    [[nodiscard]] virtual std::string refusal_subject() const { return {}; }
    // Ours: the line that tells a user outside the PC why the run ended without its work done.
    // The program end writes it, after the display and the keyboard are given back, as the
    // process's last act (on the host: on standard error).
    virtual void set_parting_line(std::string_view line) = 0;
};

}  // namespace korvelin::platform
