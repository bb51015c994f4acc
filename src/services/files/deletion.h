// Deleting files: every normal file that a name matches, wildcards allowed.
#pragma once

#include <string_view>

#include "services/frame/run_error.h"

namespace korvelin::files {

void delete_files(std::string_view name, const frame::Site& site = frame::Site::current());

}  // namespace korvelin::files
