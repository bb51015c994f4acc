// The files of the batch, a folder's worth at a time, in the order in which they are converted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "each/messages.h"
#include "platform/host/system/unique_fd.h"

namespace korvelin::each {

// Where the names come from: the command line's, or a NUL-separated list read from a file.
struct Sources {
    std::vector<std::string> operands;
    bool recurse = false;     // operands that are folders: every regular file beneath them
    std::optional<int> list;  // a descriptor of the NUL-separated list, in place of the operands
};

// A name that no run is given, and why: a folder that cannot be read, an empty name.
struct Unreadable {
    std::string path;
    std::string reason;
};

// One task, or one refusal of the driver's own.
struct Next {
    std::optional<Task> task;
    std::optional<Unreadable> refusal;
    std::uint64_t files = 0;  // in the task, as far as the driver knows them
};

// Names in the same folder that follow one another make one task (up to a limit, so that a long
// list is never held whole); a folder of the walk is one task, its files in byte order, which the
// worker that converts them reads (the driver only counts them), its folders walked after it,
// also in byte order. Symbolic links are never followed beneath an
// operand; only regular files are taken.
class FileGroups {
public:
    explicit FileGroups(Sources sources);
    [[nodiscard]] std::optional<Next> next();
    // Whether every name has been given out, so that the total is known.
    [[nodiscard]] bool finished() const { return finished_; }

private:
    [[nodiscard]] std::optional<std::string> next_operand();
    [[nodiscard]] Next walk_folder(const std::string& folder);

    Sources sources_;
    std::size_t operand_ = 0;
    std::optional<std::string> held_;           // the next operand, read but not yet grouped
    std::vector<std::string> folders_to_walk_;  // a stack: the last is walked next
    std::string list_buffer_;
    std::size_t list_at_ = 0;
    bool list_ended_ = false;
    bool finished_ = false;
};

// The folder and the name of a path: "a/b/c.txt" is "a/b" and "c.txt", "c.txt" is "." and "c.txt".
struct SplitPath {
    std::string folder;
    std::string name;
};
[[nodiscard]] SplitPath split_path(const std::string& path);
// The path of a name in a folder, as a user reads it: "c.txt" for a name in ".".
[[nodiscard]] std::string joined_path(const std::string& folder, const std::string& name);

}  // namespace korvelin::each
