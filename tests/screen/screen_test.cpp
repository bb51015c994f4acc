// The screen service on the simulated display, cell by cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/messages.h"
#include "screen/screen_fixture.h"

namespace korvelin::testing {
namespace {

using platform::Adapter;
using platform::Cell;
using platform::DosCall;
using namespace korvelin::screen;

// Drives the screen service through its public calls and checks the simulated display cell by
// cell, along with the DOS calls logged on the way. A test starts by setting the geometry and
// running the start-of-run set-up, prints, then reads back through row, cell and cursor, which
// count from 1. The display's own put and set_cursor_position count from 0, so index 24 there is
// row 25 here. Where a check is about calls, the log is emptied first so that it holds only the
// operation under test. This constant is the blank that clearing leaves: a space in light grey on
// black.
constexpr Cell grey_blank{' ', 0x07};

TEST_F(ScreenTest, ClearingAScreenFoundWhiteOnBlueBlanksEveryCellTheBottomRowIncluded) {
    // The display is dirtied before the set-up runs, so the blanks found later can only come from
    // the clear, and the cursor has to travel back from a place other than the top left.
    dos.display().fill(Cell{'x', 0x1F});
    dos.display().set_cursor_position(10, 33);
    start(80, 25);
    clear_screen();
    for (int r = 1; r <= 25; ++r) {
        // ASSERT rather than EXPECT stops at the first wrong cell instead of reporting up to 2000
        // of them.
        for (int c = 1; c <= 80; ++c) ASSERT_EQ(cell(r, c), grey_blank) << r << "," << c;
    }
    EXPECT_EQ(cursor(), std::pair(1, 1));
    EXPECT_EQ(dos.display().state().cursor_shape, platform::video::hidden_cursor);
}

TEST_F(ScreenTest, ALineEndOnTheLastTextRowScrollsItWithTheCurrentColoursAndKeepsTheBottomRow) {
    start(40, 25);
    clear_screen();
    dos.display().put(24, 0, Cell{'#', 0x4E});  // the reserved row, which nothing may move
    for (int i = 1; i <= 24; ++i) print_line("line " + std::to_string(i));
    EXPECT_EQ(row(1), "line 2");
    EXPECT_EQ(row(23), "line 24");
    EXPECT_EQ(cursor(), std::pair(24, 1));
    // Yellow on blue gives 1 * 16 + 14 = 0x1E, which differs from the grey blank, so the row
    // opened by the next scroll reveals which attribute it was filled with.
    set_colours(14, 1);
    print_line("");
    EXPECT_EQ(row(1), "line 3");
    EXPECT_EQ(row(22), "line 24");
    for (int c = 1; c <= 40; ++c) EXPECT_EQ(cell(24, c), (Cell{' ', 0x1E})) << "the new row takes the current colours";
    // Both the marked cell and its untouched neighbour are checked: two scrolls, the second in new
    // colours, must neither move nor repaint the reserved row.
    EXPECT_EQ(cell(25, 1), (Cell{'#', 0x4E}));
    EXPECT_EQ(cell(25, 2), grey_blank);
    EXPECT_EQ(cursor(), std::pair(24, 1));
}

TEST_F(ScreenTest, AStringOfExactlyTheWidthFillsTheRowAndItsLineEndLeavesNoEmptyRow) {
    for (const int width : {40, 80}) {
        SCOPED_TRACE(width);
        start(static_cast<std::uint8_t>(width), 25);
        clear_screen();
        const std::string full(width, 'w');
        print_without_line_end(full);
        EXPECT_EQ(cursor(), std::pair(1, width)) << "the pending wrap shows at the last column";
        // The line end uses up the pending wrap instead of adding to it: the cursor goes from the
        // full row 1 to row 2, not row 3, and that is where "next" must appear.
        print_line("");
        print_line("next");
        EXPECT_EQ(row(1), full);
        EXPECT_EQ(row(2), "next");
        EXPECT_EQ(cursor(), std::pair(3, 1));
    }
}

TEST_F(ScreenTest, ALongStringWrapsAtTheWidthAndAStringThatDoesNotFitStartsOnAFreshRow) {
    start(40, 25);
    clear_screen();
    // At column 1 there is no fresher row to move to, so the string starts in place and wraps: 40
    // on row 1, 5 on row 2.
    print_without_line_end(std::string(45, 'a'));
    EXPECT_EQ(row(1), std::string(40, 'a'));
    EXPECT_EQ(row(2), std::string(5, 'a'));
    print_without_line_end(std::string(35, 'b'));  // exactly the rest of the row: it is not moved
    EXPECT_EQ(row(2), std::string(5, 'a') + std::string(35, 'b'));
    // Row 2 is now full with 5 + 35 = 40 characters and its wrap is pending, so a single character
    // is enough to open row 3.
    print_without_line_end("c");
    EXPECT_EQ(row(3), "c");
    print_without_line_end(std::string(40, 'd'));  // does not fit after the c
    EXPECT_EQ(row(3), "c");
    EXPECT_EQ(row(4), std::string(40, 'd'));
}

// Longer than any row: after the x it starts on a fresh row, and wraps on from there.
TEST_F(ScreenTest, AStringLongerThanTheRowStartsOnAFreshRowAndWrapsOverTheRowsBelow) {
    start(80, 25);
    clear_screen();
    print_without_line_end("x");
    // The 256 characters start on row 2 and fill three rows of 80, rows 2 to 4, which leaves 256 -
    // 240 = 16 for row 5.
    print_without_line_end(std::string(256, 'y'));
    EXPECT_EQ(row(1), "x");
    EXPECT_EQ(row(2), std::string(80, 'y'));
    EXPECT_EQ(row(5), std::string(16, 'y'));
}

// Every message of a run on 40 and 80 columns: on 40 the rests longer than 39 bytes leave their
// first letter alone on its row.
TEST_F(ScreenTest, EveryMessageFollowsTheFitRuleAt40And80Columns) {
    using namespace converter;
    for (const int width : {40, 80}) {
        for (const auto& items : {successful_run(), failing_run()}) {
            SCOPED_TRACE(width);
            start(static_cast<std::uint8_t>(width), 25);
            clear_screen();
            // The same items go through the service here and through the model below; the two must
            // agree on every cell and on the cursor, for both runs at both widths.
            for (const Item& item : items) show_message(item);
            expect_model(model_screen(width, 25, items));
        }
    }
    start(40, 25);
    clear_screen();
    // On 40 columns this rest does not fit beside its letter, so it starts on row 2 and wraps onto
    // row 3, which puts the progress message on row 4. row() strips trailing blanks, so these
    // comparisons need both pieces of the rest to end in something other than a space.
    show_message(banner_3);
    show_message(progress);
    EXPECT_EQ(row(1), "T");
    EXPECT_EQ(cell(1, 1), (Cell{'T', 0x0F}));
    EXPECT_EQ(row(2), std::string(banner_3.rest.substr(0, 40)));
    EXPECT_EQ(row(3), std::string(banner_3.rest.substr(40)));
    EXPECT_EQ(cell(2, 1).attribute, 0x07);
    EXPECT_EQ(row(4), "P" + std::string(progress.rest)) << "a 33-byte rest stays beside its letter";
}

TEST_F(ScreenTest, AnEmptyLineOnlyMovesToTheStartOfTheNextRow) {
    start(80, 25);
    clear_screen();
    print_without_line_end("abc");
    dos.clear_log();
    print_line("");
    EXPECT_EQ(row(1), "abc");
    EXPECT_EQ(cursor(), std::pair(2, 1));
    // On the console an empty line is cursor movement alone; a write call here would mean the line
    // end had gone to standard output as bytes.
    EXPECT_TRUE(dos.calls(DosCall::write).empty());
}

TEST_F(ScreenTest, SetColoursKeepsWhatIsMissingAndRefusesValuesOutOfRange) {
    start(80, 25);
    clear_screen();
    set_colours(14, 1);
    set_colours(7);
    print_without_line_end("a");
    EXPECT_EQ(cell(1, 1), (Cell{'a', 0x17})) << "the foreground alone keeps the background";
    // Both values are the highest accepted. Foreground 31 is 15 plus blink, 0x8F, and background
    // 15 keeps its low three bits, 0x70, which together make 0xFF.
    set_colours(31, 15);
    print_without_line_end("b");
    EXPECT_EQ(cell(1, 2), (Cell{'b', 0xFF})) << "16 to 31 blink; the background's high bit is dropped";
    struct Bad {
        std::optional<std::int16_t> foreground, background, border;
    };
    // 32 and 16 are the first values past each upper limit. 256 would become a valid 0 if it were
    // cut to a byte before the range check, and it comes with two valid values so that a partly
    // applied call would change the colour of the "c" below.
    for (const Bad& bad : {Bad{32, {}, {}}, Bad{{}, 16, {}}, Bad{{}, {}, 16}, Bad{-1, {}, {}}, Bad{256, 0, 0}}) {
        EXPECT_EQ(failure_of([&] { set_colours(bad.foreground, bad.background, bad.border); }),
                  frame::Failure::illegal_function_call);
    }
    print_without_line_end("c");
    EXPECT_EQ(cell(1, 3), (Cell{'c', 0xFF})) << "a refused call changes nothing";
}

// The attribute byte has three bits of background: one of 8 to 15 shows as its dark half, and
// the top bit blinks only for a foreground of 16 to 31.
TEST_F(ScreenTest, ABackgroundOf8To15ShowsItsDarkHalfAndNeverMakesTheTextBlink) {
    struct Case {
        std::int16_t foreground;
        std::int16_t background;
        std::uint8_t attribute;
    };
    // For 20 on 9, the foreground is 16 + 4, giving blink 0x80 and red 4, and 9 & 7 = 1 gives
    // 0x10: 0x94 in all. For 7 on 8 the background becomes 0, so the result is plain 0x07.
    const Case cases[] = {
        {14, 9, 0x1E},
        {7, 8, 0x07},
        {0, 15, 0x70},
        {15, 12, 0x4F},
        {1, 1, 0x11},
        {20, 9, 0x94},
        {16, 8, 0x80},
        {31, 0, 0x8F},
    };
    start(80, 25);
    clear_screen();
    // The eight characters land side by side on row 1, so case i is read back from column i + 1,
    // and a later colour change must leave the earlier cells as they were.
    for (const Case& c : cases) {
        set_colours(c.foreground, c.background);
        print_without_line_end("#");
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << cases[i].foreground << " on " << cases[i].background);
        EXPECT_EQ(cell(1, static_cast<int>(i) + 1), (Cell{'#', cases[i].attribute}));
    }
}

TEST_F(ScreenTest, TheBorderIsSetOnCgaAndMonochromeOnlyAndThePaletteLoadedOnEgaAndVga) {
    struct Case {
        Adapter adapter;
        bool border;
        bool palette;
    };
    for (const Case& c : {Case{Adapter::cga, true, false}, Case{Adapter::monochrome, true, false},
                          Case{Adapter::ega, false, true}, Case{Adapter::vga, false, true}}) {
        start(80, 25, c.adapter);
        // Drops the calls made during the set-up, so the border and palette counts below belong to
        // the one set_colours call.
        dos.clear_log();
        // Background 9 is in the bright range, so the border value expected for colour 3 is 3 + 16
        // = 19.
        set_colours(7, 9, 3);
        const auto borders = dos.asked(DosCall::set_border);
        if (c.border) {
            EXPECT_EQ(borders, std::vector<std::uint32_t>{3 + 16}) << "a bright background adds 16";
        } else {
            EXPECT_TRUE(borders.empty());
        }
        EXPECT_EQ(dos.calls(DosCall::load_text_palette).size(), c.palette ? 1u : 0u);
    }
}

TEST_F(ScreenTest, ACursorFoundOnTheBottomRowMakesRoomAtTheFirstOperation) {
    start(80, 25);
    dos.display().put(0, 0, Cell{'1', 0x07});
    dos.display().put(23, 0, Cell{'a', 0x07});
    dos.display().put(24, 0, Cell{'b', 0x07});
    dos.display().set_cursor_position(24, 5);
    // The set-up runs a second time without touching the geometry, so that it meets the contents
    // and the cursor placed above, as a run started on a full screen would.
    begin();
    EXPECT_TRUE(dos.calls(DosCall::scroll_up).empty()) << "nothing changes before the first operation";
    print_without_line_end("c");
    EXPECT_EQ(row(23), "a") << "the viewport moved up by one row";
    EXPECT_EQ(row(24), "     c") << "the cursor is on row N-1, in the column where it was found";
    EXPECT_EQ(row(25), "b");
}

TEST_F(ScreenTest, ADisplayOutsideTheSupportedLayoutsIsSetToTheTextMode) {
    struct Case {
        std::uint8_t columns, rows;
        Adapter adapter;
        bool supported;
    };
    // Support depends on the adapter as well as the size: 80 x 50 is accepted on VGA but not on
    // EGA, and 40 x 25, fine elsewhere in these tests, is refused on monochrome.
    for (const Case& c : {Case{80, 43, Adapter::vga, true}, Case{80, 50, Adapter::vga, true},
                          Case{40, 43, Adapter::ega, true}, Case{80, 50, Adapter::ega, false},
                          Case{80, 43, Adapter::cga, false}, Case{132, 25, Adapter::vga, false},
                          Case{40, 25, Adapter::monochrome, false}, Case{80, 30, Adapter::vga, false}}) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        start(c.columns, c.rows, c.adapter);
        dos.clear_log();
        clear_screen();
        const auto modes = dos.asked(DosCall::set_display_mode);
        EXPECT_EQ(modes.empty(), c.supported);
        if (!c.supported) {
            // Modes 7 and 3 are the 80-column text modes of the monochrome and colour adapters.
            EXPECT_EQ(modes, std::vector<std::uint32_t>{c.adapter == Adapter::monochrome ? 7u : 3u});
            EXPECT_EQ(dos.display().rows(), 25);
        }
        // 60 lines are more than the tallest layout, 50 rows, can hold, so every case ends up
        // scrolling. The last line end leaves the cursor on an empty row N-1, with the last "x"
        // just above it on row N-2.
        for (int i = 0; i < 60; ++i) print_line("x");
        EXPECT_EQ(row(dos.display().rows()), "") << "the bottom row is reserved in every layout";
        EXPECT_EQ(row(dos.display().rows() - 1), "");
        EXPECT_EQ(row(dos.display().rows() - 2), "x");
    }
}

