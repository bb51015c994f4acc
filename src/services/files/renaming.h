// Renaming a file: MS-DOS moves it within its drive, and never over an existing name.
#pragma once

#include <string_view>

#include "services/frame/run_error.h"

namespace korvelin::files {

void rename_file(std::string_view old_name, std::string_view new_name, const frame::Site& site = frame::Site::current());

}  // namespace korvelin::files
