// The data area: its layout for each memory size, and the channel records at the heap's high end.
#include <gtest/gtest.h>
#include <ostream>

#include <string>
#include <vector>

#include "services/frame/data_area.h"
#include "services/frame/heap.h"
#include "services/frame/string_space.h"
#include "support/run_harness.h"

namespace korvelin::frame {
namespace {

using korvelin::testing::run_with_trap;
using platform::SimulatedDos;

struct LayoutCase {
    std::uint32_t memory_after_program;
    std::string output;  // what start-up prints, when it does not start the converter
    std::optional<std::uint8_t> exit_code;
    std::uint32_t heap_bytes;  // when it does
};

// The test output names a case by its memory size, not its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.memory_after_program << " bytes after the program"; }

const std::string stack_overflow = "\r\nrun-time error R6000\r\n- stack overflow\r\n";
const std::string out_of_memory = "\r\nOut of memory\r\n";

class DataAreaLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DataAreaLayoutTest, SizesTheHeapOrEndsTheStart) {
    const LayoutCase& c = GetParam();
    SimulatedDos dos;
    platform::StartState state;
    state.memory_after_program = c.memory_after_program;
    dos.set_start_state(state);
    static std::uint32_t heap = 0;
    static bool started = false;
    heap = 0;
    started = false;
    const auto ending = run_with_trap(dos, [] {
        started = true;
        heap = heap_end() - heap_start();
    });
    EXPECT_EQ(ending.output, c.output);
    EXPECT_EQ(ending.exit_code, c.exit_code);
    EXPECT_EQ(started, c.output.empty());
    EXPECT_EQ(heap, c.heap_bytes);
    // The memory above the data area goes back to MS-DOS, and the data area is at most 64 KB.
    EXPECT_EQ(dos.memory_requests(), std::vector<std::uint32_t>{std::min<std::uint32_t>(c.memory_after_program, 0x10000)});
}

INSTANTIATE_TEST_SUITE_P(
    MemorySizes, DataAreaLayoutTest,
    ::testing::Values(LayoutCase{0x10000, "", 0, 60544},     // the full 64 KB
                      LayoutCase{640 * 1024, "", 0, 60544},  // more memory: still 64 KB
                      LayoutCase{0xFFFF, "", 0, 60544},      // the last even address is 65,534 either way
                      LayoutCase{0xFFFE, "", 0, 60542},
                      LayoutCase{4993, "", 0, 2},
                      LayoutCase{4992, "", 0, 0},
                      LayoutCase{4991, "", 0, 0},                // the heap ends where the stack does
                      LayoutCase{4990, out_of_memory, 1, 0},     // ends below the top of the stack
                      LayoutCase{2947, out_of_memory, 1, 0},     // one stack word above the fixed data
                      LayoutCase{2946, stack_overflow, 255, 0},  // not one stack word
                      LayoutCase{1000, stack_overflow, 255, 0},
                      LayoutCase{0, stack_overflow, 255, 0}));

TEST(Records, CarrySizeMarksAtBothEndsAndStartZeroFilled) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        const std::uint16_t first = allocate_record(600);
        EXPECT_EQ(first + 600 + 2, heap_end()) << "the first record lies at the heap's high end";
        EXPECT_EQ(detail::word_at(first - 2u), 600);
        EXPECT_EQ(detail::word_at(first + 600u), 600);
        for (int i = 0; i < 600; ++i) EXPECT_EQ(data_at(static_cast<std::uint16_t>(first + i))[0], 0) << i;
        data_at(first)[0] = 0xAA;
        // An odd size is rounded up to an even one, so marks stay on even addresses.
        const std::uint16_t second = allocate_record(7);
        EXPECT_EQ(second + 8u + 2, first - 2u);
        EXPECT_EQ(detail::word_at(second - 2u), 8);
        EXPECT_EQ(detail::word_at(second + 8u), 8);
        EXPECT_EQ(records_bottom(), second - 2u);
        release_record(second);
        release_record(first);
        EXPECT_EQ(records_bottom(), heap_end()) << "every record given back";
    });
    EXPECT_EQ(ending.trapped, Failure::none);
}

TEST(Records, AGivenBackRecordIsUsedAgainAndNeighboursJoin) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        const std::uint16_t a = allocate_record(530);
        const std::uint16_t b = allocate_record(530);
        const std::uint16_t c = allocate_record(530);
        const std::uint16_t bottom = records_bottom();
        release_record(a);
        release_record(b);  // joins with a's block above it
        const std::uint16_t big = allocate_record(1000);
        EXPECT_GE(big, c) << "it went into the joined hole above c";
        EXPECT_EQ(records_bottom(), bottom);
        release_record(c);  // the lowest record: its room goes back to the middle
        EXPECT_GT(records_bottom(), bottom);
        release_record(big);
        EXPECT_EQ(records_bottom(), heap_end());
    });
    EXPECT_EQ(ending.trapped, Failure::none);
}

TEST(Records, NoRoomLeftIsOutOfMemory) {
    SimulatedDos dos;
    static int made = 0;
    const auto ending = run_with_trap(dos, [] {
        for (made = 0; made < 1000; ++made) (void)allocate_record(530);
    });
    EXPECT_EQ(ending.trapped, Failure::out_of_memory);
    EXPECT_EQ(made, 60544 / 534);
}

TEST(Records, TheStringSpaceGivesUpItsHolesFirst) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        Text a(std::string(30000, 'a'));
        const Text b(std::string(29000, 'b'));
        a = Text();  // a hole of 30,002 bytes below b
        ASSERT_LT(free_between(), 2000u);
        const std::uint16_t record = allocate_record(20000);
        EXPECT_EQ(b.view(), std::string(29000, 'b'));
        EXPECT_EQ(string_space_top(), heap_start() + 29002);
        release_record(record);
    });
    EXPECT_EQ(ending.trapped, Failure::none);
}

void releasing_service(std::uint16_t record, const Site& site = Site::current()) {
    const ServiceCall call(site);
    release_record(record);
}

// A record given back whose size marks were overrun, or that was given back before, is never
// trapped: the report of a corrupt string space with the key prompt.
TEST(Records, AMisusedRecordIsStringSpaceCorrupt) {
    const struct {
        const char* row;
        void (*body)();
    } cases[] = {
        {"size marks that disagree",
         [] {
             const std::uint16_t record = allocate_record(100);
             detail::put_word(record + 100u, 102);  // an overrun into the mark above the record
             releasing_service(record);
         }},
        {"given back twice",
         [] {
             const std::uint16_t keep = allocate_record(100);
             const std::uint16_t record = allocate_record(100);
             (void)keep;
             release_record(record);
             releasing_service(record);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        SimulatedDos dos;
        const auto ending = run_with_trap(dos, c.body);
        EXPECT_EQ(ending.trapped, Failure::none) << "never trapped";
        EXPECT_TRUE(ending.output.starts_with("\r\nString space corrupt in line No line number in module KORVELIN at address "))
            << ending.output;
        EXPECT_TRUE(ending.output.ends_with("\r\nHit any key to return to system\r\n")) << ending.output;
    }
}

}  // namespace
}  // namespace korvelin::frame
