// The converter's messages as a standard output that is not the console receives them: each
// message's two parts and CR LF, and the empty lines between them.
#pragma once

#include <string>

#include "converter/messages.h"

namespace korvelin::testing {

inline std::string redirected_line(const converter::TwoToneMessage& m) {
    return std::string(m.first_letter) + std::string(m.rest) + "\r\n";
}

inline std::string redirected_banner() {
    return redirected_line(converter::banner_1) + redirected_line(converter::banner_2) + redirected_line(converter::banner_3);
}

// The banner and the progress line: all that a run shows before it reads the input.
inline std::string redirected_up_to_progress() { return redirected_banner() + "\r\n" + redirected_line(converter::progress); }

// What a run shows after the rename.
inline std::string redirected_closing() {
    return "\r\n" + redirected_line(converter::closing_1) + "\r\n" + redirected_line(converter::closing_2) +
           redirected_line(converter::closing_3);
}

inline std::string redirected_usage() {
    return "\r\n" + redirected_line(converter::usage_1) + "\r\n" + redirected_line(converter::usage_2) + "\r\n" +
           redirected_line(converter::usage_3);
}

}  // namespace korvelin::testing
