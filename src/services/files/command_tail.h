// The command tail: the name of the file to convert, as the program segment prefix holds it.
#pragma once

#include "services/frame/run_error.h"
#include "services/frame/string_space.h"

namespace korvelin::files {

// A fresh string on every call: leading spaces skipped, a-z upper-cased, up to CR or 00h.
[[nodiscard]] frame::Text command_tail(const frame::Site& site = frame::Site::current());

}  // namespace korvelin::files
