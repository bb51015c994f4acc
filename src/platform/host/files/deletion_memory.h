// The files deleted during the run: so that a file made again under one of their names takes its
// place, and so that each host file stays under its name until that happens or the run ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/files/file_version.h"
#include "platform/host/files/file_watch.h"
#include "platform/host/files/known_folders.h"
#include "platform/host/system/host_calls.h"

namespace korvelin::platform::host {

// A deleted file whose host file is still there under its name, hidden from every later call of
// the run: a rename that gives another file the name displaces it in one step, and otherwise it
// is removed when the run ends.
struct Withheld {
    std::shared_ptr<Folder> folder;
    FileVersion version;  // the file that the run read (or found at the delete); only that one may go
    FileWatch watch;      // what tells of another program's writes since it was read
};

struct DeletedFile {
    FileIdentity directory;
    std::string host_name;
    std::string path;  // the folded MS-DOS path that the delete was given
    mode_t mode = 0;   // permission bits
    uid_t owner = 0;
    gid_t group = 0;
    std::optional<Withheld> withheld;
};

class DeletionMemory {
public:
    // How many deleted files lend their names at most; a file still withheld is never forgotten.
    static constexpr std::size_t capacity = 32;

    void remember(DeletedFile file);
    // The latest file deleted in the directory under a name that the component matches.
    [[nodiscard]] std::optional<DeletedFile> find(const FileIdentity& directory, std::string_view component) const;
    // The latest file deleted by that folded MS-DOS path, wherever it lay.
    [[nodiscard]] std::optional<DeletedFile> find_by_path(std::string_view path) const;
    // Once its name is taken again, a deleted file lends it no more.
    void forget(const DeletedFile& file);
    // Whether a call may need the directory's identity at all.
    [[nodiscard]] bool empty() const { return files_.empty(); }

    // The deleted file that the host entry held, if the run deleted it and no rename took its name.
    [[nodiscard]] const Withheld* withheld(const FileIdentity& directory, std::string_view host_name) const;
    [[nodiscard]] bool withholds_any() const { return withheld_count_ != 0; }
    // The host file is gone, or stays as another program's: the entry is no longer hidden.
    void release(const DeletedFile& file);
    // Every deleted file that is still there, oldest first.
    [[nodiscard]] std::vector<DeletedFile> all_withheld() const;

private:
    std::deque<DeletedFile> files_;
    std::size_t withheld_count_ = 0;
};

}  // namespace korvelin::platform::host
