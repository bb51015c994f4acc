// Finds the host directory and entry that an MS-DOS path names, component by component.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/dos_names.h"
#include "platform/host/files/deletion_memory.h"
#include "platform/host/files/known_folders.h"
#include "platform/host/system/host_errors.h"

namespace korvelin::platform::host {

using names::DeviceKind;
using names::DeviceName;
using names::drive_of;

enum class LastPart : std::uint8_t {
    entry,             // exactly one host entry matches: host_name
    missing,           // nothing matches
    ambiguous,         // more than one host entry matches
    device,            // a device name
    directory_itself,  // the path ends in a separator, ".", ".." or nothing: the directory
};

// What the last component of a path is, and the directory that holds it.
struct Place {
    std::shared_ptr<Folder> folder;  // the directory
    std::string component;           // the last component as the path spells it
    LastPart kind = LastPart::missing;
    std::string host_name;        // for an entry: its host spelling; for an ambiguous one, the first
    std::string other_host_name;  // for an ambiguous one: the second
    DeviceName device;            // for a device
    [[nodiscard]] int directory() const { return folder->fd(); }
};

// A search takes its last component as a pattern, never as a name or a device.
enum class LastAs : std::uint8_t { name,
                                   pattern };

// A missing, ambiguous or non-directory earlier component is path not found (3); a path on a
// drive other than C: is too. A file deleted earlier in the run is not there, though its host
// file may still be.
[[nodiscard]] std::expected<Place, Fault> locate(KnownFolders& folders, const DeletionMemory& deleted,
                                                 std::string_view dos_path, LastAs last = LastAs::name);

enum class Matches : std::uint8_t { none,
                                    one,
                                    several };

struct Lookup {
    Matches matches = Matches::none;
    std::string host_name;
    std::string other_host_name;  // of several: the second
};

// Whether the entry is a file that the run deleted and that is still there as it was: no later
// call of the run finds it. A file that another program put under the name, or changed, is found.
[[nodiscard]] bool deleted_but_there(const Folder& folder, const DeletionMemory& deleted, const char* host_name);

// The host entries of a directory that match a component, the deleted ones left out. A directory
// that can be searched but not listed is looked up by the component's exact and lower-case
// spellings.
[[nodiscard]] std::expected<Lookup, int> look_up(Folder& folder, const DeletionMemory& deleted, std::string_view component);

}  // namespace korvelin::platform::host
