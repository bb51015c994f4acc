// What this process did to files that later calls must know: its locks, what it read, its new entries.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/file_version.h"
#include "platform/host/host_calls.h"
#include "platform/host/known_folders.h"
#include "platform/host/unique_fd.h"

namespace korvelin::platform::host {

// A file opened for reading, as the open found it; or one written, as the last write left it.
struct ReadFile {
    FileIdentity directory;
    std::string host_name;
    FileVersion version;
};

class RunFiles {
public:
    // The exclusive lock of a file that this process opened for writing or created: held from
    // then until the file is renamed or the process ends, whatever handles are closed meanwhile.
    [[nodiscard]] bool holds_lock(const FileIdentity& file) const;
    void hold_lock(const FileIdentity& file, UniqueFd descriptor);
    void release_lock(const FileIdentity& file);
    // The descriptor that holds the file's lock, or -1.
    [[nodiscard]] int lock_descriptor(const FileIdentity& file) const;

    void note_read(ReadFile file);
    // The file of that name as this run opened it for reading, if it did.
    [[nodiscard]] std::optional<FileVersion> read_version(const FileIdentity& directory, std::string_view host_name) const;

    // The file that this run wrote under that name, as its last write left it (noted when its
    // handle is closed).
    void note_written(ReadFile file);
    [[nodiscard]] std::optional<FileVersion> written_version(const FileIdentity& directory, std::string_view host_name) const;
    // The name was given up: what comes under it later is another file.
    void forget_written(const FileIdentity& directory, std::string_view host_name);

    // A directory that received a new entry, to be made durable before any file is deleted.
    void note_new_entry(std::shared_ptr<Folder> directory);
    [[nodiscard]] std::vector<std::shared_ptr<Folder>> take_new_entry_directories();

private:
    struct Lock {
        FileIdentity file;
        UniqueFd descriptor;
    };
    std::vector<Lock> locks_;
    std::vector<ReadFile> reads_;
    std::vector<ReadFile> writes_;
    std::vector<std::shared_ptr<Folder>> new_entries_;
};

}  // namespace korvelin::platform::host
