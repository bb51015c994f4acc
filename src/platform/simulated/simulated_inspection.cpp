// The simulated machine read back: a file's bytes and attributes, a directory's names, the
// handles still open, and the MS-DOS calls made, each with what it was asked and what it answered.
#include "platform/simulated/simulated_dos.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace korvelin::platform {

using simulated::Entry;
using simulated::OpenFile;

// The bytes come back as a copy, so a later write to the simulated file does not change what a
// test holds. A missing path and an entry without file data both give nullopt, while an empty file
// gives an empty string.
std::optional<std::string> SimulatedDos::file_bytes(std::string_view path) const {
    const Entry* entry = entry_at(path);
    if (!entry || !entry->file) {
        return std::nullopt;
    }
    return entry->file->bytes;
}

bool SimulatedDos::exists(std::string_view path) const {
    const auto parsed = parse(path);
    // An empty last component means that the path names a directory itself, as "C:\" or "GAMES\.."
    // does. There is no entry name to look up then, so the directories are walked instead.
    if (parsed && parsed->last.empty()) {
        auto* self = const_cast<SimulatedDos*>(this);
        // The drive pointer can be dereferenced because parse refuses a path whose drive does not
        // exist.
        return self->walk(*self->drive_of(parsed->drive), parsed->directories) != nullptr;
    }
    return entry_at(path) != nullptr;
}

std::optional<std::uint8_t> SimulatedDos::attributes_of(std::string_view path) const {
    const Entry* entry = entry_at(path);
    if (!entry) {
        return std::nullopt;
    }
    return entry->attributes;
}

std::vector<std::string> SimulatedDos::list(std::string_view directory) const {
    std::vector<std::string> result;
    for (const auto& slot : const_cast<SimulatedDos*>(this)->directory_for_setup(directory, MissingDirectories::refuse).slots) {
        // Slots can be empty; those that are filled come out in slot order, the order in which a
        // search goes through them.
        if (slot) {
            result.push_back(slot->name);
        }
    }
    return result;
}

std::string SimulatedDos::full_path(std::string_view path) const {
    const auto parsed = parse(path);
    if (!parsed) {
        throw std::invalid_argument("not a path: " + std::string{path});
    }
    // parse has already filled in the drive and its current directory and resolved "." and "..",
    // but it does not look whether the path exists.
    return parsed->text();
}

std::vector<LoggedCall> SimulatedDos::calls(DosCall call) const {
    std::vector<LoggedCall> result;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(result), [call](const LoggedCall& c) { return c.call == call; });
    return result;
}

std::vector<std::uint32_t> SimulatedDos::answers(DosCall call) const {
    std::vector<std::uint32_t> result;
    // Answers stay in log order, so the nth one belongs to the nth element of asked() and calls()
    // for the same call.
    for (const auto& c : log_) {
        if (c.call == call) {
            result.push_back(c.answer);
        }
    }
    return result;
}

std::vector<std::uint32_t> SimulatedDos::asked(DosCall call) const {
    std::vector<std::uint32_t> result;
    for (const auto& c : log_) {
        if (c.call == call) {
            result.push_back(c.asked);
        }
    }
    return result;
}

std::vector<Handle> SimulatedDos::open_handles() const {
    std::vector<Handle> result;
    for (Handle h = 0; h < handle_table_size; ++h) {
        if (handles_[h]) {
            result.push_back(h);
        }
    }
    return result;
}

bool SimulatedDos::raw_mode(Handle handle) const {
    const OpenFile* file = open_file(handle);
    // A closed or out-of-range handle gives false, because open_file returns null for it.
    return file && file->raw;
}

}  // namespace korvelin::platform
