// The code page 437 glyph table of the host display: every byte 00h to FFh.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

#include "platform/host/terminal/cp437_glyphs.h"

namespace korvelin::platform::host {
namespace {

std::uint32_t code_point(std::string_view utf8) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(utf8[i])); };
    switch (utf8.size()) {
        case 1: return b(0);
        case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
        case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
        default: return 0xFFFFFFFF;
    }
}

// The PC's glyphs for the control codes and for 7Fh, which a character set conversion maps to
// control characters: the smileys, card suits, notes, arrows and the house. 00h is blank.
constexpr std::uint32_t control_glyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// A few of the upper half by hand, so that the table is checked where iconv is missing too.
struct Known {
    std::uint8_t code;
    std::uint32_t glyph;
};
constexpr Known upper[] = {{0x80, 0x00C7}, {0x9B, 0x00A2}, {0x9E, 0x20A7}, {0xB0, 0x2591}, {0xC4, 0x2500}, {0xCD, 0x2550}, {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xE4, 0x03A3}, {0xEE, 0x03B5}, {0xF9, 0x2219}, {0xFA, 0x00B7}, {0xFE, 0x25A0}, {0xFF, 0x00A0}};

TEST(GlyphTable, ControlCodesShowThePcGlyphsAndAsciiShowsItself) {
    for (int code = 0; code < 0x20; ++code) {
        EXPECT_EQ(code_point(glyph_utf8(static_cast<std::uint8_t>(code))), control_glyphs[code]) << code;
    }
    for (int code = 0x20; code < 0x7F; ++code) {
        EXPECT_EQ(glyph_utf8(static_cast<std::uint8_t>(code)), std::string(1, static_cast<char>(code))) << code;
    }
    EXPECT_EQ(code_point(glyph_utf8(0x7F)), 0x2302u);
    for (const Known& k : upper) EXPECT_EQ(code_point(glyph_utf8(k.code)), k.glyph) << int{k.code};
}

TEST(GlyphTable, TheUpperHalfIsWhatIconvMakesOfCodePage437) {
    iconv_t convert = iconv_open("UTF-8", "CP437");
    // iconv_open answers (iconv_t) -1 when it has no such conversion.
    if (reinterpret_cast<std::intptr_t>(convert) == -1) GTEST_SKIP() << "iconv has no CP437 here";
    for (int code = 0x80; code <= 0xFF; ++code) {
        char in = static_cast<char>(code);
        char out[8]{};
        char* in_at = &in;
        char* out_at = out;
        std::size_t in_left = 1;
        std::size_t out_left = sizeof out;
        ASSERT_NE(iconv(convert, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1)) << code;
        EXPECT_EQ(glyph_utf8(static_cast<std::uint8_t>(code)), std::string(out, out_at)) << code;
    }
    iconv_close(convert);
}

}  // namespace
}  // namespace korvelin::platform::host
