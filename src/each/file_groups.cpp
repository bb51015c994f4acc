/*
 * Turns operands, a NUL-separated list or a folder walk into a stream of tasks, produced as they
 * are asked for. Each call of next first drains the stack of folders to walk, then takes a name
 * from next_operand and adds the names after it while they share its folder. A name that ends a
 * group waits in held_ and opens the next one, so order is kept. Refusals travel in the same
 * stream as tasks.
 */
#include "each/file_groups.h"

#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "each/each_calls.h"
#include "each/folder_files.h"
#include "platform/host/system/host_calls.h"

namespace korvelin::each {

namespace host = platform::host;

namespace {

// The most names of one task from a list: a list of a million names in one folder is held a
// few thousand at a time.
constexpr std::size_t task_limit = 4096;
constexpr std::size_t list_chunk = 65536;

}  // namespace

SplitPath split_path(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    // "/x" is in the root; "a//x" is in "a".
    std::size_t end = slash;
    while (end > 0 && path[end - 1] == '/') --end;
    // For "/x" the slash is at 0, so end is 0 and the folder is "/"; for "a//x" end steps back
    // from 2 to 1, leaving "a".
    return {end == 0 ? std::string("/") : path.substr(0, end), path.substr(slash + 1)};
}

std::string joined_path(const std::string& folder, const std::string& name) {
    if (folder == ".") return name;
    // A folder that ends in a slash gets no second one: "/" and "x" give "/x".
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

FileGroups::FileGroups(Sources sources) : sources_(std::move(sources)) {}

std::optional<std::string> FileGroups::next_operand() {
    // The exchange empties held_ as well; a plain move would leave it engaged and the name would
    // be given out again.
    if (held_) return std::exchange(held_, std::nullopt);
    if (!sources_.list) {
        if (operand_ == sources_.operands.size()) return std::nullopt;
        return sources_.operands[operand_++];
    }
    for (;;) {
        const std::size_t end = list_buffer_.find('\0', list_at_);
        if (end != std::string::npos) {
            std::string name = list_buffer_.substr(list_at_, end - list_at_);
            list_at_ = end + 1;
            return name;
        }
        if (list_ended_) {
            // A last name without its NUL still counts.
            if (list_at_ == list_buffer_.size()) return std::nullopt;
            std::string name = list_buffer_.substr(list_at_);
            list_at_ = list_buffer_.size();
            return name;
        }
        // Names already given out are dropped before more is read, so the buffer holds an
        // unfinished name plus one chunk, and a name split across two reads is joined.
        list_buffer_.erase(0, list_at_);
        list_at_ = 0;
        const std::size_t had = list_buffer_.size();
        list_buffer_.resize(had + list_chunk);
        const auto got = host::read_some(*sources_.list, std::span(reinterpret_cast<std::uint8_t*>(list_buffer_.data() + had), list_chunk));
        list_buffer_.resize(had + (got ? *got : 0));
        if (!got || *got == 0) list_ended_ = true;
    }
}

Next FileGroups::walk_folder(const std::string& folder) {
    Next next;
    auto entries = entries_of(AT_FDCWD, folder.c_str());
    if (!entries) {
        next.refusal = Unreadable{folder, "korvelin-each: the folder cannot be read: " + error_text(entries.error())};
        return next;
    }
    // Pushed in reverse because the stack gives back its last entry: with a, b and c inside, a is
    // walked next, and its own folders before b. This comes before the file count is looked at, so
    // a folder without files is still descended into.
    for (auto sub = entries->folders.rbegin(); sub != entries->folders.rend(); ++sub) folders_to_walk_.push_back(joined_path(folder, *sub));
    if (entries->files != 0) {
        next.task = Task{folder, {}, true};
        next.files = entries->files;
    }
    return next;
}

std::optional<Next> FileGroups::next() {
    while (!folders_to_walk_.empty()) {
        std::string folder = std::move(folders_to_walk_.back());
        folders_to_walk_.pop_back();
        Next walked = walk_folder(folder);
        // A folder with no files of its own gives neither task nor refusal, and the walk goes on.
        if (walked.task || walked.refusal) return walked;
    }
    auto operand = next_operand();
    if (!operand) {
        finished_ = true;
        return std::nullopt;
    }
    if (operand->empty()) return Next{std::nullopt, Unreadable{"", "korvelin-each: an empty name names no file"}, 0};
    if (sources_.recurse) {
        // Links are followed here, so an operand that is a link to a folder is walked.
        const auto status = host::status_at(AT_FDCWD, operand->c_str(), host::Follow::links);
        if (status && status->type == host::FileType::directory) {
            folders_to_walk_.push_back(std::move(*operand));
            return next();
        }
    }
    SplitPath first = split_path(*operand);
    Task task{std::move(first.folder), {}};
    task.names.push_back(std::move(first.name));
    while (task.names.size() < task_limit) {
        auto following = next_operand();
        if (!following) break;
        SplitPath split = split_path(*following);
        const bool folder_to_walk = sources_.recurse && [&] {
            const auto status = host::status_at(AT_FDCWD, following->c_str(), host::Follow::links);
            return status && status->type == host::FileType::directory;
        }();
        // With a/1, a/2 and b/3 the task takes 1 and 2, and b/3 is held. Folders are compared as
        // spelled, so "a" and "./a" make separate tasks.
        if (folder_to_walk || following->empty() || split.folder != task.folder) {
            held_ = std::move(*following);
            break;
        }
        task.names.push_back(std::move(split.name));
    }
    // Counted before the task is moved from in the next line.
    const std::uint64_t files = task.names.size();
    return Next{std::move(task), std::nullopt, files};
}

}  // namespace korvelin::each
