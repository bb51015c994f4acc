// The faults that only the simulation makes, its call log, and the machine state it keeps.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/simulated/simulated_dos.h"

namespace korvelin::platform {

// Arms faults in a SimulatedDos and reads back what it records about them. A test injects a fault,
// limits writes, or makes a disk write-protected or not ready, then makes calls and compares the
// answers, the extended error, the files and the call log. Hardware failures go to the
// critical-error handler when one is set; the handler here leaves by throwing HandlerLeft, which
// handler_sees catches. The handler finds its simulation through a global that the fixture sets
// for each test. PrintTo has to share the namespace of DosError to be found by the test framework.
[[maybe_unused]] static void PrintTo(DosError error, std::ostream* out) {
    *out << std::hex << std::uppercase << static_cast<unsigned>(error) << std::dec << "h";
}

namespace {

// Borrows the text without copying it, so the text must live until the call returns.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the test's critical-error handler saw before it left by throwing, as the real one does.
struct HandlerLeft {
    HardwareFailure failure;
    std::uint16_t extended = 0;
};

// The handler is a plain function and can't capture the fixture, so it reaches the simulation
// through this pointer.
SimulatedDos* handler_dos = nullptr;
// Set only by the test of a failing close; the fixture clears it so that no handle number carries
// over to the next test.
std::optional<Handle> handle_to_release;

// Behaves as the system's hardware-failure handler does: asks for the extended error, has the
// disk buffers reset for a write-protected disk, calls 30h, releases a half-done close, and leaves.
void throwing_handler(const HardwareFailure& failure) {
    // Read first, while the failure that led here is still the last one.
    const std::uint16_t extended = handler_dos->extended_error();
    // The tests count on this reset: one for each write-protect failure, none for a drive that is
    // not ready.
    if (failure.code == 0) {
        handler_dos->disk_reset();
    }
    (void)handler_dos->version();
    if (handle_to_release) {
        EXPECT_TRUE(handler_dos->close(*handle_to_release).has_value());
    }
    // Leaving this way abandons the call that failed, so its caller gets no answer from it.
    throw HandlerLeft{failure, extended};
}

class SimulatedFaults : public ::testing::Test {
protected:
    SimulatedFaults() {
        dos.make_directory("C:\\WORK");
        dos.set_current_directory("C:\\WORK");
        // Must point at this test's simulation before any handler runs, since the previous test's
        // object is gone.
        handler_dos = &dos;
        handle_to_release.reset();
    }

    // Runs the call and hands back what the handler saw.
    HandlerLeft handler_sees(const std::function<void()>& call) {
        try {
            call();
        } catch (const HandlerLeft& left) {
            return left;
        }
        // Reached only if the call returned normally; the failure is recorded and an empty result
        // keeps the test going.
        ADD_FAILURE() << "the critical-error handler was not called";
        return {};
    }

