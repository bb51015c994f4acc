// Deleting files (wildcards allowed) and renaming a file.
#pragma once

#include <string_view>

#include "services/frame/run_error.h"

namespace korvelin::files {

void delete_files(std::string_view name, const frame::Site& site = frame::Site::current());
void rename_file(std::string_view old_name, std::string_view new_name, const frame::Site& site = frame::Site::current());

}  // namespace korvelin::files
