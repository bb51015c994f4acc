// Searching a directory: find first, find next and the transfer area that they fill.
#include "platform/simulated/simulated_dos.h"

#include <algorithm>
#include <cstring>

#include "platform/simulated/path_text.h"
#include "platform/simulated/search_record.h"

namespace korvelin::platform {

using simulated::Directory;
using simulated::Drive;
using simulated::SearchState;

namespace {

constexpr std::uint8_t hidden_system_directory = attribute::hidden | attribute::system | attribute::directory;

}  // namespace

FindRecord SimulatedDos::read_transfer_area() const {
    if (transfer_area_) {
        return *transfer_area_;
    }
    simulated::RecordBytes bytes{};
    std::copy_n(start_state_.command_tail_area.begin(), bytes.size(), bytes.begin());
    return simulated::from_bytes(bytes);
}

// Without a transfer area of its own, a search writes where MS-DOS puts the default one: over the
// command tail at offset 80h of the program segment prefix.
void SimulatedDos::write_transfer_area(const FindRecord& record) {
    if (transfer_area_) {
        *transfer_area_ = record;
        return;
    }
    const simulated::RecordBytes bytes = simulated::to_bytes(record);
    std::copy(bytes.begin(), bytes.end(), start_state_.command_tail_area.begin());
}

Status SimulatedDos::search(LoggedCall& entry, FindRecord& record) {
    SearchState state = simulated::read_search_state(record);
    Drive* drive = drive_of(state.drive);
    Directory* directory = drive ? drive->root.find_by_id(state.directory) : nullptr;
    if (!directory) {
        return fail(entry, DosError::no_more_files);
    }
    if (const auto failure = drive_failure(*drive, Access::reading)) {
        return hardware(entry, *failure);
    }
    for (std::size_t slot = state.next_slot; slot < directory->slots.size(); ++slot) {
        const auto& candidate = directory->slots[slot];
        // Attribute 0 finds normal files, read-only and archived ones included; hidden and system
        // files and directories only when asked for; volume labels never.
        if (!candidate || (candidate->attributes & hidden_system_directory & ~state.attributes) != 0 ||
            (candidate->attributes & attribute::volume_label) != 0 || !names::wildcard_match(state.pattern, names::padded_name(candidate->name).value_or(names::PaddedName{}))) {
            continue;
        }
        state.next_slot = static_cast<std::uint16_t>(slot + 1);
        simulated::write_search_state(state, record);
        record.attribute = candidate->attributes;
        record.stamp = FoundTime(candidate->time, candidate->date);
        record.size = candidate->file ? static_cast<std::uint32_t>(candidate->file->bytes.size()) : 0;
        record.name.fill('\0');
        std::memcpy(record.name.data(), candidate->name.data(), std::min(candidate->name.size(), record.name.size() - 1));
        write_transfer_area(record);
        entry.answer = slot;
        return {};
    }
    state.next_slot = static_cast<std::uint16_t>(std::min<std::size_t>(directory->slots.size(), 0xFFFF));
    simulated::write_search_state(state, record);
    write_transfer_area(record);
    return fail(entry, DosError::no_more_files);
}

void SimulatedDos::set_transfer_area(FindRecord* record) {
    note(DosCall::set_transfer_area);
    transfer_area_ = record;
}

Status SimulatedDos::find_first(std::string_view pattern, std::uint8_t attributes) {
    LoggedCall& entry = note(DosCall::find_first, pattern, {}, attributes);
    if (const auto* fault = fault_for(DosCall::find_first, {matching_name(pattern)})) {
        return injected(entry, *fault);
    }
    auto where = locate(entry, pattern, Access::reading);
    if (!where) {
        return std::unexpected(where.error());
    }
    // The label alone is asked for, and the simulated disks have none.
    if (attributes == attribute::volume_label) {
        return fail(entry, DosError::no_more_files);
    }
    SearchState state;
    state.drive = where->drive->letter;
    state.directory = where->directory->id;
    state.attributes = attributes;
    // A pattern that is no valid name matches nothing.
    state.pattern = names::padded_pattern(where->path.last_valid ? where->path.last : std::string(11, '\x01'));
    FindRecord record = read_transfer_area();
    simulated::write_search_state(state, record);
    return search(entry, record);
}

Status SimulatedDos::find_next() {
    LoggedCall& entry = note(DosCall::find_next);
    if (const auto* fault = fault_for(DosCall::find_next, {})) {
        return injected(entry, *fault);
    }
    FindRecord record = read_transfer_area();
    return search(entry, record);
}

}  // namespace korvelin::platform
