// The message table: the text of every failure that the system raises, and of codes without one.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "services/frame/message_table.h"
#include "services/frame/run_error.h"

namespace korvelin::frame {
namespace {

TEST(MessageTable, GivesEveryFailureItsText) {
    // Codes are the run-error numbers themselves, passed as plain integers rather than as Failure
    // values. 255 is listed although its text equals the fallback for codes without an entry, so
    // this row passes whether or not the table holds 255.
    const std::vector<std::pair<std::uint16_t, std::string>> texts{
        {5, "Illegal function call"},  {6, "Overflow"},
        {7, "Out of memory"},          {11, "Division by zero"},
        {14, "Out of string space"},   {24, "Device timeout"},
        {25, "Device fault"},          {27, "Out of paper"},
        {52, "Bad file name or number"}, {53, "File not found"},
        {54, "Bad file mode"},         {55, "File already open"},
        {57, "Device I/O error"},      {58, "File already exists"},
        {61, "Disk full"},             {62, "Input past end of file"},
        {63, "Bad record number"},     {64, "Bad file name"},
        {67, "Too many files"},        {68, "Device unavailable"},
        {70, "Permission denied"},     {71, "Disk not ready"},
        {72, "Disk-media error"},      {74, "Rename across disks"},
        {75, "Path/File access error"}, {76, "Path not found"},
        {255, "Unprintable error"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run names every wrong code.
    for (const auto& [code, text] : texts) EXPECT_EQ(message_of(code), text) << code;
}

TEST(MessageTable, GivesTheSpecialFailuresTheirTexts) {
    EXPECT_EQ(message_of(Failure::break_request), "*Break*");
    EXPECT_EQ(message_of(Failure::string_space_corrupt), "String space corrupt");
    EXPECT_EQ(message_of(Failure::requires_dos_2_10), "Requires DOS 2.10 or later");
    // Same text as run error 7, under a separate Failure value: a lookup from text back to failure
    // would be ambiguous.
    EXPECT_EQ(message_of(Failure::out_of_memory_at_start), "Out of memory");
    EXPECT_EQ(message_of(Failure::memory_arena_error), "DOS memory-arena error");
    EXPECT_EQ(message_of(Failure::far_heap_corrupt), "Far heap corrupt");
}

TEST(MessageTable, ACodeWithoutAnEntryIsUnprintable) {
    // Most values sit in or beside gaps of the list above, such as 26 between 25 and 27, or 77
    // just past 76, so a lookup that slips to a neighbouring entry fails here.
    for (const std::uint16_t code : {0, 1, 2, 8, 15, 26, 56, 60, 65, 73, 77, 254, 0x104, 0x1FF, 0xFFFF}) {
        // The code prints in decimal: a failure at 0x104 shows as 260.
        EXPECT_EQ(message_of(code), "Unprintable error") << code;
    }
}

}  // namespace
}  // namespace korvelin::frame
