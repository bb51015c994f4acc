// MS-DOS devices on the host: the device names, the console with and without a terminal, the standard handles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <set>

#include "host_face.h"
#include "host_test_support.h"
#include "platform/host/gathering_dos.h"

namespace korvelin::testing {
namespace {

using platform::DosError;
using platform::Handle;
namespace access = platform::access;
namespace device_info = platform::device_info;

// A character device whose input has not ended; the null device's input always has.
constexpr std::uint16_t character = device_info::character_device | device_info::not_at_end;
constexpr std::uint16_t null_word = device_info::character_device | device_info::null_device;
// The device word expected for the console: the bits of any character device, plus one bit each
// for console input and console output.
constexpr std::uint16_t console = character | device_info::console_input | device_info::console_output;

// GoogleTest builds a new fixture for each test, so no handle or file left in one test's HostFace
// reaches the next. Tests that change descriptors 0 to 2 or the session do not use dos(); they
// build a HostDos of their own in a child process.
class HostDevices : public ::testing::Test {
protected:
    platform::Dos& dos() { return face.dos(); }
    HostFace face;
};

// A printer that cannot be reached is a device that is not ready, and the host says which printer.
TEST_F(HostDevices, APrinterThatIsNotReadyGivesItsReason) {
    // This comes before the first printer call of the test, so the refusal below is the first one
    // whose reason can be taken.
    face.make_printer_unusable();
    const std::uint8_t byte = 'x';
    EXPECT_FALSE(dos().printer_output(std::span(&byte, 1)).has_value());
    EXPECT_EQ(dos().take_refusal_reason(), "the printer (KORVELIN_PRINTER, else /dev/lp0) cannot be opened or written");
    EXPECT_EQ(dos().take_refusal_reason(), "") << "taken, the reason is gone";
}

// Each name is first opened and then created, and both must give the same device. Letter case, an
// extension, a trailing dot and a folder in front make no difference to which device a name
// reaches.
TEST_F(HostDevices, EveryDeviceNameOpensItsDeviceWithNothingAttached) {
    // The folder must exist because two of the names lead through it, and it must still be empty
    // at the end of the test.
    face.make_directory("SUB");
    const std::pair<std::string, std::uint16_t> cases[] = {
        {"NUL", null_word},
        {"nul.txt", null_word},
        {"SUB\\Aux.Dat", character},
        {"PRN", character},
        {"COM1", character},
        {"com4", character},
        {"LPT1", character},
        {"LPT3.", character},
        {"CLOCK$", character | device_info::clock_device},
        {face.current_dos_directory() + "\\SUB\\clock$.bin", character | device_info::clock_device},
    };
    for (const auto& [name, word] : cases) {
        for (const bool created : {false, true}) {
            auto handle = created ? dos().create(name, 0) : dos().open(name, access::read_write);
            // This is an ASSERT because the lines below dereference the handle, which an empty
            // result does not allow.
            ASSERT_TRUE(handle.has_value()) << name;
            EXPECT_EQ(dos().device_information(*handle), word) << name;
            // The full count of 7 comes back although nothing takes the bytes, so a program sees a
            // successful write.
            EXPECT_EQ(dos().write(*handle, as_bytes("dropped")), 7) << name;
            std::uint8_t buffer[16];
            // A count of 0 is the end of the input. It comes at once, even for devices whose word
            // carries the not_at_end bit.
            EXPECT_EQ(dos().read(*handle, buffer), 0) << name;
            EXPECT_EQ(dos().move_pointer(*handle, platform::Origin::end, 0), 0u);
            // Raw mode is accepted and shows in the device word; a high byte is not.
            EXPECT_TRUE(dos().set_device_information(*handle, (word & 0xFF) | device_info::raw_mode));
            // Just the low byte was passed in, yet the expected word is built from the whole of
            // `word`: setting the mode must leave the device's high byte as it was.
            EXPECT_EQ(dos().device_information(*handle), word | device_info::raw_mode) << name;
            // The low byte of 0x8080 is 0x80 and its high byte is 0x80 too. It is the nonzero high
            // byte that makes the call an invalid function.
            EXPECT_EQ(dos().set_device_information(*handle, 0x8080).error(), DosError::invalid_function);
            EXPECT_TRUE(dos().close(*handle));
        }
    }
    // An iterator that equals the default one is at its end, so the folder is empty: creating
    // SUB\Aux.Dat and SUB\clock$.bin made no host file.
    EXPECT_EQ(std::filesystem::directory_iterator(face.folder() / "SUB"), std::filesystem::directory_iterator());
}

TEST_F(HostDevices, DeviceNamesShadowHostFilesAndAreNeverDeletedRenamedOrReported) {
    // Three of the host files carry device names in lower case, and a.txt is an ordinary file to
    // compare them with.
    for (const char* name : {"nul.txt", "lpt1", "con", "a.txt"}) face.put_file(name, "file");
    auto handle = dos().open("NUL.TXT", access::write);
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(dos().write(*handle, as_bytes("xx")), 2);
    EXPECT_TRUE(dos().close(*handle));
    // The two bytes went to the null device; the host file of the same name still holds its four.
    EXPECT_EQ(face.file_bytes("nul.txt"), "file");

    // The first three names have a host file behind them and the bare NUL has none. All four are
    // refused alike, so the refusal follows from the name and not from what the folder holds.
    for (const char* name : {"NUL.TXT", "LPT1", "CON", "NUL"}) {
        EXPECT_EQ(dos().delete_file(name).error(), DosError::access_denied) << name;
        EXPECT_EQ(dos().rename(name, "B.TXT").error(), DosError::access_denied) << name;
        // A device name is no target either. The source must survive these attempts, because the
        // search below expects to find A.TXT.
        EXPECT_EQ(dos().rename("A.TXT", name).error(), DosError::access_denied) << name;
    }
    // The searches write what they find into this record, so it has to be set as the transfer area
    // before find_first and stay alive until the last search.
    platform::FindRecord record;
    dos().set_transfer_area(&record);
    // The pattern matches four host files, but the three with device names are passed over. The
    // one result is a.txt, reported in upper case.
    ASSERT_TRUE(dos().find_first("*.*", 0));
    EXPECT_STREQ(record.name.data(), "A.TXT");
    EXPECT_EQ(dos().find_next().error(), DosError::no_more_files);
    // Asking for a device by its exact name finds nothing as well.
    EXPECT_EQ(dos().find_first("NUL", 0).error(), DosError::no_more_files);
    EXPECT_EQ(face.file_bytes("lpt1"), "file");
}

TEST_F(HostDevices, WithoutATerminalTheConsoleGivesNoDataAndDropsWhatIsWritten) {
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    // The child gives up its terminal and replaces its standard output, which would otherwise stay
    // changed for the rest of the test program.
    const auto outcome = run_in_child([&](ChildChecks& check) {
        ::setsid();  // a new session has no controlling terminal
        ::dup2(output[1], 1);
        ::close(output[0]);
        // The HostDos is built after the session and descriptor 1 have changed, so it starts out
        // in the situation under test.
        platform::HostDos dos(0, nullptr);
        for (const char* name : {"CON", "con.txt"}) {
            auto handle = dos.open(name, access::read_write);
            check.check(handle.has_value(), "the console opens without a terminal");
            // Without a handle the checks below would dereference an empty result, so the child
            // stops here with the failure noted.
            if (!handle) return;
            check.check(dos.device_information(*handle) == console, "the console's device word");
            std::uint8_t byte;
            // A count of 0 must come back without waiting, or the child would hang here with
            // nobody to type.
            check.check(dos.read(*handle, std::span(&byte, 1)) == 0, "reading gives no data at once");
            check.check(dos.write(*handle, as_bytes("hello")) == 5, "writing is accepted");
            check.check(dos.close(*handle).has_value(), "close");
        }
    });
    ::close(output[1]);
    // The child has ended and the parent has closed its own write end, so no writer is left and
    // the read cannot block. It returns 0, the end of the pipe, if the child wrote nothing to it.
    char buffer[64];
    EXPECT_EQ(::read(output[0], buffer, sizeof buffer), 0) << "nothing written to CON reaches standard output";
    ::close(output[0]);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
}

// The child takes the pseudo-terminal as its own and talks to CON, while the second function plays
// the person at the other end: it waits for the text and then answers with a key.
TEST_F(HostDevices, TheConsoleIsTheControllingTerminal) {
    const PseudoTerminal terminal;
    if (!terminal.usable()) GTEST_SKIP() << "no pseudo-terminals";
    // It lives outside both functions so that the text gathered while the child runs can be
    // checked after it has ended.
    std::string shown;
    const auto outcome = run_in_child(
        [&](ChildChecks& check) {
            const int own = terminal.take_as_controlling_terminal();
            check.check(own >= 0, "the terminal becomes ours");
            // The terminal must already be the controlling one when the HostDos is made and CON is
            // opened, since that is the terminal the console stands for.
            platform::HostDos dos(0, nullptr);
            auto handle = dos.open("CON", access::read_write);
            check.check(handle.has_value(), "open CON");
            if (!handle) return;
            check.check(dos.device_information(*handle) == console, "the console's device word");
            check.check(dos.write(*handle, as_bytes("hi!")) == 3, "write to the terminal");
            std::uint8_t key = 0;
            // This read waits for the parent, which sends "k" and a line feed after it has seen
            // "hi!". The line feed completes the line for a terminal that hands over input line by
            // line.
            check.check(dos.read(*handle, std::span(&key, 1)) == 1 && key == 'k', "read the keyboard");
            check.check(dos.close(*handle).has_value(), "close");
        },
        [&] {
            char buffer[64];
            // One read may return just a part of the text, so the pieces are joined until "hi!"
            // appears somewhere in them.
            while (shown.find("hi!") == std::string::npos) {
                const auto n = ::read(terminal.master, buffer, sizeof buffer);
                // An end or an error ends the loop, and the check of `shown` after the child then
                // fails instead of the test waiting on.
                if (n <= 0) break;
                shown.append(buffer, static_cast<std::size_t>(n));
            }
            (void)!::write(terminal.master, "k\n", 2);
        });
    EXPECT_NE(shown.find("hi!"), std::string::npos);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
}

TEST_F(HostDevices, StandardHandlesReportWhatStandsBehindThem) {
    const PseudoTerminal terminal;
    const std::string file = face.host_path("redirected.txt").string();
    const auto outcome = run_in_child([&](ChildChecks& check) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) return;
        struct Case {
            const char* what;
            int fd;
            std::uint16_t word;
        };
        // The null device gives null_word and /dev/zero, a character device that is neither null
        // nor a terminal, gives the plain character word. The pipe and the file share the word 2,
        // which has no device bit.
        std::vector<Case> cases = {
            {"the null device", ::open("/dev/null", O_RDWR), null_word},
            {"another character device", ::open("/dev/zero", O_RDWR), character},
            {"a pipe", pipe_ends[1], 2},
            {"a file", ::open(file.c_str(), O_RDWR | O_CREAT, 0600), 2},
        };
        // O_NOCTTY keeps the open from making this terminal the controlling one of the child. A
        // terminal behind a standard handle gives the same word as CON.
        if (terminal.usable()) cases.push_back({"a terminal", ::open(terminal.other_side.c_str(), O_RDWR | O_NOCTTY), console});
        for (const Case& c : cases) {
            for (int standard = 0; standard <= 2; ++standard) {
                ::dup2(c.fd, standard);
                // A new HostDos is made for each descriptor, after dup2 has put the case behind
                // it, so no answer can stem from the case before.
                platform::HostDos dos(0, nullptr);
                check.check(dos.device_information(static_cast<Handle>(standard)) == c.word, c.what);
                // The null word shares the character_device bit with `character` and so counts as
                // a device, although it lacks not_at_end. The word 2 shares no bit with it and
                // does not.
                const bool device = (c.word & character) != 0;
                // The word's own low byte is handed back, which a device must accept and a file or
                // pipe must refuse.
                check.check(dos.set_device_information(static_cast<Handle>(standard), c.word & 0xFF).has_value() == device,
                            std::string(c.what) + ": 4401h only on a device");
            }
        }
    });
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
}

