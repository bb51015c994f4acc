/*
 * Builds one line from the program prefix, the cause, and then the subject and the reason, each
 * led by a colon and left out when empty. No line end is appended.
 */
#include "services/frame/parting_line.h"

#include "services/frame/message_table.h"

namespace korvelin::frame {

namespace {

constexpr std::string_view program = "korvelin: ";

}  // namespace

std::string parting_line(Failure failure, std::string_view subject, std::string_view reason) {
    std::string line(program);
    if (failure == Failure::none) {
        line += "the file was not converted";
    } else if (failure == Failure::break_request) {
        // Tested before the table lookup, which would give "*Break*" instead.
        line += "Break: stopped by Ctrl+C or a signal before the file was converted";
    } else {
        line += message_of(failure);
        if (is_run_error(failure)) line += " (" + std::to_string(static_cast<unsigned>(failure)) + ")";
    }
    if (!subject.empty()) {
        line += ": ";
        line += subject;
    }
    if (!reason.empty()) {
        line += ": ";
        line += reason;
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
