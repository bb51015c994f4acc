// The command tail, the reserved device names and the normalisation of file names.
#include <gtest/gtest.h>

#include <string>

#include "files_fixture.h"
#include "services/files/command_tail.h"
#include "services/files/device_names.h"
#include "services/files/file_names.h"

namespace korvelin::files {
namespace {

using frame::Failure;
using testing::FilesTest;

// A name as typed, and the path it gives (with its wild flag and last part), or the run error.
struct NameCase {
    // Handed to the normaliser exactly as typed; the row with a zero byte in the middle builds its
    // string with an explicit length, because a plain literal would end at that byte.
    std::string name;
    std::string path;  // empty when the name is refused
    // A row that leaves this out expects the name to be accepted; any other value must be the very
    // failure raised, and the fields below are then not looked at.
    Failure refused = Failure::none;
    // Compared for every accepted name, so a row that leaves it out still asserts that the path is
    // not wild.
    bool wild = false;
    // Left empty it usually means "not compared". When the path ends in a backslash, empty is a
    // real expectation: no part follows the last separator.
    std::string last_part{};
};

// Has a suite name of its own on the shared fixture. GoogleTest builds a new fixture object for
// each test, so a directory or an error set in one test does not reach the next.
class NormaliseFileName : public FilesTest {};

// All rows share one machine without a reset between them, so a row must not depend on, or change,
// the current directory of a drive.
TEST_F(NormaliseFileName, FollowsEveryRuleInOrder) {
    // C:\WORK\SUB is the current directory of C:, the root that of A:.
    const std::string long_part(8, 'P');
    // Thirteen parts of nine bytes, a backslash and eight letters, make 117 bytes; the drive is
    // not part of this string, so expected paths put "C:" in front.
    const std::string deep = [&] {
        std::string s;
        for (int i = 0; i < 13; ++i) s += "\\" + long_part;  // with "C:", 119 bytes
        return s;
    }();
    // For the rows built on deep, count from 119: \ABCDE.TXT adds 10 and just reaches 129, while
    // \ABCDEF.TXT adds 11 and is refused. \ABCDEFGHI also adds only 10 as typed, but a ninth
    // letter moves into the extension behind an inserted dot, which makes 130. The row that climbs
    // out of deep cuts 9 bytes from it, one whole part with its backslash.
    const NameCase cases[] = {
        // Names from the current directory, upper-cased, in 8.3 form.
        {"file.txt", R"(C:\WORK\SUB\FILE.TXT)", Failure::none, false, "FILE.TXT"},
        {"longfile.text", R"(C:\WORK\SUB\LONGFILE.TEX)"},
        {"longfilename", R"(C:\WORK\SUB\LONGFILE.NAM)"},
        {"longfilename.txt", "", Failure::bad_file_name},
        {".profile", "", Failure::bad_file_name},
        {"a.b.c", "", Failure::bad_file_name},
        {"file.", R"(C:\WORK\SUB\FILE.)"},
        {"file.txt  ", R"(C:\WORK\SUB\FILE.TXT)"},
        {"name.ext more", R"(C:\WORK\SUB\NAME.EXT)"},
        {"one two", R"(C:\WORK\SUB\ONE TWO)"},
        {"\x84"
         "b",
         "C:\\WORK\\SUB\\\x84"
         "B"},
        {"abc\x7F", "C:\\WORK\\SUB\\ABC\x7F"},
        // Dots and separators.
        {R"(sub\..\x.txt)", R"(C:\WORK\SUB\X.TXT)", Failure::none, false, "X.TXT"},
        {R"(.\x)", R"(C:\WORK\SUB\X)"},
        {R"(a/b\c)", R"(C:\WORK\SUB\A/B\C)", Failure::none, false, "C"},
        {".", R"(C:\WORK\SUB\)", Failure::none, false, ""},
        {"..", R"(C:\WORK\)", Failure::none, false, ""},
        {R"(..\..)", R"(C:\)", Failure::none, false, ""},
        {R"(..\..\..)", "", Failure::bad_file_name},
        {R"(\..)", "", Failure::bad_file_name},
        {"...", "", Failure::bad_file_name},
        {"..x", "", Failure::bad_file_name},
        {R"(x\.)", R"(C:\WORK\SUB\X\)"},
        {R"(\x.txt)", R"(C:\X.TXT)"},
        {"/x.txt", "C:/X.TXT"},
        // Drives: taken from the name, or the current one; a drive that does not exist has no directory.
        {"c:x", R"(C:\WORK\SUB\X)"},
        {"a:x", R"(A:\X)"},
        {R"(a:\x)", R"(A:\X)"},
        {"a:..", "", Failure::bad_file_name},
        {"q:file.txt", "", Failure::device_unavailable},
        {R"(q:\file.txt)", R"(Q:\FILE.TXT)"},
        // Characters that no name may hold, tested before a length rule can drop them.
        {"\tfile.txt", "", Failure::bad_file_name},
        {"a\tb", "", Failure::bad_file_name},
        {"abc.txt<", "", Failure::bad_file_name},
        {"abcdefghijkl|", "", Failure::bad_file_name},
        {"con:", "", Failure::bad_file_name},
        {"KYBD:", "", Failure::bad_file_name},
        {"a:b:c", "", Failure::bad_file_name},
        {"CON", R"(C:\WORK\SUB\CON)"},
        {"nul.txt", R"(C:\WORK\SUB\NUL.TXT)"},
        // Wildcards count in the last part only, even where the extension rule removes them.
        {"*.txt", R"(C:\WORK\SUB\*.TXT)", Failure::none, true, "*.TXT"},
        {"file?.txt", R"(C:\WORK\SUB\FILE?.TXT)", Failure::none, true},
        {"abc.txt*", R"(C:\WORK\SUB\ABC.TXT)", Failure::none, true},
        {R"(d?\x.txt)", R"(C:\WORK\SUB\D?\X.TXT)", Failure::none, false},
        {R"(*\x)", R"(C:\WORK\SUB\*\X)", Failure::none, false},
        {"abcdefgh*", R"(C:\WORK\SUB\ABCDEFGH.*)", Failure::none, true},
        // The 129-byte limit, counting characters that the extension rule removes again.
        {deep + R"(\ABCDE.TXT)", "C:" + deep + R"(\ABCDE.TXT)"},
        {deep + R"(\ABCDEF.TXT)", "", Failure::bad_file_name},
        {deep + R"(\ABCDE.TXTX)", "", Failure::bad_file_name},
        {deep + R"(\ABCD.TX  )", "C:" + deep + R"(\ABCD.TX )"},
        {deep + R"(\ABCDEFGHI)", "", Failure::bad_file_name},
        {deep + R"(\ABCDE\..\X)", "C:" + deep + R"(\X)"},
        {deep + R"(\ABCDEF\..\X)", "", Failure::bad_file_name},
        {deep + R"(\..\ABCDE)", "C:" + deep.substr(0, deep.size() - 9) + R"(\ABCDE)"},
        // A zero byte ends the name.
        {std::string("abc\0def", 7), R"(C:\WORK\SUB\ABC)"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE("name: " + c.name);
        // Declared outside the lambda so that the result outlives the call that failure_of wraps.
        NormalisedPath path;
        const Failure failure = failure_of([&] { path = normalise_file_name(c.name); });
        EXPECT_EQ(failure, c.refused);
        // A refused name leaves no path to compare, and the loop goes on so that one row cannot
        // hide the others.
        if (c.refused != Failure::none) continue;
        EXPECT_EQ(path.view(), c.path);
        EXPECT_LE(path.size, longest_path);
        // The terminator has to stand right behind the counted bytes, so that the view and the C
        // string give the same name.
        EXPECT_EQ(path.c_str()[path.size], '\0');
        EXPECT_EQ(path.wild, c.wild);
        // The second condition catches rows such as x\. whose empty last part is meant; a row like
        // longfile.text, which states none, is passed over.
        if (!c.last_part.empty() || c.path.ends_with('\\')) {
            // The path holds its last part as an offset into itself, so the text is cut out from
            // there to the end.
            EXPECT_EQ(path.view().substr(path.last_part), c.last_part);
        }
    }
}

// The root already ends in a backslash, so joining a name to it must not add a second one; any
// deeper directory needs one added. From the root, ".." has nowhere to go and is refused, while
// "." gives the root itself.
TEST_F(NormaliseFileName, TheRootAsCurrentDirectoryGivesOneBackslash) {
    dos.set_current_directory(R"(C:\)");
    const NormalisedPath path = normalise_file_name("x.txt");
    EXPECT_EQ(path.view(), R"(C:\X.TXT)");
    EXPECT_EQ(failure_of([] { (void)normalise_file_name(".."); }), Failure::bad_file_name);
    EXPECT_EQ(normalise_file_name(".").view(), R"(C:\)");
}

TEST_F(NormaliseFileName, ADirectoryThatCannotBeReadIsDeviceUnavailable) {
    // The drive error from DOS has to surface as the same failure that q:file.txt gives in the
    // table above, not as a bad file name.
    dos.inject({.call = platform::DosCall::current_directory, .error = platform::DosError::invalid_drive});
    EXPECT_EQ(failure_of([] { (void)normalise_file_name("x"); }), Failure::device_unavailable);
    // A name from the root asks for no directory.
    EXPECT_EQ(normalise_file_name(R"(\x)").view(), R"(C:\X)");
}

// Letter case does not matter, and the name must stand at the very start with its colon.
TEST(ReservedDevice, NeedsFourLettersAndAColon) {
    EXPECT_EQ(reserved_device("KYBD:"), DeviceCode::keyboard);
    EXPECT_EQ(reserved_device("kybd:"), DeviceCode::keyboard);
    EXPECT_EQ(reserved_device("scrn:"), DeviceCode::screen);
    EXPECT_EQ(reserved_device("CONS:"), DeviceCode::console);
    // Text after the colon, here the line settings, does not stop the match.
    EXPECT_EQ(reserved_device("COM1:9600,N,8,1"), DeviceCode::serial_1);
    EXPECT_EQ(reserved_device("COM2:"), DeviceCode::serial_2);
    EXPECT_EQ(reserved_device("LpT1:"), DeviceCode::printer_1);
    EXPECT_EQ(reserved_device("LPT2:"), DeviceCode::printer_2);
    EXPECT_EQ(reserved_device("LPT3:x"), DeviceCode::printer_3);
    EXPECT_EQ(reserved_device("PIPE:"), DeviceCode::pipe);
    EXPECT_EQ(reserved_device("KYBD"), std::nullopt);
    // CON and NUL are devices to DOS itself, but with three letters they are not among the names
    // reserved here.
    EXPECT_EQ(reserved_device("CON:"), std::nullopt);
    EXPECT_EQ(reserved_device("NUL:"), std::nullopt);
    // The right shape is not enough: the printers end at LPT3.
    EXPECT_EQ(reserved_device("LPT4:"), std::nullopt);
    // A drive and a backslash in front make it an ordinary path, whatever the last part looks
    // like.
    EXPECT_EQ(reserved_device("C:\\KYBD:"), std::nullopt);
}

class CommandTail : public FilesTest {};

// Only spaces are stripped, and only in front: a tab ends the stripping and stays, as do trailing
// spaces. Upper-casing touches a to z alone, so bytes such as 84h pass unchanged. A zero byte ends
// the value, but 1Ah does not.
TEST_F(CommandTail, IsTheTailLessLeadingSpacesUpperCased) {
    const struct {
        std::string tail;
        std::string value;
    } cases[] = {
        {" file.txt", "FILE.TXT"},
        {"", ""},
        {"    ", ""},
        {" \tfile", "\tFILE"},
        {" file.txt  ", "FILE.TXT  "},
        {" name.ext more", "NAME.EXT MORE"},
        {" \x84\xE1z", "\x84\xE1Z"},
        {" a\x1A b", std::string("A\x1A B")},
        {std::string(" ab\0cd", 6), "AB"},
        {" " + std::string(125, 'x'), std::string(125, 'X')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("tail: " + c.tail);
        dos.set_command_tail(c.tail);
        EXPECT_EQ(command_tail().view(), c.value);
    }
}

// Covers a tail with no end mark at all, where reading on past the area would pick up foreign
// bytes.
TEST_F(CommandTail, StopsAtTheEndOfTheAreaWithoutACarriageReturn) {
    platform::StartState state;
    state.command_tail_area.fill('a');
    // Set after the fill, which would otherwise overwrite this first byte, the count. The 127
    // letters expected below are the bytes that follow it.
    state.command_tail_area[0] = 127;
    dos.set_start_state(state);
    EXPECT_EQ(command_tail().view(), std::string(127, 'A'));
}

// Each call must hand out storage of its own, since the caller may change the bytes it receives.
TEST_F(CommandTail, IsAFreshStringOnEveryCall) {
    dos.set_command_tail(" notes.txt");
    frame::Text first = command_tail();
    frame::Text second = command_tail();
    // Written only after both strings exist: shared storage would show the X in the second, and a
    // write through to the tail itself would show it in the third call.
    first.bytes()[0] = 'X';
    EXPECT_EQ(first.view(), "XOTES.TXT");
    EXPECT_EQ(second.view(), "NOTES.TXT");
    EXPECT_EQ(command_tail().view(), "NOTES.TXT");
}

}  // namespace
}  // namespace korvelin::files