    SimulatedDos dos;
};

TEST_F(SimulatedFaults, TheNthMatchingCallFails) {
    dos.add_file("TMP", "t");
    dos.add_file("OTHER", "o");
    // Only opens of TMP count: the first passes, OTHER is skipped, and the second fails although
    // it is spelled with its full path. Without repeat the third passes again. The caller sees
    // access_denied, while the sharing violation shows only in the extended error.
    dos.inject({.call = DosCall::open, .name = "TMP", .nth = 2, .extended = extended::sharing_violation});
    EXPECT_TRUE(dos.open("TMP", access::read).has_value());
    EXPECT_TRUE(dos.open("OTHER", access::read).has_value());  // not counted
    EXPECT_EQ(dos.open("C:\\WORK\\TMP", access::write).error(), DosError::access_denied);
    EXPECT_EQ(dos.extended_error(), extended::sharing_violation);
    EXPECT_TRUE(dos.open("tmp", access::read).has_value());
}

TEST_F(SimulatedFaults, ARepeatedFaultFailsEveryCallFromTheNthOn) {
    const auto handle = dos.create("OUT.TXT", 0);
    ASSERT_TRUE(handle.has_value());
    // With repeat, every matching write from the second on fails, so the file keeps just "a". The
    // handle narrows the fault, which is why standard output still works.
    dos.inject({.call = DosCall::write, .handle = *handle, .nth = 2, .repeat = true, .extended = extended::lock_violation});
    EXPECT_EQ(dos.write(*handle, bytes_of("a")), 1);
    EXPECT_EQ(dos.write(*handle, bytes_of("b")).error(), DosError::access_denied);
    EXPECT_EQ(dos.write(*handle, bytes_of("c")).error(), DosError::access_denied);
    EXPECT_EQ(dos.extended_error(), extended::lock_violation);
    EXPECT_EQ(dos.write(standard_output, bytes_of("d")), 1);
    EXPECT_EQ(dos.file_bytes("OUT.TXT"), "a");
    dos.clear_faults();
    EXPECT_EQ(dos.write(*handle, bytes_of("e")), 1);
}

TEST_F(SimulatedFaults, AFaultFindsTheFileBehindAHandleAndEitherNameOfARename) {
    dos.add_file("IN.TXT", "in");
    dos.add_file("OTHER.TXT", "other");
    const auto in = dos.open("IN.TXT", access::read);
    const auto other = dos.open("OTHER.TXT", access::read);
    ASSERT_TRUE(in && other);
    // A read passes only a handle, so the fault has to look up the file behind it. The name given
    // is the tail of C:\WORK\IN.TXT, not a path from the current directory.
    dos.inject({.call = DosCall::read, .name = "WORK\\IN.TXT", .repeat = true, .error = DosError::general_failure});
    std::array<std::uint8_t, 8> buffer{};
    EXPECT_EQ(dos.read(*other, buffer), 5);
    EXPECT_EQ(dos.read(*in, buffer).error(), DosError::general_failure);
    EXPECT_EQ(dos.extended_error(), 0x1F);

    // This matches the new name of the rename, and the file must still stand under its old one
    // afterwards.
    dos.inject({.call = DosCall::rename, .name = "NEW.TXT", .error = DosError::invalid_function});
    EXPECT_EQ(dos.rename("OTHER.TXT", "NEW.TXT").error(), DosError::invalid_function);
    EXPECT_TRUE(dos.exists("OTHER.TXT"));
}

TEST_F(SimulatedFaults, AnInjectedFailureHasNoEffect) {
    dos.add_file("KEEP.TXT", "kept");
    dos.inject({.call = DosCall::create, .extended = extended::cannot_make_directory_entry});
    // With neither error nor extended given, the fault answers access_denied, and the extended
    // error is the same 5.
    dos.inject({.call = DosCall::delete_file});
    EXPECT_EQ(dos.create("NEW.TXT", 0).error(), DosError::access_denied);
    EXPECT_EQ(dos.extended_error(), extended::cannot_make_directory_entry);
    EXPECT_EQ(dos.delete_file("KEEP.TXT").error(), DosError::access_denied);
    EXPECT_EQ(dos.extended_error(), 5);
    EXPECT_FALSE(dos.exists("NEW.TXT"));
    EXPECT_EQ(dos.file_bytes("KEEP.TXT"), "kept");
    // Five handles are open from the start, so the failed create has taken none.
    EXPECT_EQ(dos.open_handles().size(), 5u);
}

TEST_F(SimulatedFaults, ExtendedErrorAnswersTheLastFailureOnMsDos3AndLater) {
    EXPECT_EQ(dos.open("MISSING", access::read).error(), DosError::file_not_found);
    EXPECT_TRUE(dos.create("THERE", 0).has_value());
    EXPECT_EQ(dos.extended_error(), 2);  // a success leaves it alone
    dos.set_version({3, 30});
    EXPECT_EQ(dos.extended_error(), 2);
    // Only the answer depends on the version: the same stored failure reads 2 under 3.30 and 0
    // under 2.11.
    dos.set_version({2, 11});
    EXPECT_EQ(dos.extended_error(), 0);  // MS-DOS 2 has no function 59h
}

TEST_F(SimulatedFaults, AWriteProtectedDiskFailsEveryChangeAndNothingElse) {
    dos.add_file("A:\\OLD.TXT", "old");
    dos.add_file("A:\\KEEP.TXT", "keep");
    // Opened before the disk is protected and with write access, so that the writes below fail
    // because of the disk and not the handle.
    const auto reader = dos.open("A:\\KEEP.TXT", access::read_write);
    ASSERT_TRUE(reader.has_value());
    dos.set_write_protected('A');
    dos.set_critical_error_handler(throwing_handler);

    // Results are discarded because each change is expected to leave through the handler before it
    // returns.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"create", [&] { (void)dos.create("A:\\NEW.TXT", 0); }},
        {"create over", [&] { (void)dos.create("A:\\OLD.TXT", 0); }},
        {"write", [&] { (void)dos.write(*reader, bytes_of("x")); }},
        {"truncate", [&] { (void)dos.write(*reader, std::span<const std::uint8_t>{}); }},
        {"delete", [&] { (void)dos.delete_file("A:\\OLD.TXT"); }},
        {"rename", [&] { (void)dos.rename("A:\\OLD.TXT", "A:\\NEW.TXT"); }},
    };
    for (const auto& [what, change] : changes) {
        // Taken afresh in each round, since the handler adds one reset every time.
        const std::size_t resets = dos.disk_resets();
        const HandlerLeft left = handler_sees(change);
        EXPECT_EQ(left.failure.code, 0) << what;
        EXPECT_EQ(left.failure.drive, 'A') << what;
        EXPECT_TRUE(left.failure.reported_as_disk && left.failure.block_device && left.failure.writing) << what;
        // The extended error is 0x13 plus the failure code, here 0x13 + 0.
        EXPECT_EQ(left.extended, 0x13) << what;
        EXPECT_EQ(dos.disk_resets(), resets + 1) << what;
    }
    EXPECT_EQ(dos.list("A:\\"), (std::vector<std::string>{"OLD.TXT", "KEEP.TXT"}));
    EXPECT_EQ(dos.file_bytes("A:\\OLD.TXT"), "old");
    EXPECT_EQ(dos.file_bytes("A:\\KEEP.TXT"), "keep");
    // The five standard handles and the reader: the abandoned creates left none open.
    EXPECT_EQ(dos.open_handles().size(), 6u);

