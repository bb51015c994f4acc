/*
 * Searches and changes the slots of a directory, comparing names exactly, so callers pass them in
 * the stored 8.3 form.
 */
#include "platform/simulated/file_tree.h"

namespace korvelin::platform::simulated {

Entry* Directory::find(std::string_view name) {
    for (auto& slot : slots) {
        if (slot && slot->name == name) {
            return &*slot;
        }
    }
    return nullptr;
}

std::size_t Directory::used() const {
    std::size_t count = 0;
    for (const auto& slot : slots) {
        count += slot.has_value() ? 1 : 0;
    }
    return count;
}

// Neither capacity nor a duplicate name is checked here. When no slot is free the vector grows,
// which can invalidate Entry pointers and references obtained earlier.
Entry& Directory::add(Entry entry) {
    for (auto& slot : slots) {
        if (!slot) {
            slot = std::move(entry);
            return *slot;
        }
    }
    return *slots.emplace_back(std::move(entry));
}

std::optional<Entry> Directory::take(std::string_view name) {
    for (auto& slot : slots) {
        if (slot && slot->name == name) {
            std::optional<Entry> taken = std::move(slot);
            // A moved-from optional still counts as filled, so without the reset the slot would
            // never become free.
            slot.reset();
            return taken;
        }
    }
    return std::nullopt;
}

Directory* Directory::find_by_id(std::uint32_t wanted) {
    if (id == wanted) {
        return this;
    }
    for (auto& slot : slots) {
        if (slot && slot->directory) {
            if (Directory* found = slot->directory->find_by_id(wanted)) {
                return found;
            }
        }
    }
    return nullptr;
}

}  // namespace korvelin::platform::simulated
