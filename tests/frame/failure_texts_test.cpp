// The text of every failure as a run prints it: the untrapped report, the break, the fatal failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "services/frame/console.h"
#include "services/frame/failure_state.h"
#include "services/frame/keyboard_requests.h"
#include "services/frame/statement_hook.h"
#include "support/run_harness.h"

namespace korvelin::frame {
namespace {

using korvelin::testing::failing_service;
using korvelin::testing::run_to_end;
using platform::SimulatedDos;

// The one call of the test converter that fails, and the failure it raises.
Site failing_site;
Failure raised = Failure::none;

void converter_that_fails() {
    failing_site = Site::current();
    failing_service(raised, failing_site);
}

// Raises the failure in a converter without a trap, and returns what the run printed.
std::string printed_for(Failure failure) {
    SimulatedDos dos;
    raised = failure;
    return run_to_end(dos, converter_that_fails).output;
}

std::string where_it_failed() {
    char room[9];
    return std::string(detail::position_text(position_of(failing_site), room));
}

// The untrapped report of a failure whose text is `text`, and the key prompt after it, at the
// position of the last run's failing call (so the run must come first).
std::string untrapped_report(std::string_view text) {
    return "\r\n" + std::string(text) + " in line No line number in module KORVELIN at address " + where_it_failed() +
           "\r\n\r\nHit any key to return to system\r\n";
}

struct Text {
    std::uint16_t code;
    const char* text;
};

TEST(FailureTexts, EveryRunErrorIsReportedWithItsText) {
    const Text texts[] = {
        {5, "Illegal function call"},
        {6, "Overflow"},
        {7, "Out of memory"},
        {11, "Division by zero"},
        {14, "Out of string space"},
        {24, "Device timeout"},
        {25, "Device fault"},
        {27, "Out of paper"},
        {52, "Bad file name or number"},
        {53, "File not found"},
        {54, "Bad file mode"},
        {55, "File already open"},
        {57, "Device I/O error"},
        {58, "File already exists"},
        {61, "Disk full"},
        {62, "Input past end of file"},
        {63, "Bad record number"},
        {64, "Bad file name"},
        {67, "Too many files"},
        {68, "Device unavailable"},
        {70, "Permission denied"},
        {71, "Disk not ready"},
        {72, "Disk-media error"},
        {74, "Rename across disks"},
        {75, "Path/File access error"},
        {76, "Path not found"},
        {255, "Unprintable error"},
    };
    for (const auto& [code, text] : texts) {
        const std::string output = printed_for(static_cast<Failure>(code));
        EXPECT_EQ(output, untrapped_report(text)) << code;
    }
}

TEST(FailureTexts, ANeverTrappedFailureIsReportedWithItsPosition) {
    const std::string output = printed_for(Failure::string_space_corrupt);
    EXPECT_EQ(output, untrapped_report("String space corrupt"));
}

TEST(FailureTexts, AFatalFailurePrintsItsTextAloneOnALine) {
    const Text texts[] = {
        {static_cast<std::uint16_t>(Failure::requires_dos_2_10), "Requires DOS 2.10 or later"},
        {static_cast<std::uint16_t>(Failure::out_of_memory_at_start), "Out of memory"},
        {static_cast<std::uint16_t>(Failure::memory_arena_error), "DOS memory-arena error"},
        {static_cast<std::uint16_t>(Failure::far_heap_corrupt), "Far heap corrupt"},
    };
    for (const auto& [code, text] : texts) {
        EXPECT_EQ(printed_for(static_cast<Failure>(code)), "\r\n" + std::string(text) + "\r\n") << code;
    }
}

void converter_that_is_broken_off() {
    request_break();
    statement_hook();
}

TEST(FailureTexts, ABreakPrintsItsText) {
    SimulatedDos dos;
    EXPECT_EQ(run_to_end(dos, converter_that_is_broken_off).output, "*Break*\r\nHit any key to return to system\r\n");
}

TEST(FailureTexts, ACodeWithoutAnEntryIsAnUnprintableError) {
    // Below 256 the code is a run error and gets the full report; above, a special or fatal one.
    for (const std::uint16_t code : {1, 2, 8, 15, 26, 33, 56, 60, 65, 73, 77, 254}) {
        const std::string output = printed_for(static_cast<Failure>(code));
        EXPECT_EQ(output, untrapped_report("Unprintable error")) << code;
    }
    for (const std::uint16_t code : {0, 0x104, 0x1FF, 0xFFFF}) {
        EXPECT_TRUE(printed_for(static_cast<Failure>(code)).starts_with("\r\nUnprintable error")) << code;
    }
}

}  // namespace
}  // namespace korvelin::frame
