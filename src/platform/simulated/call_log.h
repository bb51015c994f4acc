// The record of every MS-DOS call that the simulation answered, for tests that count call patterns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace korvelin::platform {

// One enumerator per function of the platform interface.
enum class DosCall : std::uint8_t {
    version,                     // 30h
    current_drive,               // 19h
    current_directory,           // 47h
    open,                        // 3Dh
    create,                      // 3Ch
    read,                        // 3Fh
    write,                       // 40h
    move_pointer,                // 42h
    close,                       // 3Eh
    device_information,          // 4400h
    set_device_information,      // 4401h
    extended_error,              // 59h
    set_transfer_area,           // 1Ah
    find_first,                  // 4Eh
    find_next,                   // 4Fh
    delete_file,                 // 41h
    rename,                      // 56h
    resize_memory,               // 4Ah
    break_checking,              // 3300h
    set_break_checking,          // 3301h
    console_output,              // 06h
    flush_keyboard,              // 0Ch
    disk_reset,                  // 0Dh
    end_program,                 // 4Ch
    end_program_without_code,    // 20h
    critical_error_handler,      // 3524h
    set_critical_error_handler,  // 2524h
    same_file,                   // ours
    printer_output,              // the first printer, as printer echo reaches it
    close_printer,               // the printer echo's channel closed
    display_state,               // INT 10h 0Fh, 03h
    set_display_mode,            // INT 10h 00h
    set_cursor_shape,            // INT 10h 01h
    set_cursor_position,         // INT 10h 02h
    select_display_page,         // INT 10h 05h
    scroll_up,                   // INT 10h 06h
    write_character,             // INT 10h 09h
    set_border,                  // INT 10h 0Bh
    load_text_palette,           // INT 10h 10h
    show_display,                // ours
    repaint_display,             // ours
};

// The MS-DOS function and its name, as in "3Fh read".
[[nodiscard]] std::string_view name_of(DosCall call);

struct LoggedCall {
    DosCall call;
    std::string path;               // as the caller gave it (rename: the old path, find_first: the pattern)
    std::string new_path;           // rename only
    std::optional<Handle> handle;   // the handle that the call was made on
    std::uint32_t asked = 0;        // bytes asked of read or write; access or attributes; the value set
    std::uint32_t answer = 0;       // bytes read or written, the handle opened, the new position, ...
    std::optional<DosError> error;  // the error answered, if the call failed
    bool hardware_failure = false;  // the critical-error path was taken
};

// A one-line description for failure messages: "3Fh read handle 5 asked 512 answered 488".
[[nodiscard]] std::string describe(const LoggedCall& call);

}  // namespace korvelin::platform
