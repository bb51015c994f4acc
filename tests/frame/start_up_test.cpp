// Start-up: its steps in order, the version checks, its failures, and what each one gives back.
#include <gtest/gtest.h>
#include <ostream>

#include <string>
#include <vector>

#include "services/frame/redirection.h"
#include "support/run_harness.h"

namespace korvelin::frame {
namespace {

using korvelin::testing::run_with_trap;
using platform::DosCall;
using platform::DosError;
using platform::SimulatedDos;

// Runs a small converter on a simulated MS-DOS and checks the log of system calls, the output and
// the exit code that each start leaves. note_start plays the converter's part: it copies what
// start-up found into these three globals, and the tests read them once run_with_trap has
// returned. No fixture resets the globals, so a test that asserts on converter_started clears it
// before its run. The parameterised suite takes the starts that fail before the converter, the
// plain tests those that reach it.
bool converter_started = false;
bool output_redirected_seen = false;
bool input_redirected_seen = false;

void note_start() {
    converter_started = true;
    output_redirected_seen = standard_output_redirected();
    input_redirected_seen = standard_input_redirected();
}

// The calls up to the converter's first statement, or to the program end.
std::vector<DosCall> start_up_calls(const SimulatedDos& dos) {
    std::vector<DosCall> calls;
    for (const auto& call : dos.log()) {
        // A message adds console calls to the log. Without them the expected lists hold the steps
        // alone, and the text is compared through ending.output.
        if (call.call == DosCall::console_output) continue;
        calls.push_back(call.call);
    }
    return calls;
}

TEST(StartUp, TakesItsStepsInOrder) {
    SimulatedDos dos;
    // Break checking starts on, so the value given back (1) differs from the one set for the run
    // (0). Starting from off, both would be 0 and the check of the restore would prove nothing.
    dos.set_break_checking_state(true);
    converter_started = false;
    const auto ending = run_with_trap(dos, [] {
        note_start();
        end_cleanly();
    });
    EXPECT_TRUE(converter_started);
    // The parentheses around the vector keep the macro from splitting its braced list at the
    // commas.
    EXPECT_EQ(start_up_calls(dos),
              (std::vector{DosCall::version, DosCall::resize_memory, DosCall::critical_error_handler,
                           DosCall::set_critical_error_handler, DosCall::display_state, DosCall::device_information,
                           DosCall::device_information, DosCall::break_checking, DosCall::set_break_checking,
                           // the end of the run gives back: break checking, then the critical-error hook
                           DosCall::set_break_checking, DosCall::set_critical_error_handler, DosCall::end_program}));
    const auto asked = dos.calls(DosCall::device_information);
    // Stops the test on a wrong count, because the next two lines index the list.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].handle, platform::standard_output);
    EXPECT_EQ(asked[1].handle, platform::standard_input);
    const auto set = dos.calls(DosCall::set_break_checking);
    EXPECT_EQ(set[0].asked, 0u) << "switched off for the run";
    EXPECT_EQ(set[1].asked, 1u) << "given back as it was";
    EXPECT_FALSE(output_redirected_seen);
    EXPECT_FALSE(input_redirected_seen);
    EXPECT_EQ(ending.exit_code, 0);
}

// Each run redirects one handle and expects the other to stay false, which catches swapped handles
// as well as a missed one. The second run has its own SimulatedDos, so the first redirection
// cannot carry over.
TEST(StartUp, FindsRedirectionOfEachHandle) {
    SimulatedDos dos;
    dos.redirect(platform::standard_output, "C:\\OUT.TXT");
    run_with_trap(dos, note_start);
    EXPECT_TRUE(output_redirected_seen);
    EXPECT_FALSE(input_redirected_seen);

    SimulatedDos other;
    other.redirect(platform::standard_input, "NUL");
    run_with_trap(other, note_start);
    EXPECT_FALSE(output_redirected_seen);
    EXPECT_TRUE(input_redirected_seen);
}

// A start that ends before the converter runs: what it prints, its exit, and its MS-DOS calls.
struct FailedStart {
    // The defaults down to resize_error ask for no failure, so a row names only the settings
    // behind its own.
    const char* name;
    platform::Version version{5, 0};
    bool floating_point_starts = true;
    bool divide_fault = false;
    // Two rows lower this: 2000 ends in the stack overflow before a hook is set, while 4000 gets
    // past that check and runs out of memory with the critical-error hook already in place.
    std::uint32_t memory = 0x10000;
    std::optional<DosError> resize_error{};
    std::string output;
    // Empty when the program ends through the call that carries no code, which is not the same as
    // ending with 0.
    std::optional<std::uint8_t> exit_code;
    std::vector<DosCall> calls;  // without the 06h calls
};

// The test output names a case, not its bytes.
void PrintTo(const FailedStart& c, std::ostream* os) { *os << c.name; }

class FailedStartTest : public ::testing::TestWithParam<FailedStart> {};

TEST_P(FailedStartTest, EndsBeforeTheConverter) {
    const FailedStart& c = GetParam();
    SimulatedDos dos;
    dos.set_version(c.version);
    platform::StartState state;
    state.floating_point_starts = c.floating_point_starts;
    state.divide_fault_at_start = c.divide_fault;
    state.memory_after_program = c.memory;
    dos.set_start_state(state);
    // Has to be in place before the run, as the resize is the second call start-up makes.
    if (c.resize_error) dos.inject({.call = DosCall::resize_memory, .error = *c.resize_error});
    converter_started = false;
    const auto ending = run_with_trap(dos, note_start);
    EXPECT_FALSE(converter_started);
    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.output, c.output);
    EXPECT_EQ(ending.exit_code, c.exit_code);
    EXPECT_EQ(start_up_calls(dos), c.calls);
    // Every ending with a code says why, in the words of the report on the screen; MS-DOS 1 has no
    // code to end with, and no standard error.
    if (c.exit_code) {
        // Takes the first line that has text. "\r\nrun-time error R6003\r\n- integer divide by
        // 0\r\n" gives "run-time error R6003", so the parting line must start with "korvelin:
        // run-time error R6003". A row with an exit code needs some output: on an empty string the
        // search gives npos and substr throws.
        const std::string said = c.output.substr(c.output.find_first_not_of("\r\n"));
        const std::string first_words = said.substr(0, said.find('\r'));
        EXPECT_TRUE(dos.parting_line().starts_with("korvelin: " + first_words)) << dos.parting_line();
    } else {
        EXPECT_EQ(dos.parting_line(), "");
    }
    EXPECT_TRUE(dos.keyboard_flushes().empty()) << "no key prompt";
}

// Short names for the rows below. In a row, .version = sets the simulated MS-DOS version, while
// version inside .calls is the system call.
constexpr auto version = DosCall::version;
constexpr auto resize = DosCall::resize_memory;
constexpr auto get_handler = DosCall::critical_error_handler;
constexpr auto set_handler = DosCall::set_critical_error_handler;
constexpr auto end = DosCall::end_program;

// The minor version counts as a whole number: 2.10 is {2, 10} and 2.09 is {2, 9}, so Dos209 lies
// just under the limit. Dos1 ends straight after the version call; the other rows still resize
// memory before they report. The lambda at the end makes each row's name part of its test's name,
// so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailedStartTest,
    ::testing::Values(
        FailedStart{.name = "Dos1", .version = {1, 25}, .output = "", .exit_code = std::nullopt, .calls = {version, DosCall::end_program_without_code}},
        FailedStart{.name = "Dos2", .version = {2, 0}, .output = "\r\nRequires DOS 2.10 or later\r\n", .exit_code = 1, .calls = {version, resize, end}},
        FailedStart{.name = "Dos209", .version = {2, 9}, .output = "\r\nRequires DOS 2.10 or later\r\n", .exit_code = 1, .calls = {version, resize, end}},
        FailedStart{.name = "StackOverflow", .memory = 2000, .output = "\r\nrun-time error R6000\r\n- stack overflow\r\n", .exit_code = 255, .calls = {version, resize, end}},
        FailedStart{.name = "FloatingPoint", .floating_point_starts = false, .output = "\r\nrun-time error R6002\r\n- floating point not loaded\r\n", .exit_code = 255, .calls = {version, resize, end}},
        // The floating-point support starts before the version is checked.
        FailedStart{.name = "FloatingPointOnDos2", .version = {2, 0}, .floating_point_starts = false, .output = "\r\nrun-time error R6002\r\n- floating point not loaded\r\n", .exit_code = 255, .calls = {version, resize, end}},
        FailedStart{.name = "DivideFault", .divide_fault = true, .output = "\r\nrun-time error R6003\r\n- integer divide by 0\r\n", .exit_code = 255, .calls = {version, resize, end}},
        FailedStart{.name = "ArenaTrashed", .resize_error = DosError::arena_trashed, .output = "\r\nDOS memory-arena error\r\n", .exit_code = 1, .calls = {version, resize, end}},
        FailedStart{.name = "InvalidBlock", .resize_error = DosError::invalid_block, .output = "\r\nFar heap corrupt\r\n", .exit_code = 1, .calls = {version, resize, end}},
        // The heap's bounds come after the hooks: the critical-error hook is given back.
        FailedStart{.name = "OutOfMemory", .memory = 4000, .output = "\r\nOut of memory\r\n", .exit_code = 1, .calls = {version, resize, get_handler, set_handler, DosCall::display_state, set_handler, end}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartUp, LackOfMemoryWhenGivingMemoryBackIsNoFailure) {
    SimulatedDos dos;
    // Fails the same call as the ArenaTrashed and InvalidBlock rows, but with an error that lets
    // the start go on.
    dos.inject({.call = DosCall::resize_memory, .error = DosError::not_enough_memory});
    converter_started = false;
    const auto ending = run_with_trap(dos, note_start);
    EXPECT_TRUE(converter_started);
    EXPECT_EQ(ending.output, "");
}

TEST(StartUp, RunsOnDos210AndLater) {
    // 2.10 is the limit itself. 3.0 has a minor number below 10, so a check that compared minor
    // numbers without looking at the major one first would turn it away.
    for (const platform::Version v : {platform::Version{2, 10}, platform::Version{2, 11}, platform::Version{3, 0}}) {
        SimulatedDos dos;
        dos.set_version(v);
        converter_started = false;
        const auto ending = run_with_trap(dos, note_start);
        EXPECT_TRUE(converter_started) << int(v.major) << "." << int(v.minor);
        EXPECT_EQ(ending.exit_code, 0);
    }
}

}  // namespace
}  // namespace korvelin::frame
