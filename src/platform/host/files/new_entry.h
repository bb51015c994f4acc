// A name in a directory, and a name that a step of this run made, which goes again unless the
// step is finished.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/host/system/host_calls.h"

namespace korvelin::platform::host {

class Folder;

struct Entry {
    int directory = -1;  // the directory's descriptor
    std::string name;
};

// Removes a name that a step made (a new file, a copy's hidden name, the new name of a move)
// unless the step keeps it. Where the file made is known, only that file goes: a name that holds
// another file by then, whoever put it there, is left as it is. A listing given is told.
class NewEntry {
public:
    NewEntry() = default;
    explicit NewEntry(Entry entry, std::optional<FileIdentity> file = std::nullopt, Folder* listing = nullptr)
        : entry_(std::move(entry)), file_(file), listing_(listing), kept_(false) {}
    NewEntry(NewEntry&& other) noexcept
        : entry_(std::move(other.entry_)), file_(other.file_), listing_(other.listing_), kept_(std::exchange(other.kept_, true)) {}
    NewEntry& operator=(NewEntry&& other) noexcept;
    NewEntry(const NewEntry&) = delete;
    NewEntry& operator=(const NewEntry&) = delete;
    ~NewEntry() { discard(); }

    [[nodiscard]] const Entry& entry() const { return entry_; }
    // The file now has another name, which from then on is the one that goes unless kept.
    void moved_to(Entry entry) { entry_ = std::move(entry); }
    void keep() { kept_ = true; }
    // Removes the name now, unless it was kept.
    void discard();

private:
    Entry entry_;
    std::optional<FileIdentity> file_;
    Folder* listing_ = nullptr;
    bool kept_ = true;  // nothing to remove
};

}  // namespace korvelin::platform::host
