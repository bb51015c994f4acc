/*
 * Turns a logged call into one line of text that a failing test can print. describe asks name_of
 * for the function's name, then adds the paths and the handle that the record holds, and closes
 * with either the error or the answer.
 */
#include "platform/simulated/call_log.h"

#include <array>
#include <cstdio>

namespace korvelin::platform {

std::string_view name_of(DosCall call) {
    // The enumerator's value is the index here, so these entries must stand in the order of
    // DosCall and change together with it. With the size fixed at 41, one entry too many does not
    // compile, while one too few leaves an empty name at the end.
    static constexpr std::array<std::string_view, 41> names{
        "30h version",
        "19h current drive",
        "47h current directory",
        "3Dh open",
        "3Ch create",
        "3Fh read",
        "40h write",
        "42h move pointer",
        "3Eh close",
        "4400h device information",
        "4401h set device information",
        "59h extended error",
        "1Ah set transfer area",
        "4Eh find first",
        "4Fh find next",
        "41h delete",
        "56h rename",
        "4Ah resize memory",
        "3300h break checking",
        "3301h set break checking",
        "06h console output",
        "0Ch flush keyboard",
        "0Dh disk reset",
        "4Ch end program",
        "20h end program",
        "3524h critical-error handler",
        "2524h set critical-error handler",
        "same file",
        "printer output",
        "close printer",
        "INT 10h 0Fh display state",
        "INT 10h 00h set display mode",
        "INT 10h 01h set cursor shape",
        "INT 10h 02h set cursor position",
        "INT 10h 05h select display page",
        "INT 10h 06h scroll up",
        "INT 10h 09h write character",
        "INT 10h 0Bh set border",
        "INT 10h 10h load text palette",
        "show display",
        "repaint display",
    };
    return names.at(static_cast<std::size_t>(call));
}

std::string describe(const LoggedCall& call) {
    std::string text{name_of(call.call)};
    if (!call.path.empty()) {
        text += " \"" + call.path + "\"";
    }
    if (!call.new_path.empty()) {
        text += " to \"" + call.new_path + "\"";
    }
    if (call.handle) {
        text += " handle " + std::to_string(*call.handle);
    }
    text += " asked " + std::to_string(call.asked);
    if (call.hardware_failure) {
        text += " hardware failure";
    }
    // An error takes the place of the answer: a value of 5 ends the line with "error 05h", and no
    // answer is printed.
    if (call.error) {
        std::array<char, 16> code{};
        std::snprintf(code.data(), code.size(), " error %02Xh", static_cast<unsigned>(*call.error));
        text += code.data();
    } else {
        text += " answered " + std::to_string(call.answer);
    }
    return text;
}

}  // namespace korvelin::platform
