// How the calls read a path: taken apart, on its drive, down to the directory that holds its last component.
#include "platform/simulated/simulated_dos.h"

#include "platform/simulated/path_text.h"

namespace korvelin::platform {

using simulated::Directory;
using simulated::DosPath;
using simulated::Drive;
using simulated::Entry;

Result<DosPath> SimulatedDos::parse(std::string_view path) const {
    if (path.empty()) {
        return std::unexpected(DosError::file_not_found);
    }
    DosPath parsed;
    const std::optional<char> drive_given = names::drive_of(path);
    parsed.drive = drive_given.value_or(current_drive_);
    if (drive_given) {
        path.remove_prefix(2);
    }
    const Drive* drive = drive_of(parsed.drive);
    if (!drive) {
        return std::unexpected(DosError::path_not_found);
    }
    // A path from the root starts there; any other starts at the drive's current directory.
    if (!path.empty() && names::is_separator(path.front())) {
        path.remove_prefix(1);
    } else {
        parsed.directories = drive->current;
    }
    const std::vector<std::string_view> components = names::split_path(path);
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string_view component = components[i];
        const bool last = i + 1 == components.size();
        // "." stays in the directory; as the last component, it and ".." name the directory itself.
        if (component == ".") {
            continue;
        }
        Status step;
        if (component == "..") {
            step = parsed.leave_directory();
        } else if (last) {
            parsed.name_last(component);
        } else {
            step = parsed.enter_directory(component);
        }
        if (!step) {
            return std::unexpected(step.error());
        }
    }
    if (parsed.directory_length() > simulated::max_directory_length) {
        return std::unexpected(DosError::path_not_found);
    }
    return parsed;
}

std::string SimulatedDos::matching_name(std::string_view path) const {
    const auto parsed = parse(path);
    return parsed ? parsed->text() : names::upper_case_path(path);
}

Drive* SimulatedDos::drive_of(char letter) {
    const auto found = drives_.find(letter);
    return found == drives_.end() ? nullptr : &found->second;
}

const Drive* SimulatedDos::drive_of(char letter) const { return const_cast<SimulatedDos*>(this)->drive_of(letter); }

Directory* SimulatedDos::walk(Drive& drive, const std::vector<std::string>& directories) {
    Directory* directory = &drive.root;
    for (const auto& name : directories) {
        Entry* entry = directory->find(name);
        if (!entry || !entry->directory) {
            return nullptr;
        }
        directory = entry->directory.get();
    }
    return directory;
}

Result<SimulatedDos::Located> SimulatedDos::locate(LoggedCall& entry, std::string_view path, Access access) {
    auto parsed = parse(path);
    if (!parsed) {
        return fail(entry, parsed.error());
    }
    Drive* drive = drive_of(parsed->drive);
    // Finding the directories reads the disk; a write-protected disk only fails the change itself.
    if (drive->not_ready && !in_critical_error_) {
        return hardware(entry, disk_failure(drive->letter, 2, access));
    }
    Directory* directory = walk(*drive, parsed->directories);
    if (!directory) {
        return fail(entry, DosError::path_not_found);
    }
    return Located{std::move(*parsed), drive, directory};
}

Entry* SimulatedDos::Located::named_entry() const {
    return path.last_valid && !names::has_wildcards(path.last) ? directory->find(path.last) : nullptr;
}

}  // namespace korvelin::platform
