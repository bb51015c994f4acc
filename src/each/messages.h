// What the driver and its workers tell each other through their pipes: each message its length
// in four bytes, then its bytes. A task is a folder and the names in it, or a folder whose every
// regular file the worker reads for itself; a report is what became of one file, or that a task
// is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "each/outcome.h"

namespace korvelin::each {

struct Task {
    std::string folder;              // as the user gave it, "." for none
    std::vector<std::string> names;  // in the order in which they are converted
    // Every regular file of the folder instead, in byte order, as the worker finds them.
    bool whole_folder = false;
};

struct Report {
    bool task_done = false;
    std::uint64_t task_files = 0;  // of a task done: the files that it held
    std::string name;              // the file's host name in the task's folder; none for the folder
    Outcome outcome;
};

void append_task(std::string& out, const Task& task);
void append_report(std::string& out, const Report& report);

// Takes whole messages from the front of what was read; what is left is the start of the next.
class MessageReader {
public:
    void add(std::string_view bytes) { buffer_.append(bytes); }
    [[nodiscard]] std::optional<std::string> next();

private:
    std::string buffer_;
    std::size_t at_ = 0;
};

[[nodiscard]] Task task_from(std::string_view message);
[[nodiscard]] Report report_from(std::string_view message);

}  // namespace korvelin::each