    std::array<std::uint8_t, 8> buffer{};
    EXPECT_EQ(dos.read(*reader, buffer), 4);
    EXPECT_TRUE(dos.close(*reader).has_value());
    // A refusal that MS-DOS finds before it writes is no hardware failure.
    EXPECT_EQ(dos.delete_file("A:\\MISSING.TXT").error(), DosError::file_not_found);
}

TEST_F(SimulatedFaults, ANotReadyDriveFailsEveryAccess) {
    dos.add_file("B:\\IN.TXT", "in");
    const auto in = dos.open("B:\\IN.TXT", access::read);
    const auto out = dos.create("B:\\OUT.TXT", 0);
    ASSERT_TRUE(in && out);
    // Written while the drive still works, so that closing this handle later has something to put
    // on the disk.
    ASSERT_EQ(dos.write(*out, bytes_of("written")), 7);
    dos.set_not_ready('B');
    dos.set_critical_error_handler(throwing_handler);
    FindRecord record;
    dos.set_transfer_area(&record);

    // The last value is the expected writing flag. Delete and rename expect false here, although a
    // write-protected disk reports them as writing. The read asks for no bytes and must still
    // fail.
    const std::tuple<const char*, std::function<void()>, bool> accesses[] = {
        {"open", [&] { (void)dos.open("B:\\IN.TXT", access::read); }, false},
        {"open missing", [&] { (void)dos.open("B:\\NONE.TXT", access::read); }, false},
        {"create", [&] { (void)dos.create("B:\\NEW.TXT", 0); }, true},
        {"find first", [&] { (void)dos.find_first("B:\\*.*", 0); }, false},
        {"delete", [&] { (void)dos.delete_file("B:\\IN.TXT"); }, false},
        {"rename", [&] { (void)dos.rename("B:\\IN.TXT", "B:\\X.TXT"); }, false},
        {"read", [&] { (void)dos.read(*in, std::span<std::uint8_t>{}); }, false},
        {"write", [&] { (void)dos.write(*out, bytes_of("more")); }, true},
        {"close after writing", [&] { (void)dos.close(*out); }, true},
    };
    for (const auto& [what, access, writing] : accesses) {
        const HandlerLeft left = handler_sees(access);
        EXPECT_EQ(left.failure.code, 2) << what;
        EXPECT_EQ(left.failure.drive, 'B') << what;
        EXPECT_EQ(left.failure.writing, writing) << what;
        EXPECT_EQ(left.extended, 0x15) << what;
    }
    // The handler resets the disk only for code 0, and these failures all have code 2.
    EXPECT_EQ(dos.disk_resets(), 0u);
    EXPECT_EQ(dos.current_directory(2), "");  // no disk access
    EXPECT_TRUE(dos.close(*in).has_value());  // nothing to write

    // Once the drive is ready again, nothing from the abandoned calls may show: no NEW.TXT, no
    // "more" in OUT.TXT. The close that failed left its handle open, so closing it now succeeds.
    dos.set_not_ready('B', false);
    EXPECT_EQ(dos.list("B:\\"), (std::vector<std::string>{"IN.TXT", "OUT.TXT"}));
    EXPECT_EQ(dos.file_bytes("B:\\OUT.TXT"), "written");
    EXPECT_TRUE(dos.close(*out).has_value());
}

TEST_F(SimulatedFaults, WithoutAHandlerAHardwareFailureIsAGeneralFailure) {
    dos.add_file("A:\\X.TXT", "x");
    dos.set_not_ready('A');
    // The call returns an ordinary error here; the extended error 0x15 and the mark in the log are
    // what still tell it from other failures.
    EXPECT_EQ(dos.open("A:\\X.TXT", access::read).error(), DosError::general_failure);
    EXPECT_EQ(dos.extended_error(), 0x15);
    EXPECT_TRUE(dos.calls(DosCall::open).back().hardware_failure);
    EXPECT_EQ(dos.open_handles().size(), 5u);
}

TEST_F(SimulatedFaults, TheHandlerCanReleaseTheHandleOfAFailingClose) {
    const auto out = dos.create("A:\\OUT.TXT", 0);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(dos.write(*out, bytes_of("data")), 4);
    dos.set_not_ready('A');
    dos.set_critical_error_handler(throwing_handler);
    // The handler closes the handle while the first close is still failing. That inner close must
    // succeed although the drive is not ready, or the handler would be entered again.
    handle_to_release = *out;
    EXPECT_EQ(handler_sees([&] { (void)dos.close(*out); }).failure.code, 2);
    EXPECT_EQ(dos.open_handles().size(), 5u);
    // The handler's own calls follow the failing one in the log.
    const auto& log = dos.log();
    // Checked before counting back from the end, as the unsigned size would wrap on a shorter log.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[log.size() - 4].call, DosCall::close);
    EXPECT_TRUE(log[log.size() - 4].hardware_failure);
    EXPECT_EQ(log[log.size() - 3].call, DosCall::extended_error);
    EXPECT_EQ(log[log.size() - 2].call, DosCall::version);
    EXPECT_EQ(log.back().call, DosCall::close);
    EXPECT_FALSE(log.back().error.has_value());
}

TEST_F(SimulatedFaults, AnInjectedHardwareFailureReachesTheHandler) {
    dos.set_critical_error_handler(throwing_handler);
    // Handle 4 is the printer, so a fault named PRN finds a write that passes only the handle.
    dos.inject({.call = DosCall::write, .name = "PRN", .hardware = device_failure("PRN", 9, Transfer::writing)});
    const HandlerLeft left = handler_sees([&] { (void)dos.write(4, bytes_of("page")); });
    EXPECT_EQ(left.failure.code, 9);
    EXPECT_FALSE(left.failure.reported_as_disk);
    EXPECT_FALSE(left.failure.block_device);
    // The name is padded with blanks to eight characters, so the view is given its length instead
    // of relying on a terminator.
    EXPECT_EQ(std::string_view(left.failure.device_name.data(), 8), "PRN     ");
    // Again 0x13 plus the code: 0x13 + 9 = 0x1C.
    EXPECT_EQ(left.extended, 0x1C);

    dos.add_file("SHARED.TXT", "s");
    // When a fault gives both, its extended value is what the handler reads, not the one derived
    // from code 0x0C.
    dos.inject({.call = DosCall::open,
                .name = "SHARED.TXT",
                .extended = extended::sharing_violation,
                .hardware = disk_failure('C', 0x0C)});
    EXPECT_EQ(handler_sees([&] { (void)dos.open("SHARED.TXT", access::read); }).extended, extended::sharing_violation);
}

TEST_F(SimulatedFaults, AWriteLimitCutsAWriteAtTheExactByte) {
    const auto tmp = dos.create("TMP", 0);
    const auto other = dos.create("OTHER", 0);
    ASSERT_TRUE(tmp && other);
    // The first block takes 512 of the 700 bytes, the second gets the remaining 188, and the third
    // gets 0. The limit shows as a short count, not as an error, and blocks written to OTHER don't
    // use it up.
    dos.limit_writes({.name = "TMP", .after_bytes = 700});
    const std::string block(512, 'x');
    EXPECT_EQ(dos.write(*tmp, std::span<const std::uint8_t>{}), 0);
    EXPECT_EQ(dos.write(*tmp, bytes_of(block)), 512);
    EXPECT_EQ(dos.write(*other, bytes_of(block)), 512);
    EXPECT_EQ(dos.write(*tmp, bytes_of(block)), 188);
    EXPECT_EQ(dos.write(*tmp, bytes_of(block)), 0);
    EXPECT_EQ(dos.file_bytes("TMP")->size(), 700u);

    // Chosen by handle this time; a limit of 0 lets no further byte through.
    dos.limit_writes({.handle = *other, .after_bytes = 0});
    EXPECT_EQ(dos.write(*other, bytes_of("y")), 0);
}

TEST_F(SimulatedFaults, MemoryResizeAnswersAsAskedOrAsInjected) {
    StartState state;
    // The limit itself is granted and one more is refused, so the test pins the exact boundary.
    state.memory_after_program = 0x8000;
    dos.set_start_state(state);
    EXPECT_TRUE(dos.resize_memory(0x8000).has_value());
    EXPECT_EQ(dos.resize_memory(0x8001).error(), DosError::not_enough_memory);
    for (DosError error : {DosError::arena_trashed, DosError::not_enough_memory, DosError::invalid_block}) {
        // A request for 0x100 would fit, so the error can come only from the fault, which is used
        // up by that one call.
        dos.inject({.call = DosCall::resize_memory, .error = error});
        EXPECT_EQ(dos.resize_memory(0x100).error(), error);
        EXPECT_EQ(dos.extended_error(), static_cast<std::uint16_t>(error));
    }
    // Refused requests are recorded as well, with the size that was asked.
    EXPECT_EQ(dos.memory_requests(), (std::vector<std::uint32_t>{0x8000, 0x8001, 0x100, 0x100, 0x100}));
}

TEST_F(SimulatedFaults, TheLogShowsTheCallPattern) {
    dos.add_file("IN.TXT", std::string(1000, 'a'));
    const auto in = dos.open("IN.TXT", access::read);
    ASSERT_TRUE(in.has_value());
    // Drops the open from the log, so that the three entries counted below are the reads alone.
    dos.clear_log();
    std::array<std::uint8_t, 512> buffer{};
    // An error counts as 0 too and ends the loop. For 1000 bytes the answers are 512, 488 and then
    // 0 at the end.
    while (dos.read(*in, buffer).value_or(0) != 0) {
    }
    EXPECT_EQ(dos.answers(DosCall::read), (std::vector<std::uint32_t>{512, 488, 0}));
    EXPECT_EQ(dos.log().size(), 3u);
    // The standard handles take 0 to 4, so the first file opened gets 5.
    EXPECT_EQ(describe(dos.log().front()), "3Fh read handle 5 asked 512 answered 512");

    (void)dos.rename("IN.TXT", "C:\\OUT.TXT");
    const LoggedCall& rename = dos.log().back();
    // The log keeps both names as the caller spelled them, not as full paths.
    EXPECT_EQ(rename.path, "IN.TXT");
    EXPECT_EQ(rename.new_path, "C:\\OUT.TXT");
    EXPECT_FALSE(rename.error.has_value());
    (void)dos.open("MISSING", access::write);
    // For an open, the number asked is the access mode.
    EXPECT_EQ(describe(dos.log().back()), "3Dh open \"MISSING\" asked 1 error 02h");
}

TEST_F(SimulatedFaults, ProgramEndsAreThrownAfterTheyAreRecorded) {
    // end_program must not return to the program, so it leaves by throwing; the end is recorded
    // first and can be read after the catch.
    try {
        dos.end_program(3);
        ADD_FAILURE() << "end_program returned";
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.exit_code, 3);
    }
    ASSERT_TRUE(dos.program_end().has_value());
    EXPECT_EQ(dos.program_end()->exit_code, 3);

