// The name forms that both faces share: padded fields, 8.3 forms of host names, matching, devices, wildcards.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_names.h"

namespace korvelin::platform::names {
namespace {

TEST(ShortForm, ShortensAsTheNameRulesShortenATypedName) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"notes.txt", "NOTES.TXT"},
        {"longfile.text", "LONGFILE.TEX"},
        {"longfilename", "LONGFILE.NAM"},
        {"Documents", "DOCUMENT.S"},
        {"README", "README"},
        {"notes.", "NOTES"},
        {"a.b", "A.B"},
        {"ab.c d", "AB.C D"},
        {"x\x84y.txt", "X\x84Y.TXT"},
        {"projects-2024", "PROJECTS.-20"},
        // Names the rules refuse have no 8.3 form.
        {"longfilename.txt", std::nullopt},
        {".profile", std::nullopt},
        {"a.b.c", std::nullopt},
        {"..x", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
    };
    for (const auto& [host_name, form] : cases) {
        const auto found = short_form(host_name);
        EXPECT_EQ(found ? std::optional(text_of(*found)) : std::nullopt, form) << host_name;
    }
}

// The comparisons that stop early must agree with making the form and comparing it, for every
// name and form or pattern: names built from the bytes that the rules treat apart (dots, blanks, letters of
// both cases, a byte above 7Fh), at every length around the field widths.
TEST(ShortForm, ComparedInPlaceAgreesWithTheFormMade) {
    const std::string bytes =
        "aA.b \x84"
        "Bz.";
    std::uint32_t state = 12345;
    const auto next = [&state] { return state = state * 1103515245u + 12345u; };
    std::vector<PaddedName> forms;
    std::vector<std::string> host_names;
    for (int i = 0; i < 4000; ++i) {
        std::string name;
        const std::size_t size = next() % 15;
        for (std::size_t at = 0; at < size; ++at) name += bytes[(next() >> 8) % bytes.size()];
        host_names.push_back(name);
        if (const auto form = short_form(name)) forms.push_back(*form);
    }
    for (const char* typed : {"A", "AB.B", "A .B", "AAAAAAAA.AAA", "A.", " A"}) {
        if (const auto form = padded_name(typed)) forms.push_back(*form);
    }
    PaddedName blank;
    blank.fill(' ');
    forms.push_back(blank);
    // Search patterns: typed ones, and forms with some of their bytes turned into "?".
    std::vector<PaddedName> patterns;
    for (const char* typed : {"*.*", "*", "A?.*", "?.B", "*.?", "A*.B", "????????.???"}) patterns.push_back(padded_pattern(typed));
    for (std::size_t f = 0; f < forms.size(); f += 11) {
        PaddedName pattern = forms[f];
        for (char& c : pattern) {
            if (next() % 3 == 0) c = '?';
        }
        patterns.push_back(pattern);
    }
    for (const std::string& host_name : host_names) {
        const auto made = short_form(host_name);
        for (std::size_t f = 0; f < forms.size(); f += 7) {
            ASSERT_EQ(short_form_is(host_name, forms[f]), made && *made == forms[f]) << '"' << host_name << "\" / " << text_of(forms[f]);
        }
        for (const PaddedName& pattern : patterns) {
            ASSERT_EQ(short_form_fits(host_name, pattern), made && wildcard_match(pattern, *made))
                << '"' << host_name << "\" / " << std::string(pattern.begin(), pattern.end());
        }
    }
}

