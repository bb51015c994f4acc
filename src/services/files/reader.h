// The text line reader: the end-of-file test and read line on a channel open for reading.
#pragma once

#include <cstdint>

#include "services/frame/run_error.h"
#include "services/frame/string_space.h"

namespace korvelin::files {

// -1 when the channel has no more data, 0 otherwise. Reads one byte ahead, never consumes it.
[[nodiscard]] std::int16_t end_of_file(std::int16_t channel, const frame::Site& site = frame::Site::current());

// Reads the next line into the destination, replacing its value.
void read_line(std::int16_t channel, frame::Text& destination, const frame::Site& site = frame::Site::current());

}  // namespace korvelin::files
