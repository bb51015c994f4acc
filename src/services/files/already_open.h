// The already-open check: a file that a channel holds is not written, deleted or renamed through another name.
#pragma once

#include "services/files/file_names.h"

namespace korvelin::files {

// Raises 55 "File already open" when a channel on a file (device code 0) holds the path: the same
// text, or another spelling of the same file as the platform tells (a link, "C:/WORK/TMP" beside
// "C:\WORK\TMP"). Comparing texts alone would let a file be emptied while another channel reads it.
void already_open_check(const NormalisedPath& path);

}  // namespace korvelin::files
