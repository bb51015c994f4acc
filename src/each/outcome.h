// What became of one file of the batch.
#pragma once

#include <cstdint>
#include <string>

namespace korvelin::each {

enum class Result : std::uint8_t {
    converted,  // the run converted it
    refused,    // no run was started: not a regular file, gone, its folder not entered
    failed,     // the run ended without converting it
};

struct Outcome {
    Result result = Result::failed;
    std::uint64_t bytes = 0;  // the file's size before its run
    std::string reason;       // for a file not converted: the line that says why
};

}  // namespace korvelin::each
