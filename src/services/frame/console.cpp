/*
 * Writes the frame's texts through MS-DOS and puts together the report of an untrapped failure,
 * whose place is given as a hexadecimal address and left out when the failure is fatal.
 */
#include "services/frame/console.h"

#include "platform/current.h"
#include "platform/text_codes.h"
#include "services/frame/message_table.h"

namespace korvelin::frame::detail {

void write_console(std::string_view text) {
    for (const char c : text) platform::dos().console_output(static_cast<std::uint8_t>(c));
}

void write_line_end() { write_console(platform::text::line_end); }

std::string_view position_text(FailurePosition position, char (&room)[9]) {
    constexpr char digits[] = "0123456789ABCDEF";
    const auto put = [&](int at, std::uint16_t word) {
        // The highest digit goes first: for 1A2Fh the shifts by 12, 8, 4 and 0 give 1, A, 2 and F.
        for (int i = 0; i < 4; ++i) room[at + i] = digits[(word >> (12 - 4 * i)) & 0xF];
    };
    put(0, position.paragraph);
    room[4] = ':';
    put(5, position.offset);
    // The view points into the caller's room, which must outlive it, and no zero byte follows the
    // nine characters.
    return {room, 9};
}

void untrapped_report(Failure failure, FailurePosition position) {
    write_line_end();
    write_console(message_of(failure));
    if (!is_fatal(failure)) {
        // The converter's statements carry no line numbers, so the lookup always finds none.
        write_console(phrase::in);
        write_console(phrase::line);
        write_console(phrase::no_line_number_in);
        write_console(phrase::module);
        write_console(converter_name);
        write_console(phrase::at_address);
        char room[9];
        write_console(position_text(position, room));
    }
    write_line_end();
}

}  // namespace korvelin::frame::detail
