// The string space: texts and their owners, compaction, its limits and its corruption.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "services/frame/console.h"
#include "services/frame/data_area.h"
#include "services/frame/heap.h"
#include "services/frame/string_space.h"
#include "support/run_harness.h"

namespace korvelin::frame {
namespace {

using korvelin::testing::run_with_trap;
using platform::SimulatedDos;

std::string pattern(std::size_t length, char first) {
    std::string s(length, ' ');
    for (std::size_t i = 0; i < length; ++i) s[i] = static_cast<char>(first + i % 23);
    return s;
}

// The offset in the data area of a text's block: its back pointer comes first.
std::uint16_t block_of(const Text& text) {
    return static_cast<std::uint16_t>(reinterpret_cast<const std::uint8_t*>(text.view().data()) - data_at(0) - 2);
}

TEST(StringSpace, CompactionKeepsEveryOwnersText) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        // Texts of many lengths, odd and even, with every other one released to leave holes.
        std::vector<std::unique_ptr<Text>> texts;
        std::vector<std::string> expected;
        for (int i = 0; i < 80; ++i) {
            expected.push_back(pattern(37 + static_cast<std::size_t>(i) * 13, static_cast<char>('A' + i % 26)));
            texts.push_back(std::make_unique<Text>(expected.back()));
        }
        for (std::size_t i = 1; i < texts.size(); i += 2) texts[i].reset();
        const std::uint16_t top_before = string_space_top();
        // Bigger than the free middle, smaller than the middle and the holes together.
        const std::uint32_t free_middle = free_between();
        ASSERT_GT(string_space_free(), free_middle + 1000);
        const Text big(pattern(free_middle + 500, 'a'));
        EXPECT_LT(string_space_top() - big.size(), top_before) << "no compaction happened";
        for (std::size_t i = 0; i < texts.size(); i += 2) EXPECT_EQ(texts[i]->view(), expected[i]) << "text " << i;
        EXPECT_EQ(big.view(), pattern(free_middle + 500, 'a'));
    });
    EXPECT_EQ(ending.trapped, Failure::none);
    EXPECT_EQ(ending.exit_code, 0);
}

TEST(StringSpace, NoRoomEvenAfterCompactionIsOutOfStringSpace) {
    SimulatedDos dos;
    static std::uint32_t free_at_trap = 0;
    static std::uint32_t free_before = 0;
    const auto ending = run_with_trap(
        dos,
        [] {
            free_before = string_space_free();
            const Text first(pattern(30000, 'x'));
            const Text second(pattern(30000, 'y'));
            // 60,544 bytes of heap hold two texts of 30,000 bytes, not a third of 600.
            const Text third(pattern(600, 'z'));
            ADD_FAILURE() << "a third text found room";
        },
        [] { free_at_trap = string_space_free(); });
    EXPECT_EQ(ending.trapped, Failure::out_of_string_space);
    EXPECT_EQ(ending.output, "") << "a trapped failure prints nothing of its own";
    // The texts of the abandoned statement were released on the way to the trap.
    EXPECT_EQ(free_at_trap, free_before);
}

TEST(StringSpace, TheWholeHeapHoldsOneText) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        const std::uint32_t all = string_space_free();
        EXPECT_EQ(all, full_heap_bytes);
        // Two texts of the longest string fill 65,536 bytes: more than the heap. One of them and
        // a text of the rest fit exactly.
        const Text longest(pattern(longest_string, 'q'));
        const Text rest(pattern(all - (2 + longest_string) - 2, 'r'));
        EXPECT_EQ(free_between(), 0u);
        EXPECT_EQ(longest.view(), pattern(longest_string, 'q'));
    });
    EXPECT_EQ(ending.trapped, Failure::none);
}

TEST(StringSpace, LongerThanTheLongestStringIsAnIllegalFunctionCall) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        const Text longest(pattern(longest_string - 1, 'q'));
        const Text too_long = longest.joined("ab");
    });
    EXPECT_EQ(ending.trapped, Failure::illegal_function_call);
}

TEST(StringSpace, JoinedHoldsTheOldAndTheNewStringAtOnce) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        Text line(pattern(20000, 'a'));
        line = line.joined(pattern(9000, 'b'));
        EXPECT_EQ(line.size(), 29000u);
        // 32,000 bytes alone would fit in 60,544, but not beside the 29,000 of the old string.
        line = line.joined(pattern(3000, 'c'));
        ADD_FAILURE() << "the old and the new string found room together";
    });
    EXPECT_EQ(ending.trapped, Failure::out_of_string_space);
}

TEST(StringSpace, AJoinFindsItsSourcesAgainAfterACompaction) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        std::vector<std::unique_ptr<Text>> holes;
        holes.reserve(10);
        for (int i = 0; i < 10; ++i) holes.push_back(std::make_unique<Text>(pattern(1000, 'h')));
        const Text word(pattern(777, 'w'));
        const Text other(pattern(333, 'o'));
        holes.clear();  // every block below `word` and `other` is a hole now
        // The texts above them cover the old places of both once they move down.
        const Text filler(pattern(30000, 'f'));
        const Text more_filler(pattern(free_between() - 600, 'g'));
        const std::uint16_t word_block = block_of(word);
        // The join needs more than the free middle: the string space compacts, and both the
        // text joined to and the text joined (a view into the string space) move.
        const Text both = word.joined(other.view());
        EXPECT_LT(block_of(word), word_block) << "no compaction happened";
        EXPECT_EQ(both.view(), pattern(777, 'w') + pattern(333, 'o'));
        EXPECT_EQ(word.view(), pattern(777, 'w'));
        EXPECT_EQ(other.view(), pattern(333, 'o'));
        const Text copy(word.view());
        EXPECT_EQ(copy.view(), word.view());
    });
    EXPECT_EQ(ending.trapped, Failure::none);
}

