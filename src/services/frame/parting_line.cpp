#include "services/frame/parting_line.h"

#include "services/frame/message_table.h"

namespace korvelin::frame {

namespace {

constexpr std::string_view program = "korvelin: ";

// The length of the UTF-8 character at the start of the bytes, or 0 when they start with none
// (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
std::size_t utf8_length(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char first = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) length = 2;
    if (first >= 0xE0 && first <= 0xEF) length = 3;
    if (first >= 0xF0 && first <= 0xF4) length = 4;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
    if (length == 0 || bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    // The C1 controls are control characters as well.
    if (first == 0xC2 && byte(1) < 0xA0) return 0;
    return length;
}

// The text with every control byte and every byte that is no part of a UTF-8 character written
// as \xHH: the line stays one line of printable text, whatever a typed name holds.
std::string printable(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += text[i++];
            continue;
        }
        if (const std::size_t length = byte >= 0x80 ? utf8_length(text.substr(i)) : 0; length > 0) {
            out += text.substr(i, length);
            i += length;
            continue;
        }
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
        ++i;
    }
    return out;
}

}  // namespace

std::string parting_line(Failure failure, std::string_view subject, std::string_view reason) {
    std::string line(program);
    if (failure == Failure::none) {
        line += "the file was not converted";
    } else if (failure == Failure::break_request) {
        line += "Break: stopped by Ctrl+C or a signal before the file was converted";
    } else {
        line += message_of(failure);
        if (is_run_error(failure)) line += " (" + std::to_string(static_cast<unsigned>(failure)) + ")";
    }
    if (!subject.empty()) {
        line += ": ";
        line += printable(subject);
    }
    if (!reason.empty()) {
        line += ": ";
        line += printable(reason);
    }
    return line;
}

// The number arrives as text and is printed as given, leading zeros included.
std::string start_up_parting_line(std::string_view number, std::string_view text) {
    std::string line(program);
    line += "run-time error ";
    line += number;
    line += ' ';
    line += text;
    line += " (the program could not start)";
    return line;
}

}  // namespace korvelin::frame
