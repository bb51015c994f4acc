// Every way a run ends: what reaches standard output, the key prompt, and the exit status.
#include <gtest/gtest.h>
#include <ostream>

#include <string>
#include <vector>

#include "services/frame/action_lists.h"
#include "services/frame/console.h"
#include "services/frame/failure_state.h"
#include "services/frame/failure_trap.h"
#include "services/frame/keyboard_requests.h"
#include "services/frame/statement_hook.h"
#include "support/run_harness.h"

namespace korvelin::frame {
namespace {

using korvelin::testing::failing_service;
using korvelin::testing::run_to_end;
using korvelin::testing::run_with_trap;
using platform::DosCall;
using platform::KeyboardWait;
using platform::SimulatedDos;

// Runs small converters on a simulated DOS to their end, then checks the output, the exit status,
// the keyboard flushes and the parting line. A converter is a body plus, where a test passes it,
// its own trap code; a failure in the body goes to the trap, and a failure in the trap code ends
// the run with a report. The raising helpers store their call sites in file-level variables, from
// which the expected report is built after the run. Bodies capture nothing, so what they share
// with the test lives in statics.
const std::string key_prompt_bytes = "\r\nHit any key to return to system\r\n";

std::string printed(FailurePosition position) {
    // Nine characters hold two groups of four hex digits and the colon, as in 0A1B:C2D3, with no
    // terminator. The text is copied into a string before this local array goes away.
    char room[9];
    return std::string(detail::position_text(position, room));
}

// Builds the expected report, with the line ends around it. Call it after the run, since
// first_site and second_site are set only when the failing calls are made.
std::string report(std::string_view message, const Site& site) {
    return "\r\n" + std::string(message) + " in line No line number in module KORVELIN at address " +
           printed(position_of(site)) + "\r\n";
}

// The sites of the test converters' failing calls, for the positions that the reports print.
Site first_site;
// Kept apart from first_site so that a test with a failure in the body and another in the trap
// code can tell whose position was printed.
Site second_site;

void raise_at_first(Failure failure) {
    // The site is stored and also handed on, so the position that the report prints and the one
    // that the test expects come from the same value. It is the site of this line, whichever test
    // calls the helper.
    first_site = Site::current();
    failing_service(failure, first_site);
}
void raise_at_second(Failure failure) {
    second_site = Site::current();
    failing_service(failure, second_site);
}

// The two ends that print nothing and show no key prompt: the last statement's, with 0, and the
// trap code's, with 1 and the trapped failure's reason.
TEST(Endings, EndTheRunPrintsNothingAndExitsWithItsCode) {
    const struct {
        const char* row;
        void (*body)();
        Failure trapped;
        const Site* trapped_at;  // where the trapped failure was raised, if any
        std::uint8_t exit_code;
        const char* parting_line;
    } cases[] = {
        // A converted run says nothing more.
        {"from the last statement", [] { end_cleanly(); }, Failure::none, nullptr, 0, ""},
        {"from the trap code", [] { raise_at_first(Failure::bad_file_name_or_number); }, Failure::bad_file_name_or_number,
         &first_site, 1, "korvelin: Bad file name or number (52)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        SimulatedDos dos;
        const auto ending = run_with_trap(dos, c.body);
        EXPECT_EQ(ending.trapped, c.trapped);
        if (c.trapped_at) {
            EXPECT_EQ(ending.trapped_position, position_of(*c.trapped_at));
        }
        EXPECT_EQ(ending.output, "");
        EXPECT_EQ(ending.exit_code, c.exit_code);
        EXPECT_TRUE(dos.keyboard_flushes().empty()) << "no key prompt";
        EXPECT_EQ(dos.parting_line(), c.parting_line);
    }
}

TEST(Endings, AFailureInsideTheTrapCodeIsReportedWithTheKeyPrompt) {
    SimulatedDos dos;
    const auto ending = run_with_trap(
        dos, [] { raise_at_first(Failure::file_not_found); }, [] { raise_at_second(Failure::disk_full); });
    // The trapped failure remains the first one: the failure raised inside the trap code does not
    // enter the trap again.
    EXPECT_EQ(ending.trapped, Failure::file_not_found);
    EXPECT_EQ(ending.output, report("Disk full", second_site) + key_prompt_bytes);
    EXPECT_EQ(ending.exit_code, 1);
    EXPECT_EQ(dos.keyboard_flushes(), std::vector{KeyboardWait::read_key_without_echo});
    // The failure that ended the run is the one in the trap code.
    EXPECT_EQ(dos.parting_line(), "korvelin: Disk full (61)");
}

TEST(Endings, TheKeyPromptWaitsForTheKeyBetweenItsTwoLines) {
    SimulatedDos dos;
    dos.type_ahead("typed before");
    // The key that ends the wait has to come after the flush, because the flush discards what was
    // typed before.
    dos.press_later("k");
    run_with_trap(
        dos, [] { raise_at_first(Failure::file_not_found); }, [] { raise_at_second(Failure::disk_full); });
    // The prompt's text, then the flush and wait, then the line end after it.
    std::string before_wait;
    // Splits the logged console output into what came before the keyboard call and what came after
    // it.
    bool waited = false;
    std::string after_wait;
    for (const auto& call : dos.log()) {
        if (call.call == DosCall::flush_keyboard) {
            // 07h is the input function that the flush goes on to: it waits for a key and does not
            // echo it.
            EXPECT_EQ(call.asked, 0x07u);
            waited = true;
        } else if (call.call == DosCall::console_output) {
            (waited ? after_wait : before_wait) += static_cast<char>(call.asked);
        }
    }
    EXPECT_TRUE(before_wait.ends_with("\r\nHit any key to return to system")) << before_wait;
    EXPECT_EQ(after_wait, "\r\n");
    EXPECT_EQ(dos.keys_waiting(), 0u) << "the type-ahead was emptied";
}

TEST(Endings, RemovingTheTrapInsideTheTrapCodeReportsTheTrappedFailureAtItsPosition) {
    SimulatedDos dos;
    const auto ending = run_with_trap(
        dos, [] { raise_at_first(Failure::path_not_found); },
        [] { install_failure_trap(nullptr); });
    EXPECT_EQ(ending.trapped, Failure::path_not_found);
    // Removing the trap while a failure is being handled ends the run itself, and the report gives
    // the position of the original failure, not of the call that removed the trap.
    EXPECT_EQ(ending.output, report("Path not found", first_site) + key_prompt_bytes);
    EXPECT_EQ(ending.exit_code, 1);
}

TEST(Endings, RemovingTheTrapBeforeAFailureLeavesItUntrapped) {
    SimulatedDos dos;
    const auto ending = run_with_trap(dos, [] {
        // Outside the trap code the removal raises nothing, and the body goes on to the failure
        // below.
        install_failure_trap(nullptr);
        raise_at_first(Failure::bad_file_mode);
    });
    EXPECT_EQ(ending.trapped, Failure::none);
    EXPECT_EQ(ending.output, report("Bad file mode", first_site) + key_prompt_bytes);
}

void converter_without_trap() { raise_at_first(Failure::too_many_files); }

TEST(Endings, WithoutATrapEveryRunErrorIsReported) {
    SimulatedDos dos;
    const auto ending = run_to_end(dos, converter_without_trap);
    EXPECT_EQ(ending.output, report("Too many files", first_site) + key_prompt_bytes);
    EXPECT_EQ(ending.exit_code, 1);
    EXPECT_EQ(dos.parting_line(), "korvelin: Too many files (67)");
}

TEST(Endings, ACodeWithoutAnEntryIsAnUnprintableError) {
    // Three codes that have no message of their own; they must share one text instead of printing
    // nothing.
    for (const std::uint16_t code : {std::uint16_t{1}, std::uint16_t{33}, std::uint16_t{255}}) {
        SimulatedDos dos;
        static Failure failure;
        // Assigned separately because a static's initializer would run only on the first pass,
        // leaving the later codes untested.
        failure = static_cast<Failure>(code);
        const auto ending = run_with_trap(
            dos, [] { raise_at_first(Failure::file_not_found); }, [] { raise_at_second(failure); });
        EXPECT_EQ(ending.output, report("Unprintable error", second_site) + key_prompt_bytes) << code;
    }
}

TEST(Endings, TheSameCallSiteKeepsItsPositionAndThePositionIsPrintedInUpperCaseHex) {
    static std::vector<FailurePosition> positions;
    positions.clear();
    // Each run has a fresh machine, so equal positions show that a position depends on the call
    // site and not on the state of a run.
    for (int run = 0; run < 2; ++run) {
        SimulatedDos dos;
        run_with_trap(
            dos, [] { raise_at_first(Failure::disk_full); }, [] { positions.push_back(failure_position()); });
    }
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0], positions[1]);
    EXPECT_EQ(positions[0].paragraph, converter_paragraph);
    EXPECT_NE(position_of(first_site), position_of(Site::current()));
    // The leading zero must stay, as both groups are four digits wide.
    EXPECT_EQ(printed({0x0A1B, 0xC2D3}), "0A1B:C2D3");
    EXPECT_TRUE(testing::is_printed_position(printed(positions[0])));
}

// Redirection, as start-up finds it for handles 1 and 0.
struct Redirection {
    const char* name;
    const char* standard_input;   // nullptr: the console
    const char* standard_output;  // nullptr: the console
    // Whether the key prompt is expected, which holds only for the case with both handles on the
    // console.
    bool prompt;
};

// The test output names a case, not its bytes.
void PrintTo(const Redirection& r, std::ostream* os) { *os << r.name; }

class KeyPromptTest : public ::testing::TestWithParam<Redirection> {};

// Requesting a break only records it; the statement hook acts on it and does not come back. The
// line after the hook is reached only if the run wrongly goes on, and then fails the test.
void break_now() {
    request_break();
    statement_hook();
    ADD_FAILURE() << "the break did not stop the run";
}

TEST_P(KeyPromptTest, IsShownOnlyWhenNeitherHandleIsRedirected) {
    const Redirection& r = GetParam();
    for (const bool by_break : {false, true}) {
        SimulatedDos dos;
        if (r.standard_input) {
            // A file standing for the keyboard is created first, empty; NUL is a device and needs
            // none.
            if (std::string_view(r.standard_input) != "NUL") dos.add_file(r.standard_input, "");
            dos.redirect(platform::standard_input, r.standard_input);
        }
        if (r.standard_output) dos.redirect(platform::standard_output, r.standard_output);
        const auto ending = by_break ? run_with_trap(dos, break_now)
                                     : run_with_trap(
                                           dos, [] { raise_at_first(Failure::file_not_found); },
                                           [] { raise_at_second(Failure::disk_full); });
        // The break text starts without a line end, unlike a report, which brings its own.
        const std::string text = by_break ? std::string("*Break*") : report("Disk full", second_site);
        // What 06h writes follows standard output wherever it goes.
        EXPECT_EQ(ending.output, text + (r.prompt ? key_prompt_bytes : ""));
        // Only a redirection to a disk file leaves bytes to read back; NUL and PRN are devices.
        if (r.standard_output && std::string_view(r.standard_output).starts_with("C:")) {
            EXPECT_EQ(dos.file_bytes(r.standard_output), ending.output);
        }
        // A break empties the keyboard once by itself and the prompt does so once more: 2 for a
        // break on the console, 1 for a redirected break, 0 for a redirected failure.
        EXPECT_EQ(dos.keyboard_flushes().size(), (by_break ? 1u : 0u) + (r.prompt ? 1u : 0u));
        EXPECT_EQ(ending.exit_code, 1);
    }
}

// The redirected cases change one handle at a time, so each shows that a single redirection is
// enough to drop the prompt. The names become test names, so they hold letters only.
INSTANTIATE_TEST_SUITE_P(Redirections, KeyPromptTest,
                         ::testing::Values(Redirection{"Console", nullptr, nullptr, true},
                                           Redirection{"InputFromAFile", "C:\\IN.TXT", nullptr, false},
                                           Redirection{"InputFromNul", "NUL", nullptr, false},
                                           Redirection{"OutputToAFile", nullptr, "C:\\OUT.TXT", false},
                                           Redirection{"OutputToNul", nullptr, "NUL", false},
                                           Redirection{"OutputToAPrinter", nullptr, "PRN", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Endings, ABreakPrintsItAtTheCursorAfterEmptyingTheTypeAhead) {
    SimulatedDos dos;
    dos.type_ahead("abc");
    const auto ending = run_with_trap(dos, break_now);
    EXPECT_EQ(ending.trapped, Failure::none) << "the trap takes no part in a break";
    EXPECT_EQ(ending.output, "*Break*" + key_prompt_bytes);
    EXPECT_EQ(ending.exit_code, 1);
    // The first flush only discards the type-ahead; the second belongs to the prompt and waits for
    // a key.
    EXPECT_EQ(dos.keyboard_flushes(), (std::vector{KeyboardWait::none, KeyboardWait::read_key_without_echo}));
    // The flush comes before the text.
    const auto& log = dos.log();
    const auto flush = std::find_if(log.begin(), log.end(), [](const auto& c) { return c.call == DosCall::flush_keyboard; });
    const auto star = std::find_if(log.begin(), log.end(), [](const auto& c) { return c.call == DosCall::console_output; });
    EXPECT_LT(flush, star);
}

TEST(Endings, ABreakInsideTheTrapCodeEndsTheRunToo) {
    SimulatedDos dos;
    const auto ending = run_with_trap(
        dos, [] { raise_at_first(Failure::file_not_found); }, break_now);
    // The trap was entered for the first failure, but the break takes the place of its report, so
    // the output and the parting line speak of the break alone.
    EXPECT_EQ(ending.trapped, Failure::file_not_found);
    EXPECT_EQ(ending.output, "*Break*" + key_prompt_bytes);
    EXPECT_EQ(ending.exit_code, 1);
    EXPECT_EQ(dos.parting_line(), "korvelin: Break: stopped by Ctrl+C or a signal before the file was converted");
}

// A failure raised by an end-of-run action: reported, and the end begins again with its code.
int failing_action_runs = 0;
void fails_on_its_first_run() {
    // Counts before it compares, so the run that fails is counted too. The second run returns
    // normally and lets the end complete.
    if (++failing_action_runs == 1) raise_at_first(Failure::device_fault);
}

TEST(Endings, AFailureWhileEndingIsReportedAndTheEndBeginsAgain) {
    SimulatedDos dos;
    failing_action_runs = 0;
    static Site end_site;
    const auto ending = run_with_trap(dos, [] {
        add_closing_action(fails_on_its_first_run);
        // Stored and passed on, because the report names this outer call. The action raises from
        // within it, so the site that raise_at_first stores is not the one printed.
        end_site = Site::current();
        end_cleanly(end_site);
    });
    EXPECT_EQ(failing_action_runs, 2);
    // The failing call is the converter's end_cleanly, the call into the services still active.
    // The end began again with the failure's code, so the key prompt is shown.
    EXPECT_EQ(ending.output, report("Device fault", end_site) + key_prompt_bytes);
    EXPECT_EQ(ending.exit_code, 1);
}

int stuck_action_runs = 0;
void fails_every_time() {
    ++stuck_action_runs;
    failing_service(Failure::bad_record_number);
}

TEST(Endings, AnEndOfRunActionThatAlwaysFailsDoesNotRepeatWithoutEnd) {
    SimulatedDos dos;
    // With standard output redirected there is no key prompt, so the repeated ends do not stop to
    // wait for a key.
    dos.redirect(platform::standard_output, "NUL");
    stuck_action_runs = 0;
    const auto ending = run_with_trap(dos, [] {
        add_closing_action(fails_every_time);
        end_cleanly();
    });
    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.exit_code, 1);
    // The end is begun again a limited number of times: the action runs 256 times in all, and then
    // the run ends with status 1 although it still fails.
    EXPECT_EQ(stuck_action_runs, 256);
}

TEST(Endings, TheEndGivesBackWhatStartUpTook) {
    SimulatedDos dos;
    // Starts switched on, so that both start-up's change and its undoing can be seen.
    dos.set_break_checking_state(true);
    // Both flags start at the opposite of what is expected, so a body that did not run would fail
    // the checks.
    static bool checking_during_run = true;
    static bool handler_during_run = false;
    const auto ending = run_with_trap(dos, [] {
        // The cast holds because the run was started on a SimulatedDos. The state has to be read
        // here, inside the run, since the end puts it back.
        auto& simulated = static_cast<SimulatedDos&>(platform::dos());
        checking_during_run = simulated.break_checking_state();
        handler_during_run = simulated.critical_error_handler() != nullptr;
        end_cleanly();
    });
    EXPECT_FALSE(checking_during_run);
    EXPECT_TRUE(handler_during_run);
    EXPECT_TRUE(dos.break_checking_state()) << "break checking as it was";
    EXPECT_EQ(dos.critical_error_handler(), nullptr) << "the previous critical-error handler";
    EXPECT_EQ(ending.exit_code, 0);
}

}  // namespace
}  // namespace korvelin::frame
