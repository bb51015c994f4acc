// The line-end rules as one table of file contents and the lines read from them, for every face.
#pragma once

#include <string>
#include <vector>

namespace korvelin::testing {

// Each case sets a file's raw bytes beside the lines expected from them, and line_end_cases()
// builds a new vector on every call, so a caller may change its copy.
struct LineEndCase {
    std::string name;
    // May contain 00h, so go by size(), not by a terminator.
    std::string bytes;               // the file
    // Line ends that were recognised are left out; {} means no line at all, {""} one empty line.
    std::vector<std::string> lines;  // what the reader makes of it
};

inline std::vector<LineEndCase> line_end_cases() {
    using std::string;
    // 511 bytes and the CR fill 512, so whatever follows starts at offset 512.
    const string block_end = string(511, 'x') + "\r";
    // Literals break after \x1A because a hex escape would swallow a following A to D as further
    // digits. Those with 00h pass their length, or the string would stop there. CR right after LF
    // stays text, but a dropped 00h between them undoes that: A LF 00h CR B gives "A\n" and "B".
    return {
        {"empty file", "", {}},
        {"1Ah first",
         "\x1A"
         "AB\r\n",
         {}},
        {"CR LF", "AB\r\n", {"AB"}},
        {"no line end", "AB", {"AB"}},
        {"1Ah after a line",
         "AB\r\n\x1A"
         "CD",
         {"AB"}},
        {"1Ah in a line",
         "A\x1A"
         "B\r\n",
         {"A"}},
        {"CR LF alone", "\r\n", {""}},
        {"CR CR LF", "\r\r\n", {"", ""}},
        {"lone CR", "A\rB", {"A", "B"}},
        {"LF alone is text", "A\nB\n", {"A\nB\n"}},
        {"LF after a line end", "A\r\n\nB\r\n", {"A", "\nB"}},
        {"LF CR is text", "A\n\rB\r", {"A\n\rB"}},
        {"LF LF CR", "A\n\n\rB", {"A\n\n\rB"}},
        {"00h after LF ends the LF state", string("A\n\0\rB", 5), {"A\n", "B"}},
        {"00h dropped", string("A\0B\r", 4), {"AB"}},
        {"only 00h", string("\0\0\0", 3), {""}},
        {"CR then the end", "A\r", {"A"}},
        {"CR then 1Ah", "A\r\x1A", {"A"}},
        {"control and high bytes stay", "\t\x01\x84\xFF\x7F\r\n", {"\t\x01\x84\xFF\x7F"}},
        {"CR at a block's end, LF at the next one's start", block_end + "\nY\r\n", {string(511, 'x'), "Y"}},
        {"CR at a block's end, text at the next one's start", block_end + "Y", {string(511, 'x'), "Y"}},
        {"255 bytes", string(255, 'a') + "\r\n", {string(255, 'a')}},
        {"256 bytes", string(256, 'b') + "\r\n", {string(256, 'b')}},
        {"1,000 bytes", string(1000, 'c'), {string(1000, 'c')}},
        {"20,000 bytes", string(20000, 'd') + "\r\nE", {string(20000, 'd'), "E"}},
    };
}

}  // namespace korvelin::testing