TEST_F(ScreenTest, TheEndOfTheRunShowsTheCursorWhereTheOutputEnded) {
    start(80, 25);
    dos.display().set_cursor_shape(0x0D0E);
    dos.display().select_page(0);
    // Repeats the set-up after the cursor shape is changed, so that 0x0D0E is the shape the run
    // finds and must give back at its end.
    begin();
    clear_screen();
    show_message(converter::banner_1);
    print_without_line_end("ab");
    EXPECT_EQ(dos.display().state().cursor_shape, platform::video::hidden_cursor);
    restore_display();
    EXPECT_EQ(dos.display().state().cursor_shape, 0x0D0E);
    // The banner takes row 1 and "ab" the first two columns of row 2, so the restored cursor
    // stands at column 3.
    EXPECT_EQ(cursor(), std::pair(2, 3));
    print_without_line_end("c");
    EXPECT_EQ(cell(2, 3), (Cell{'c', 0x07})) << "the colours are back to their start values";
}

// Function 06h writes at the display's cursor, which the service leaves at its own after every
// operation: a "*Break*" comes right behind the text printed.
TEST_F(ScreenTest, ConsoleOutputLandsAtTheServicesCursor) {
    start(80, 25);
    clear_screen();
    show_message(converter::progress);
    print_without_line_end("abc");
    // These bytes bypass the service and go one at a time to the DOS call, which advances the
    // display's cursor itself.
    for (const char c : std::string_view("*Break*")) dos.console_output(static_cast<std::uint8_t>(c));
    EXPECT_EQ(row(2), "abc*Break*");
    EXPECT_EQ(cell(2, 4), (Cell{'*', 0x07})) << "in the cell's own attribute";
}