// The screen's bytes to a standard output that is a pipe leave in the writes that one-byte writes
// of them would make: each line at its line feed, a buffer that fills at once, the rest at the end.
TEST_F(HostDevices, ScreenBytesToAPipeLeaveAsTheirOneByteWritesWould) {
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    const auto outcome = run_in_child([&](ChildChecks& check) {
        ::dup2(output[1], 1);
        ::fcntl(output[0], F_SETFL, O_NONBLOCK);
        // Takes what the pipe holds at this moment. The read end does not block, so an empty pipe
        // makes the read fail and gives an empty string instead of a wait.
        const auto pending = [&] {
            // The size is above the 65536 bytes that a Linux pipe holds by default, so one read
            // can empty it.
            std::string got(70000, '\0');
            const auto n = ::read(output[0], got.data(), got.size());
            got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            return got;
        };
        const std::string long_line(5000, 'x');
        // The same text goes out first as one-byte writes and then as whole pieces, and both
        // passes must meet the same expectations.
        for (const bool together : {false, true}) {
            const std::string label = together ? "together: " : "one by one: ";
            const auto put = [&](platform::Dos& dos, std::string_view text) {
                if (together) {
                    dos.write_standard_output_bytes(as_bytes(text));
                } else {
                    for (const char c : text) (void)dos.write(platform::standard_output, as_bytes(std::string_view(&c, 1)));
                }
            };
            {
                // The inner block ends the life of this object before the last check, because its
                // destruction is what sends out the bytes still waiting.
                platform::GatheringDos dos(0, nullptr);
                put(dos, "one\ntwo\nthr");
                // The first 8 bytes end with the second line feed and leave. The 3 bytes of "thr"
                // have no line feed yet and stay behind.
                check.check(pending() == "one\ntwo\n", label + "whole lines go out, the rest waits");
                put(dos, long_line);
                // The 3 waiting bytes and the first 4093 of the long line make 4096, a full
                // buffer, which leaves without a line feed. The other 5000 - 4093 = 907 bytes
                // wait.
                check.check(pending() == "thr" + long_line.substr(0, 4093), label + "a full buffer goes out at once");
                put(dos, "ee");
            }
            // At the end 907 bytes of the long line and the 2 of "ee" come out, 909 in all, though
            // no line feed followed them.
            check.check(pending() == long_line.substr(4093) + "ee", label + "the rest goes out at the end");
        }
    });
    ::close(output[0]);
    ::close(output[1]);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
}

