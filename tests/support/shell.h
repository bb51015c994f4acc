// Running shell commands from a test: quoting a word, running a command, reading its output, finding tmux.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace korvelin::testing {

// The word in single quotes, as the shell reads it back unchanged.
inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Everything the command writes to its standard output.
inline std::string output_of(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    std::array<char, 4096> chunk{};
    for (std::size_t n; (n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) text.append(chunk.data(), n);
    pclose(pipe);
    return text;
}

// A command whose exit status tells the caller nothing (a key sent to tmux, whose effect the test reads
// back from the screen; a server stopped that may already be gone).
inline void run_command(const std::string& command) {
    [[maybe_unused]] const int status = std::system(command.c_str());
}

inline bool has_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

}  // namespace korvelin::testing
