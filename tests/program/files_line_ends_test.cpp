// The file services through the built binary: the line-end table, and the input named as "TMP"
// under a spelling that only the same-file query recognises.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>

#include "converter/substitution.h"
#include "support/line_end_cases.h"
#include "support/run_binary.h"

namespace korvelin::testing {
namespace {

namespace fs = std::filesystem;

// What the converter writes for the lines: each converted, each ended by CR LF.
std::string written(const std::vector<std::string>& lines) {
    std::string bytes;
    for (std::string line : lines) {
        converter::substitute_letters(std::span(reinterpret_cast<std::uint8_t*>(line.data()), line.size()));
        bytes += line + "\r\n";
    }
    return bytes;
}

TEST(FilesThroughBinary, EveryLineEndCase) {
    for (const LineEndCase& c : line_end_cases()) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        folder.put("in.txt", c.bytes);
        const Outcome outcome = run_korvelin(folder.path(), {"in.txt"});
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(folder.bytes_of("in.txt"), written(c.lines));
        EXPECT_EQ(folder.names(), std::vector<std::string>{"in.txt"});
    }
}

// Compared as text, C:/.../TMP and C:\...\TMP differ; "TMP" would be emptied while channel 1
// reads it, and the delete would then remove the only copy of the text.
TEST(FilesThroughBinary, TmpNamedByAnotherSpellingIsRefusedUntouched) {
    ScratchFolder folder;
    const std::string text = "the only copy\r\n";
    folder.put("TMP", text);
    fs::create_symlink(folder.path() / "TMP", folder.path() / "alias");
    for (const std::string& name : {(folder.path() / "tmp").string(), (folder.path() / "TMP").string(),
                                    std::string("alias"), std::string("tmp.")}) {
        SCOPED_TRACE(name);
        const Outcome outcome = run_korvelin(folder.path(), {name});
        EXPECT_EQ(outcome.exit_status, 1);
        EXPECT_EQ(folder.bytes_of("TMP"), text);
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"TMP", "alias"}));
    }
}

}  // namespace
}  // namespace korvelin::testing
