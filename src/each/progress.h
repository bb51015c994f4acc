// The progress bar on a terminal's standard error: files and bytes done, the rate, the time left.
#pragma once

#include <cstdint>
#include <optional>

namespace korvelin::each {

struct Progress {
    std::uint64_t files_done = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t files_known = 0;  // given out so far, or all of them once the list is read
    bool all_known = false;
    double seconds = 0;  // since the batch began
};

class ProgressBar {
public:
    explicit ProgressBar(bool shown) : shown_(shown) {}
    // Drawn again at most ten times a second, unless `now` says it must be.
    void draw(const Progress& progress, bool now = false);
    // The bar's line emptied, for the summary to take its place.
    void clear();

private:
    bool shown_;
    bool drawn_ = false;
    double last_ = -1;
};

}  // namespace korvelin::each
