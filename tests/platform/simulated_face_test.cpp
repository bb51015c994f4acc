// The face that the conformance suite uses: the stored names and a fresh scratch directory.
#include <gtest/gtest.h>

#include "platform/simulated_face.h"

namespace korvelin::testing {
namespace {

// Checks where a new SimulatedFace starts, how stored_path shortens host names, and that a file
// put there by its host name is found by Dos calls under its stored one.
TEST(SimulatedFace, StartsInAnEmptyScratchDirectory) {
    SimulatedFace face;
    EXPECT_EQ(face.current_dos_directory(), "C:\\SCRATCH");
    // Drives count from 0 here, so 2 is C; in current_directory 0 means the current drive, and the
    // answer has neither drive letter nor leading backslash.
    EXPECT_EQ(face.dos().current_drive(), 2);
    EXPECT_EQ(face.dos().current_directory(0), "SCRATCH");
    EXPECT_TRUE(face.simulation().list("C:\\SCRATCH").empty());
}

TEST(SimulatedFace, KeepsNamesAsTheHostMatchesThem) {
    // The last row shows a directory shortened as well, with the count starting afresh for x.txt.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"notes.txt", "NOTES.TXT"},
        {"longfile.text", "LONGFILE.TEX"},
        {"longfilename", "LONGFILE.NAM"},
        {"sub/x.txt", "SUB\\X.TXT"},
        {"Documents/x.txt", "DOCUMENT.S\\X.TXT"},
    };
    for (const auto& [relative, stored] : cases) {
        EXPECT_EQ(SimulatedFace::stored_path(relative), stored) << relative;
    }
}

TEST(SimulatedFace, PutFileIsSeenThroughThePlatform) {
    SimulatedFace face;
    face.make_directory("sub");
    face.put_file("sub/longfile.text", "abc", Mode::read_only);
    ASSERT_TRUE(face.exists("sub/longfile.text"));
    EXPECT_EQ(face.file_bytes("sub/longfile.text"), "abc");
    // Opening by the shortened name shows how the file was stored, and the refusal shows that
    // read_only reached it.
    EXPECT_EQ(face.dos().open("SUB\\LONGFILE.TEX", platform::access::write).error(), platform::DosError::access_denied);
    const auto handle = face.dos().open("C:\\SCRATCH\\SUB\\LONGFILE.TEX", platform::access::read);
    ASSERT_TRUE(handle.has_value());
    EXPECT_TRUE(face.dos().close(*handle).has_value());
    EXPECT_FALSE(face.exists("missing.txt"));
    EXPECT_EQ(face.file_bytes("missing.txt"), std::nullopt);
}

}  // namespace
}  // namespace korvelin::testing
