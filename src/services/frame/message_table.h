// The phrases of the untrapped report and the key prompt; the failure texts are message_of's.
#pragma once

#include <string_view>

namespace korvelin::frame::phrase {

inline constexpr std::string_view in = " in ";
inline constexpr std::string_view line = "line ";
inline constexpr std::string_view of = " of ";
inline constexpr std::string_view no_line_number_in = "No line number in ";
inline constexpr std::string_view module = "module ";
inline constexpr std::string_view at_address = " at address ";
inline constexpr std::string_view hit_any_key = "Hit any key to return to system";
inline constexpr std::string_view run_time_error = "run-time error ";

}  // namespace korvelin::frame::phrase
