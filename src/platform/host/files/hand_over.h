// The end of a conversion on the host: a new file takes the name of a deleted file that is still
// there, in one step that displaces it, and the displaced file goes only once the new one is
// durable under the name; every check is made on what was actually moved.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/files/file_moves.h"
#include "platform/host/files/file_version.h"
#include "platform/host/files/file_watch.h"
#include "platform/host/files/known_folders.h"
#include "platform/host/system/host_calls.h"
#include "platform/host/system/host_errors.h"

namespace korvelin::platform::host {

// Why a hand-over, or a rename that was to be one, is refused, in a user's words.
inline constexpr std::string_view incoming_written = "written by another program after this run's last write";
inline constexpr std::string_view outgoing_changed = "the file whose name it was to take was changed by another program";

// The file that takes the name.
struct Incoming {
    Entry entry;
    FileStatus seen;                     // as the rename found it, links not followed
    std::optional<FileVersion> written;  // as this run's last write left it, when this run wrote it
    FileWatch watch;                     // what tells of another program's opens since
    Ownership ownership;                 // the mode and owner of the file whose name it takes
    int held = -1;                       // a descriptor of the file that this run holds open, if any
};

// The deleted file that gives up its name.
struct Outgoing {
    Entry entry;
    FileVersion read;  // what the run read: no other file, and no other state of it, may go
    FileWatch watch;   // what tells of another program's writes since
};

// Puts the incoming file under the outgoing name (into a free name when another program removed
// the outgoing file meanwhile). Refused (error 5, nothing moved) when the incoming file is no
// longer as this run wrote it, or the outgoing one no longer as it was read, whenever another
// program's change shows: before the step, or after it on the file displaced, in which case the
// step is undone while the name still holds the incoming file. What another program puts under
// the name after the step stays there. Between two file systems a durable copy takes the name.
[[nodiscard]] std::expected<void, Fault> hand_over(const Incoming& incoming, const Outgoing& outgoing);

// Removes a deleted file whose name no rename took, when it is still exactly the file that was
// read: moved aside first, checked there, and put back when it is not.
[[nodiscard]] Sys<void> remove_withheld(const Entry& entry, const FileVersion& read, const FileWatch& watch);

// Removes the hidden files that a killed run left in the folder: regular files of this user with
// one link whose lock can be taken, which no living run holds.
void remove_leftovers(Folder& folder);

}  // namespace korvelin::platform::host