// Standard output that is not the console: plain bytes with CR LF, the fit rule with the
// display's width, and the display cleared all the same.
TEST_F(ScreenTest, RedirectedOutputGetsThePlainTextsWithTheFitRuleOfTheDisplaysWidth) {
    using namespace converter;
    for (const int width : {40, 80}) {
        SCOPED_TRACE(width);
        dos.display().fill(Cell{'x', 0x1F});
        start(static_cast<std::uint8_t>(width), 25, Adapter::vga, Output::redirected);
        // Two separate things make up the redirection: the flag passed to start tells the service
        // that its output is not the console, and this call sends the simulated DOS's standard
        // output to a file that can be read back.
        dos.redirect(platform::standard_output, "C:\\OUT.TXT");
        clear_screen();
        for (const Item& item : successful_run()) show_message(item);
        std::string expected;
        for (const Item& item : successful_run()) {
            // The first letter takes one column, so a rest of up to 39 bytes fits at width 40 and
            // up to 79 at width 80. A longer one gets a CR LF in front but none inside, since
            // wrapping adds no bytes to the file. An item without a first letter is a bare CR LF.
            const bool fits = item.rest.size() <= static_cast<std::size_t>(width - 1);
            expected += std::string(item.first_letter) + (fits || item.first_letter.empty() ? "" : "\r\n") +
                        std::string(item.rest) + "\r\n";
        }
        EXPECT_EQ(dos.file_bytes("C:\\OUT.TXT"), expected);
        for (const auto& write : dos.calls(DosCall::write)) EXPECT_EQ(write.asked, 1u) << "each byte by itself";
        for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(r), "") << "the display was cleared and shows nothing else";
        EXPECT_EQ(cell(25, 1), grey_blank);
    }
}

TEST_F(ScreenTest, TheStandardOutputColumnIsOneByteWide) {
    start(80, 25, Adapter::vga, Output::redirected);
    dos.redirect(platform::standard_output, "C:\\OUT.TXT");
    // After 200 bytes a string no longer fits; after 255 the counter has wrapped and it does.
    print_without_line_end(std::string(200, 'a'));
    // The counter stands far past the 80 columns, so even one byte does not fit and a CR LF comes
    // before it.
    print_without_line_end("b");
    print_line("");
    // The line end has put the counter back at its start, so no extra CR LF precedes this string.
    // Its 255 bytes take a counter that starts at 1 to 256, which one byte holds as 0, and the "c"
    // follows directly.
    print_without_line_end(std::string(255, 'a'));
    print_without_line_end("c");
    EXPECT_EQ(dos.file_bytes("C:\\OUT.TXT"), std::string(200, 'a') + "\r\nb\r\n" + std::string(255, 'a') + "c");
}

}  // namespace
}  // namespace korvelin::testing