// A standard descriptor that the program was started without is the null device from then on, so
// that no file opened later takes its number and receives what is written to the handle.
TEST_F(HostDevices, ClosedStandardHandlesAreTheNullDevice) {
    const auto outcome = run_in_child([&](ChildChecks& check) {
        for (const int fd : {0, 1, 2}) ::close(fd);
        // Building the object is all that happens between closing the descriptors and checking
        // them, so the constructor has to fill the three places.
        platform::HostDos dos(0, nullptr);
        struct stat null_device {};
        ::stat("/dev/null", &null_device);
        for (int standard = 0; standard <= 2; ++standard) {
            struct stat behind {};
            // For a device file st_rdev names the device itself, so equal numbers mean the same
            // device whatever path was opened. A descriptor still closed would make fstat fail.
            check.check(::fstat(standard, &behind) == 0 && S_ISCHR(behind.st_mode) && behind.st_rdev == null_device.st_rdev,
                        "the descriptor is the null device");
            check.check(dos.device_information(static_cast<Handle>(standard)) == null_word, "the handle is NUL");
        }
        // The host gives a new file the lowest free number, so a gap left among 0, 1 and 2 would
        // show here as a number below 3.
        const int later = ::open("/dev/null", O_RDONLY);
        check.check(later > 2, "a file opened later gets a number of its own");
    });
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.failures, "");
}

}  // namespace
}  // namespace korvelin::testing
