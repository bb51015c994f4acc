// The message table: the text of every failure, and the phrases of the reports and the key prompt.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/frame/run_error.h"

namespace korvelin::frame {

// The text that the report prints for a failure; "Unprintable error" for a code without an entry.
[[nodiscard]] std::string_view message_of(Failure failure);
[[nodiscard]] std::string_view message_of(std::uint16_t code);

}  // namespace korvelin::frame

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
