// The set-up side of the simulation: what tests arrange before a run.
#include "platform/simulated/simulated_dos.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/simulated/path_text.h"

namespace korvelin::platform {

using simulated::device_file;
using simulated::Directory;
using simulated::DosPath;
using simulated::Drive;
using simulated::Entry;
using simulated::FileData;
using simulated::OpenFile;

namespace {

// Builds the state that a simulated run starts from: drives, directory trees, file contents and
// the table of open handles. A path goes through parse first; directory_for_setup then walks it to
// a directory, making missing ones if told to, while entry_at looks up an existing entry and makes
// nothing. Files and open handles meet in shared FileData objects, so whether a method changes
// that object or puts another in its place decides what an already open handle sees. Arguments
// that fail a check raise std::invalid_argument.
constexpr std::size_t floppy_root_entries = 224;
constexpr std::size_t disk_root_entries = 512;

}  // namespace

// --- Construction and set-up.

SimulatedDos::SimulatedDos() {
    start_state_.command_tail_area = command_tail_area("");
    add_drive('A', floppy_bytes);
    add_drive('B', floppy_bytes);
    add_drive('C');
    // Handles 0, 1 and 2 share one open console object. Redirecting one of them later replaces
    // just its own slot in the table, so the other two stay on the console.
    const auto console = device_file("CON", access::read_write);
    handles_[0] = console;
    handles_[1] = console;
    handles_[2] = console;
    handles_[3] = device_file("AUX", access::read_write);
    handles_[4] = device_file("PRN", access::write);
}

SimulatedDos::~SimulatedDos() = default;

void SimulatedDos::add_drive(char letter, std::uint64_t bytes_free) {
    // Folding the case comes before the checks, so that 'c' passes the range test and counts as a
    // duplicate of 'C'.
    letter = names::upper_case(letter);
    if (letter < 'A' || letter > 'Z' || drives_.contains(letter)) {
        throw std::invalid_argument("no new drive letter");
    }
    Drive& drive = drives_[letter];
    drive.letter = letter;
    drive.root.id = next_directory_id_++;
    // The letter alone decides the size of the root: A and B get 224 entries, C to Z get 512,
    // whatever bytes_free says.
    drive.root.capacity = letter <= 'B' ? floppy_root_entries : disk_root_entries;
    drive.bytes_free = bytes_free;
}

void SimulatedDos::set_current_drive(char letter) {
    if (!drive_of(names::upper_case(letter))) {
        throw std::invalid_argument("no such drive");
    }
    current_drive_ = names::upper_case(letter);
}

// Sets the directory of the drive that the path names; the current drive stays as it is.
void SimulatedDos::set_current_directory(std::string_view path) {
    // Called for its checks alone, the result being dropped: it throws unless the path parses and
    // leads to an existing directory, which is why the next line may dereference parse without a
    // test.
    directory_for_setup(path, MissingDirectories::refuse);
    const DosPath parsed = *parse(path);
    std::vector<std::string> components = parsed.directories;
    // The parser keeps the final component apart, so it has to be joined to the others: for
    // C:\WORK\TMP, WORK is in directories and TMP in last. It is empty when the path names a root.
    if (!parsed.last.empty()) {
        components.push_back(parsed.last);
    }
    drive_of(parsed.drive)->current = std::move(components);
}

void SimulatedDos::set_bytes_free(char drive, std::uint64_t bytes) {
    Drive* found = drive_of(names::upper_case(drive));
    if (!found) {
        throw std::invalid_argument("no such drive");
    }
    found->bytes_free = bytes;
}

std::uint64_t SimulatedDos::bytes_free(char drive) const {
    const Drive* found = drive_of(names::upper_case(drive));
    if (!found) {
        throw std::invalid_argument("no such drive");
    }
    return found->bytes_free;
}

void SimulatedDos::set_write_protected(char drive, bool on) {
    Drive* found = drive_of(names::upper_case(drive));
    if (!found) {
        throw std::invalid_argument("no such drive");
    }
    found->write_protected = on;
}

void SimulatedDos::set_not_ready(char drive, bool on) {
    Drive* found = drive_of(names::upper_case(drive));
    if (!found) {
        throw std::invalid_argument("no such drive");
    }
    found->not_ready = on;
}

// Replaces the limit given at creation, for a root or a subdirectory; the directory must already
// exist.
void SimulatedDos::set_directory_capacity(std::string_view directory, std::size_t entries) {
    directory_for_setup(directory, MissingDirectories::refuse).capacity = entries;
}

void SimulatedDos::add_file(std::string_view path, std::string_view bytes, std::uint8_t attributes) {
    const auto parsed = parse(path);
    if (!parsed || !parsed->last_valid || names::has_wildcards(parsed->last) || names::device_name(parsed->last)) {
        throw std::invalid_argument("not a file name: " + std::string{path});
    }
    Drive& drive = *drive_of(parsed->drive);
    Directory* directory = &drive.root;
    // Missing directories are made on the way. Once one has been made, everything below it is new
    // and empty, so neither the check in this loop nor the one after it can throw and leave a
    // half-made path behind.
    for (const auto& name : parsed->directories) {
        Entry* found = directory->find(name);
        if (found && !found->directory) {
            throw std::invalid_argument("a file stands in the path: " + std::string{path});
        }
        directory = found ? found->directory.get() : &new_directory_in(*directory, name);
    }
    Entry* entry = directory->find(parsed->last);
    if (entry && entry->directory) {
        throw std::invalid_argument("a directory of that name exists: " + std::string{path});
    }
    if (!entry) {
        entry = &directory->add(Entry{parsed->last, 0, time_, date_, std::make_shared<FileData>(), nullptr});
    }
    // The old contents are given back before the new ones are charged, and the charge stops at
    // zero because the unsigned count would wrap. With 100 bytes free and an old file of 30, 50
    // new bytes leave 80 free, and 200 new bytes leave 0.
    drive.bytes_free += entry->file->bytes.size();
    drive.bytes_free -= std::min<std::uint64_t>(drive.bytes_free, bytes.size());
    // Written into the existing FileData, so a handle already open on the file sees the new bytes.
    entry->file->bytes.assign(bytes);
    entry->attributes = static_cast<std::uint8_t>(attributes & ~attribute::directory);
}

void SimulatedDos::make_directory(std::string_view path) { directory_for_setup(path, MissingDirectories::make); }

void SimulatedDos::set_attributes(std::string_view path, std::uint8_t attributes) {
    auto* entry = const_cast<Entry*>(entry_at(path));
    if (!entry) {
        throw std::invalid_argument("no such entry: " + std::string{path});
    }
    // The directory bit follows what the entry really is, whatever the caller passes, so
    // attributes can't turn a file into a directory or back.
    entry->attributes = static_cast<std::uint8_t>((attributes & ~attribute::directory) |
                                                  (entry->directory ? attribute::directory : 0));
}

void SimulatedDos::set_outsider(std::string_view path, Outsider what) {
    auto* entry = const_cast<Entry*>(entry_at(path));
    if (!entry || !entry->file) {
        throw std::invalid_argument("no such file: " + std::string{path});
    }
    // Each call sets one mark and leaves the others, so several calls on one file add up.
    switch (what) {
        case Outsider::other_owner: entry->other_owner = true; break;
        case Outsider::second_link: entry->second_link = true; break;
        case Outsider::locked_by_another_run: entry->locked_elsewhere = true; break;
    }
}

void SimulatedDos::replace_behind(std::string_view path, std::string_view bytes) {
    auto* entry = const_cast<Entry*>(entry_at(path));
    if (!entry || !entry->file) {
        throw std::invalid_argument("no such file: " + std::string{path});
    }
    // A fresh FileData takes the place of the old one: handles opened earlier keep the old bytes,
    // and later opens get the new. The drive's free bytes are not adjusted.
    entry->file = std::make_shared<FileData>(FileData{std::string{bytes}, 0});
}

void SimulatedDos::append_behind(std::string_view path, std::string_view bytes) {
    auto* entry = const_cast<Entry*>(entry_at(path));
    if (!entry || !entry->file) {
        throw std::invalid_argument("no such file: " + std::string{path});
    }
    // Unlike replace_behind, this changes the shared FileData itself, so handles already open on
    // the file meet the longer contents. The free bytes stay as they were here too.
    entry->file->bytes.append(bytes);
    ++entry->file->changes;
}

void SimulatedDos::redirect(Handle handle, std::string_view path) {
    if (handle >= handle_table_size) {
        throw std::invalid_argument("no such handle");
    }
    const auto parsed = parse(path);
    if (!parsed) {
        throw std::invalid_argument("not a path: " + std::string{path});
    }
    // Devices are handled first, since add_file refuses their names. Only the last component is
    // looked at, so a device name after a directory still means the device.
    if (const auto device = names::device_name(parsed->last)) {
        handles_[handle] = device_file(*device, handle == standard_input ? access::read : access::write);
        return;
    }
    // An output file is created, or emptied if it exists, before the lookup below; input must
    // already be there, or that lookup throws.
    if (handle != standard_input) {
        add_file(path, "");
    }
    const Entry* entry = entry_at(path);
    if (!entry || !entry->file) {
        throw std::invalid_argument("no such file: " + std::string{path});
    }
    auto file = std::make_shared<OpenFile>();
    file->file = entry->file;
    file->path = parsed->text();
    file->drive = parsed->drive;
    file->access = handle == standard_input ? access::read : access::write;
    handles_[handle] = std::move(file);
}

void SimulatedDos::inject(InjectedFault fault) { faults_.inject(std::move(fault)); }

void SimulatedDos::limit_writes(WriteLimit limit) { faults_.limit_writes(std::move(limit)); }

void SimulatedDos::clear_faults() { faults_.clear(); }

Directory& SimulatedDos::directory_for_setup(std::string_view path, MissingDirectories missing) {
    const auto parsed = parse(path);
    if (!parsed) {
        throw std::invalid_argument("not a path: " + std::string{path});
    }
    // The whole path names a directory here, so the last component is walked like the rest; when
    // it is empty the walk ends at the directories before it, or at the root.
    std::vector<std::string> components = parsed->directories;
    if (!parsed->last.empty()) {
        if (!parsed->last_valid || names::has_wildcards(parsed->last)) {
            throw std::invalid_argument("not a directory name: " + std::string{path});
        }
        components.push_back(parsed->last);
    }
    Directory* directory = &drive_of(parsed->drive)->root;
    for (const auto& name : components) {
        Entry* found = directory->find(name);
        if (found && !found->directory) {
            throw std::invalid_argument("a file stands in the path: " + std::string{path});
        }
        if (!found && missing == MissingDirectories::refuse) {
            throw std::invalid_argument("no such directory: " + std::string{path});
        }
        directory = found ? found->directory.get() : &new_directory_in(*directory, name);
    }
    return *directory;
}

// Gives nullptr for a path that does not parse, for a root, which has no entry of its own, and
// when a directory or the name itself is missing.
const Entry* SimulatedDos::entry_at(std::string_view path) const {
    const auto parsed = parse(path);
    if (!parsed || parsed->last.empty()) {
        return nullptr;
    }
    auto* self = const_cast<SimulatedDos*>(this);
    Directory* directory = self->walk(*self->drive_of(parsed->drive), parsed->directories);
    return directory ? directory->find(parsed->last) : nullptr;
}

Directory& SimulatedDos::new_directory_in(Directory& parent, std::string name) {
    auto directory = std::make_unique<Directory>();
    directory->id = next_directory_id_++;
    // Directories made here have no practical entry limit, unlike roots; set_directory_capacity
    // lowers it where a full directory is wanted.
    directory->capacity = std::numeric_limits<std::size_t>::max();
    Entry& entry = parent.add(Entry{std::move(name), attribute::directory, time_, date_, nullptr, std::move(directory)});
    // The entry owns the directory through a pointer, so this reference stays good even if the
    // parent moves its entries when it grows.
    return *entry.directory;
}

}  // namespace korvelin::platform
