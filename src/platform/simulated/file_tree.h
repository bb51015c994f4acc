// The simulated disks: drives of directories whose 8.3 entries hold files in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::platform::simulated {

// A file's bytes, shared by its directory entry and the handles open on it, so that a handle
// keeps its file across a rename, and a deleted file that is still open is written into the void.
struct FileData {
    std::string bytes;
    std::uint64_t changes = 0;  // counts every change of the bytes, as a modification time would
};

struct Directory;

struct Entry {
    std::string name;  // the 8.3 form, e.g. "NOTES.TXT"
    std::uint8_t attributes = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::shared_ptr<FileData> file;        // a file,
    std::unique_ptr<Directory> directory;  // or a directory
    // What the host shows of other users and programs: the file belongs to another user, has a
    // second name elsewhere, or another run holds its lock.
    bool other_owner = false;
    bool second_link = false;
    bool locked_elsewhere = false;
};

// Entries sit in slots as on disk: a deleted entry leaves its slot free, and the next new entry
// takes the first free slot, so a search sees the order that MS-DOS would show.
struct Directory {
    std::uint32_t id = 0;
    std::size_t capacity = 0;  // the most entries it can hold
    std::vector<std::optional<Entry>> slots;

    [[nodiscard]] Entry* find(std::string_view name);
    [[nodiscard]] std::size_t used() const;
    [[nodiscard]] bool full() const { return used() >= capacity; }
    Entry& add(Entry entry);
    std::optional<Entry> take(std::string_view name);  // removes the entry and hands it over
    [[nodiscard]] Directory* find_by_id(std::uint32_t wanted);
};

struct Drive {
    char letter = 'C';
    Directory root;
    std::vector<std::string> current;  // the current directory, component by component
    std::uint64_t bytes_free = 0;
    bool write_protected = false;
    bool not_ready = false;
};

}  // namespace korvelin::platform::simulated
