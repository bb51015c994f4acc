// What tells the run whether another program opened or wrote a file of the run's since it read
// or wrote it: a lease where the file system grants one, else a sum of the content.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/host/system/host_calls.h"

namespace korvelin::platform::host {

// A sum of the bytes of a file from its start, as the run read or wrote them in order. A file
// read back must give the same sum; bytes taken out of order leave nothing to compare.
class ContentSum {
public:
    // Bytes at `offset`, as the run read or wrote them there.
    void add(std::span<const std::uint8_t> bytes, std::uint64_t offset);
    // The file was cut to `length` by the run.
    void cut(std::uint64_t length);
    [[nodiscard]] bool in_order() const { return in_order_; }
    [[nodiscard]] std::uint64_t length() const { return length_; }
    [[nodiscard]] std::uint64_t value() const;

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
    std::uint64_t pending_ = 0;  // the bytes of a word not yet complete, low bytes first
    unsigned pending_count_ = 0;
    std::uint64_t length_ = 0;
    bool in_order_ = true;
};

// The sum of the first `length` bytes of the file; none when the file is now shorter.
[[nodiscard]] Sys<std::optional<std::uint64_t>> sum_of_file(int fd, std::uint64_t length);

// How the run watches one file: the descriptor that holds its lease (and reads it back), and
// where the file system grants no lease, the sum of what the run read or wrote.
struct FileWatch {
    int fd = -1;
    bool leased = false;
    bool broken_before = false;  // a lease on another open file of the same watch was broken
    std::shared_ptr<ContentSum> sum;
};

enum class Watching : std::uint8_t { reading,    // told of any program that opens the file for writing
                                     writing };  // told of any program that opens it at all

// Takes a lease on the descriptor (which must stay open for as long as the watch is asked); where
// the file system refuses one, the watch keeps a sum instead, for the caller to fill.
[[nodiscard]] FileWatch watch_file(int fd, Watching how);

// Whether the watch's lease was broken: another program opened the file (for writing, on a file
// the run read). No read of the file: cheap enough to ask right before a step.
[[nodiscard]] bool lease_broken(const FileWatch& watch);

// The run itself is about to open the file in a way that would break the watch's lease: the lease
// is given back first, and from then on only the file's status tells.
void end_lease(const FileWatch& watch);

// Whether another program has been at the file since the watch began: its lease was broken, or
// the file read back (through `fd`, or the watch's own descriptor) no longer gives the sum. A
// file whose content cannot be compared counts as untouched: its status still tells.
[[nodiscard]] Sys<bool> touched_by_others(const FileWatch& watch, int fd = -1);

}  // namespace korvelin::platform::host
