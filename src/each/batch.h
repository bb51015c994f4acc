// The batch: the tasks handed to worker processes, one folder to one worker at a time, and what
// became of every file gathered into the summary.
#pragma once

#include "each/file_groups.h"

namespace korvelin::each {

struct BatchSettings {
    unsigned jobs = 1;      // worker processes at most
    bool quiet = false;     // only the lines of the files that did not convert
    bool progress = false;  // the bar on standard error
};

// The exit status: 0 only when every file converted; 1 when one did not; 128 plus the signal
// when a signal stopped the batch.
[[nodiscard]] int run_batch(FileGroups& groups, const BatchSettings& settings);

}  // namespace korvelin::each
