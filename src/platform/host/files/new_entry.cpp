/*
 * Takes a made name away again, unless it was kept or holds another file by then, and tells the
 * listing what came of it.
 */
#include "platform/host/files/new_entry.h"

#include "platform/host/files/known_folders.h"

namespace korvelin::platform::host {

NewEntry& NewEntry::operator=(NewEntry&& other) noexcept {
    if (this != &other) {
        discard();
        entry_ = std::move(other.entry_);
        file_ = other.file_;
        listing_ = other.listing_;
        // The other object then counts as kept, so that its destructor does not remove the name
        // that this one now answers for.
        kept_ = std::exchange(other.kept_, true);
    }
    return *this;
}

void NewEntry::discard() {
    if (kept_) return;
    kept_ = true;
    if (file_) {
        auto there = status_at(entry_.directory, entry_.name.c_str(), Follow::no_links);
        if (!there || there->identity != *file_) {
            if (listing_ != nullptr) listing_->changed();
            return;
        }
    }
    const bool removed = unlink_at(entry_.directory, entry_.name.c_str()).has_value();
    if (listing_ == nullptr) return;
    if (removed) {
        listing_->removed(entry_.name);
    } else {
        listing_->changed();
    }
}

}  // namespace korvelin::platform::host
