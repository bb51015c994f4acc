// Where a file system can neither exchange two names nor rename without replacing (FAT, exFAT
// and NTFS through their FUSE drivers), a file takes the name of another by the one atomic step
// left: a rename that replaces, made the moment after the name is seen to hold the very file
// expected, so that the name holds the one file or the other at every moment.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/files/file_moves.h"
#include "platform/host/files/file_version.h"
#include "platform/host/system/host_calls.h"

namespace korvelin::platform::host {

enum class Replaced : std::uint8_t {
    done,     // the incoming file has the name
    changed,  // the name held another file, or the file was written by another program: the names are as they were
};

struct Replacement {
    Replaced outcome = Replaced::done;
    // A second, hidden name of the displaced file, where the file system has hard links: the
    // caller removes it once the name is durable.
    std::string kept;
};

// Puts the incoming file under the outgoing name, which must hold `read` unchanged; the incoming
// file's own name has been made durable. Where there are hard links, the outgoing file gets a
// hidden second name first, made durable, so that a write of another program in the moment
// before the rename is still found and put back.
[[nodiscard]] Sys<Replacement> replace_name(const Entry& incoming, const Entry& outgoing, const FileVersion& read);

}  // namespace korvelin::platform::host
