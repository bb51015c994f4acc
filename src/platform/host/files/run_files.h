// What this process did to files that later calls must know: its locks, what it read, its new entries.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/files/file_version.h"
#include "platform/host/files/file_watch.h"
#include "platform/host/files/known_folders.h"
#include "platform/host/system/host_calls.h"
#include "platform/host/system/unique_fd.h"

namespace korvelin::platform::host {

// A file opened for reading, as the open found it; or one written, as the last write left it.
struct FileNote {
    std::string path;                // the MS-DOS path that reached it, folded (see folded_path)
    std::shared_ptr<Folder> folder;  // the folder it was found in, kept open for the rest of the run
    std::string host_name;
    FileVersion version;
    FileWatch watch;  // what tells of another program's opens or writes since
};

// An MS-DOS path as notes compare it: a-z upper-cased, every separator a backslash.
[[nodiscard]] std::string folded_path(std::string_view dos_path);

class RunFiles {
public:
    // The exclusive lock of a file that this process opened for writing or created: held from
    // then until the file is renamed or the process ends, whatever handles are closed meanwhile.
    [[nodiscard]] bool holds_lock(const FileIdentity& file) const;
    // `reads` and `writes`: what the descriptor's open asked for, which nothing changes afterwards.
    void hold_lock(const FileIdentity& file, UniqueFd descriptor, bool reads, bool writes);
    void release_lock(const FileIdentity& file);
    // The lock and the watch move to another open file of the same file, which the caller locks
    // next: the old one's lease is given back first, so that the run's own open does not break it,
    // and what it heard is carried over. Whether the lock was held.
    [[nodiscard]] bool hand_lock_on(const FileIdentity& file);
    // The run opens a file that it holds the lock of once more, for reading: its lease is given
    // back first (the open would break it), and from then on only its status tells.
    void give_up_lease(const FileIdentity& file);
    // The run opens a file that it read for writing: the leases of its reads are given back first.
    void give_up_read_leases(const FileIdentity& file);
    [[nodiscard]] bool holds_any_lock() const { return !locks_.empty(); }
    // Whether a file that this run wrote still holds the name it was written under, as the run
    // left it.
    [[nodiscard]] bool holds_written_files() const;
    // The descriptor that holds the file's lock, or -1.
    [[nodiscard]] int lock_descriptor(const FileIdentity& file) const;
    // Whether the descriptor that holds the file's lock was opened for reading (if asked) and for
    // writing (if asked), as its open said, without asking the host.
    [[nodiscard]] bool lock_opened_for(const FileIdentity& file, bool reading, bool writing) const;
    // The watch on a file that this process holds the lock of, begun on the lock's descriptor the
    // first time it is asked for and kept for as long as the lock.
    [[nodiscard]] FileWatch writer_watch(const FileIdentity& file);

    // A file opened for reading, with a descriptor of its own that keeps its watch for the run.
    void note_read(FileNote file, UniqueFd held);
    // The file of that name as this run opened it for reading, if it did.
    [[nodiscard]] const FileNote* read_note(const FileIdentity& directory, std::string_view host_name) const;
    // The file that this run opened for reading by that (folded) path, wherever it lay.
    [[nodiscard]] const FileNote* read_by_path(std::string_view path) const;

    // The file that this run wrote under that name, as its last write left it and made durable
    // (noted when its handle is closed).
    void note_written(FileNote file);
    [[nodiscard]] const FileNote* written_note(const FileIdentity& directory, std::string_view host_name) const;
    [[nodiscard]] const FileNote* written_by_path(std::string_view path) const;
    // The name was given up: what comes under it later is another file.
    void forget_written(const FileIdentity& directory, std::string_view host_name);
    // Whether a file that this run wrote and made durable is still there on that file system,
    // under its name and as the run left it.
    [[nodiscard]] bool holds_durable_write_on(dev_t device) const;

    // A directory that received a new entry, to be made durable before any file is deleted.
    void note_new_entry(std::shared_ptr<Folder> directory);
    [[nodiscard]] std::vector<std::shared_ptr<Folder>> take_new_entry_directories();

private:
    struct Lock {
        FileIdentity file;
        UniqueFd descriptor;
        std::optional<FileWatch> watch;
        bool reads = false;
        bool writes = false;
    };
    std::vector<Lock> locks_;
    std::vector<std::pair<FileIdentity, bool>> handed_on_;  // files whose watch was broken before it moved
    // The notes of one kind, by the folder and name the file was found under, the oldest going
    // first when there are too many; each with a descriptor that keeps its watch, where it has one.
    class Notes {
    public:
        void put(FileNote note, UniqueFd held);
        [[nodiscard]] const FileNote* find(const FileIdentity& directory, std::string_view host_name) const;
        [[nodiscard]] const FileNote* find_by_path(std::string_view path) const;
        void forget(const FileIdentity& directory, std::string_view host_name);
        template <class Test>
        [[nodiscard]] bool any(const Test& test) const {
            return std::any_of(notes_.begin(), notes_.end(), [&](const Noted& n) { return test(n.note); });
        }
        template <class Act>
        void for_each(const Act& act) const {
            for (const Noted& n : notes_) act(n.note);
        }

    private:
        struct Noted {
            FileNote note;
            UniqueFd held;
        };
        std::vector<Noted> notes_;
    };
    Notes reads_;
    Notes writes_;
    std::vector<std::shared_ptr<Folder>> new_entries_;
};

}  // namespace korvelin::platform::host