TEST(StringSpace, EmptyTextsOwnNoBlock) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        const std::uint16_t top = string_space_top();
        const Text none;
        const Text empty("");
        const Text joined = none.joined("");
        EXPECT_TRUE(none.empty());
        EXPECT_TRUE(empty.empty());
        EXPECT_TRUE(joined.empty());
        EXPECT_EQ(string_space_top(), top);
    });
    EXPECT_EQ(ending.trapped, Failure::none);
}

TEST(StringSpace, MovingATextMovesItsOwnership) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        Text a("first");
        Text b(std::move(a));
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(b.view(), "first");
        Text c("second");
        c = std::move(b);
        EXPECT_EQ(c.view(), "first");
        // Through a second name, so that the compiler does not warn about the move to itself it is.
        Text& same = c;
        c = std::move(same);
        EXPECT_EQ(c.view(), "first");
        // The second string was released by the assignment; the space holds only "first".
        compact_string_space();
        EXPECT_EQ(string_space_top(), heap_start() + 2 + 6);
    });
    EXPECT_EQ(ending.trapped, Failure::none);
}

// A converter's variable outlives its run when tests start one run after another; in the
// next run its old descriptor belongs to another text or to none.
Text outliving;

TEST(StringSpace, ATextFromAnEarlierRunHoldsNothing) {
    SimulatedDos first;
    run_with_trap(first, [] { outliving = Text("from the first run"); });
    SimulatedDos second;
    const auto ending = run_with_trap(second, [] {
        const Text here("from the second run");
        EXPECT_EQ(outliving.view(), "");
        outliving = Text("again");
        EXPECT_EQ(here.view(), "from the second run");
        EXPECT_EQ(outliving.view(), "again");
    });
    EXPECT_EQ(ending.trapped, Failure::none);
    outliving = Text();
}

// assign() leaves the string space as a new text moved in would: the new string above the old
// one, the old one released. A descriptor left from an earlier run may be the very one that the
// new string gets, and the new string stays.
TEST(StringSpace, AssigningBytesIsAssigningANewText) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        Text by_move("first");
        Text by_assign("first");
        by_move = Text("second line");
        const std::uint16_t top_after_move = string_space_top();
        by_assign.assign("second line");
        EXPECT_EQ(by_assign.view(), "second line");
        EXPECT_EQ(string_space_top(), top_after_move + (2 + 12)) << "the new string lies on top";
        by_assign.assign("");
        EXPECT_TRUE(by_assign.empty());
        compact_string_space();
        EXPECT_EQ(string_space_top(), heap_start() + 2 + 12) << "only by_move's string is left";
    });
    EXPECT_EQ(ending.trapped, Failure::none);

    SimulatedDos first;
    run_with_trap(first, [] { outliving = Text("from the first run"); });
    SimulatedDos second;
    const auto later = run_with_trap(second, [] {
        outliving.assign("again");
        EXPECT_EQ(outliving.view(), "again");
    });
    EXPECT_EQ(later.trapped, Failure::none);
    outliving = Text();
}

TEST(StringSpace, RunningOutOfDescriptorsIsOutOfStringSpace) {
    SimulatedDos dos;
    static std::size_t made = 0;
    const auto ending = run_with_trap(dos, [] {
        std::vector<std::unique_ptr<Text>> texts;
        for (made = 0; made < 1000; ++made) texts.push_back(std::make_unique<Text>("x"));
    });
    EXPECT_EQ(ending.trapped, Failure::out_of_string_space);
    EXPECT_GE(made, 200u);
}

void compacting_service(const Site& site = Site::current()) {
    const ServiceCall call(site);
    compact_string_space();
}

TEST(StringSpace, ABrokenBackPointerIsFoundByCompaction) {
    SimulatedDos dos;
    static FailurePosition expected{};
    const auto ending = run_with_trap(dos, [] {
        Text hole("released to leave a hole");
        const Text kept("kept");
        hole = Text();
        // The back pointer of "kept" names the descriptor next to its own.
        const std::uint16_t block = block_of(kept);
        detail::put_word(block, static_cast<std::uint16_t>(detail::word_at(block) + 4));
        const Site site = Site::current();
        expected = position_of(site);
        compacting_service(site);
        ADD_FAILURE() << "compaction went on";
    });
    EXPECT_EQ(ending.trapped, Failure::none) << "the trap took it";
    EXPECT_EQ(ending.exit_code, 1);
    char room[9];
    const std::string position(detail::position_text(expected, room));
    EXPECT_EQ(ending.output, "\r\nString space corrupt in line No line number in module KORVELIN at address " + position +
                                 "\r\n\r\nHit any key to return to system\r\n");
}

TEST(StringSpace, ABackPointerToAFreeDescriptorIsCorruptToo) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        const Text kept("kept");
        detail::put_word(block_of(kept), 0x0040 + 4 * 200);  // a descriptor that no text owns
        compacting_service();
    });
    EXPECT_EQ(ending.trapped, Failure::none);
    EXPECT_TRUE(ending.output.starts_with("\r\nString space corrupt in line ")) << ending.output;
}

}  // namespace
}  // namespace korvelin::frame