    SimulatedDos dos1;
    dos1.set_version({1, 25});
    EXPECT_EQ(dos1.version().major, 0);  // MS-DOS 1 does not know function 30h
    EXPECT_THROW(dos1.end_program_without_code(), ProgramEnded);
    // An end without a code is kept apart from exit code 0.
    EXPECT_EQ(dos1.program_end()->exit_code, std::nullopt);
}

TEST_F(SimulatedFaults, TheMachineStateIsKeptForTheProgram) {
    EXPECT_EQ(dos.version().major, 5);
    dos.set_version({2, 0});
    EXPECT_EQ(dos.version().major, 2);
    EXPECT_EQ(dos.version().minor, 0);

    EXPECT_FALSE(dos.break_checking());
    dos.set_break_checking(true);
    EXPECT_TRUE(dos.break_checking());

    EXPECT_EQ(dos.critical_error_handler(), nullptr);
    dos.set_critical_error_handler(throwing_handler);
    // The handler set last can be read back, which lets a program save it and restore it later.
    EXPECT_EQ(dos.critical_error_handler(), &throwing_handler);

    dos.disk_reset();
    EXPECT_EQ(dos.disk_resets(), 1u);
    EXPECT_EQ(dos.calls(DosCall::disk_reset).size(), 1u);
}

TEST(CommandTailArea, IsBuiltAsMsDosBuildsIt) {
    // The first byte counts the characters, which start at index 1; the closing 0x0D is not
    // counted, so with 10 characters it stands at index 11.
    const auto area = command_tail_area(" notes.txt");
    EXPECT_EQ(area[0], 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.data() + 1), 10), " notes.txt");
    EXPECT_EQ(area[11], 0x0D);

    // A tail of 200 is cut to 126: the characters fill 1 to 126 and the 0x0D still fits at 127.
    const auto longest = command_tail_area(std::string(200, 'x'));
    EXPECT_EQ(longest[0], 126);
    EXPECT_EQ(longest[126], 'x');
    EXPECT_EQ(longest[127], 0x0D);

    SimulatedDos dos;
    dos.set_command_tail("");
    EXPECT_EQ(dos.start_state().command_tail_area[0], 0);
    EXPECT_EQ(dos.start_state().command_tail_area[1], 0x0D);
}

}  // namespace
}  // namespace korvelin::platform