TEST(NamesMatch, SameBytesSameLettersOrTheShortForm) {
    struct Case {
        const char* component;
        const char* host_name;
        bool matches;
    };
    const Case cases[] = {
        {"NOTES.TXT", "NOTES.TXT", true},
        {"NOTES.TXT", "notes.txt", true},
        {"notes.txt", "Notes.Txt", true},
        {"LONGFILE.TEX", "longfile.text", true},
        {"LONGFILE.TEXT", "longfile.text", true},
        {"LONGFILE.TEX", "longfile.texas", true},
        {"LONGFILE.TEXT", "longfile.texas", false},
        {"DOCUMENT.S", "Documents", true},
        {"NOTES.", "notes", true},
        {"NOTES", "notes.", true},
        {"NOTES", "notes.txt", false},
        {"A.B.C", "a.b.c", true},
        // Only a-z fold: 84h and 8Eh are different letters.
        {"\x8E.TXT", "\x84.txt", false},
        {"X.TXT", "x.txt2", true},  // the extension is cut to three
        // Blanks at the end of the base or of the extension are padding.
        {"X.TXT", "x .txt", true},
        {"X .TXT", "x.txt", true},
        {"X.TXT", "x.txt ", true},
        {"TMP", "tmp ", true},
        {"TMP ", "TMP", true},
        {"TMP.", "tmp .", true},
        {"X.TXT", " x.txt", false},
        {"X.T T", "x.t t", true},
        {"X.TT", "x.t t", false},
    };
    for (const Case& c : cases) EXPECT_EQ(names_match(c.component, c.host_name), c.matches) << c.component << " / " << c.host_name;
}

TEST(NameToCreate, UpperCaseWithoutATrailingDotOrPadding) {
    EXPECT_EQ(name_to_create("notes.txt"), "NOTES.TXT");
    EXPECT_EQ(name_to_create("TMP"), "TMP");
    EXPECT_EQ(name_to_create("TMP "), "TMP");
    EXPECT_EQ(name_to_create("x .txt "), "X.TXT");
    EXPECT_EQ(name_to_create("NOTES."), "NOTES");
    EXPECT_EQ(name_to_create("\x84.txt"), "\x84.TXT");
}

TEST(DeviceNamed, EveryDeviceWithOrWithoutExtensionInAnyCase) {
    const std::pair<const char*, DeviceKind> cases[] = {
        {"NUL", DeviceKind::nul},
        {"nul", DeviceKind::nul},
        {"Nul.Txt", DeviceKind::nul},
        {"NUL.", DeviceKind::nul},
        {"CON", DeviceKind::con},
        {"con.dat", DeviceKind::con},
        {"AUX", DeviceKind::aux},
        {"PRN", DeviceKind::prn},
        {"COM1", DeviceKind::com},
        {"com4.x", DeviceKind::com},
        {"LPT1", DeviceKind::lpt},
        {"LPT3", DeviceKind::lpt},
        {"CLOCK$", DeviceKind::clock},
        {"clock$.bin", DeviceKind::clock},
        {"COM5", DeviceKind::none},
        {"LPT4", DeviceKind::none},
        {"NULL", DeviceKind::none},
        {"CONSOLE", DeviceKind::none},
        {"XNUL", DeviceKind::none},
        {"CLOCK", DeviceKind::none},
        {"NUL ", DeviceKind::nul},
        {"NUL .TXT", DeviceKind::nul},
        {"con  .x", DeviceKind::con},
        {" NUL", DeviceKind::none},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(device_named(name).kind, kind) << name;
    const auto clock = device_named("clock$.x").name;
    EXPECT_EQ(std::string(clock.begin(), clock.end()), "CLOCK$  ");
}

TEST(WildcardMatch, QuestionMarksAndStarsFillTheFieldsOfTheEntry) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.*", "README", true},
        {"*.*", "A.TXT", true},
        {"*", "README", true},
        {"*", "A.TXT", false},
        {"*.", "README", true},
        {"?.TXT", "A.TXT", true},
        {"?.TXT", "AB.TXT", false},
        {"A?.TXT", "A.TXT", true},   // "?" matches nothing at the end of the base
        {"?A.TXT", "A.TXT", false},  // but not in the middle
        {"A*.T*", "ALPHA.TEX", true},
        {"A*B.TXT", "AXYZ.TXT", true},  // what follows "*" in a field does not count
        {"*.T?", "X.T", true},
        {"*.T?", "X.TXT", false},
        {"notes.txt", "NOTES.TXT", true},
        {"LONGFILENAME.TXT", "LONGFILE.TXT", true},  // a long base is cut to eight
        {"TMP ", "TMP", true},
        {"X .T*", "X.TXT", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcard_match(padded_pattern(c.pattern), *padded_name(c.name)), c.matches) << c.pattern << " / " << c.name;
    }
}

}  // namespace
}  // namespace korvelin::platform::names
