// The simulated character devices, the standard handles and their redirection, the console and keyboard.
#include <gtest/gtest.h>

#include <string>

#include "platform/simulated/simulated_dos.h"

namespace korvelin::platform {

// Exercises a SimulatedDos through its handle calls, on character devices opened by name and on
// the standard handles. Each fixture test gets its own simulation in C:\WORK, opens, redirects or
// uses a handle, and checks the answer together with the device information word or the bytes that
// arrived. Screen bytes and standard output bytes are kept apart, since handle 1 can be redirected
// while other handles still write to the screen. Keyboard tests fill the type-ahead first, then
// read or flush it. PrintTo has to stay in the namespace of DosError, or the test framework can't
// find it.
[[maybe_unused]] static void PrintTo(DosError error, std::ostream* out) {
    *out << std::hex << std::uppercase << static_cast<unsigned>(error) << std::dec << "h";
}

namespace {

// The span borrows the characters, so the text must outlive the call it is passed to; string
// literals do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Comparing the masked word with this whole value demands all three bits, while comparing it with
// character_device alone demands that both console bits are clear.
constexpr std::uint16_t console_bits = device_info::character_device | device_info::console_input | device_info::console_output;

class SimulatedDevices : public ::testing::Test {
protected:
    // The relative names in the tests, such as OUT.TXT, resolve in C:\WORK, so the directory is
    // made before it is entered.
    SimulatedDevices() {
        dos.make_directory("C:\\WORK");
        dos.set_current_directory("C:\\WORK");
    }

    // ASSERT macros can't be used in a function that returns a value, so a missing answer is
    // recorded as a failure and 0 is handed back.
    std::uint16_t information(Handle handle) {
        const auto info = dos.device_information(handle);
        EXPECT_TRUE(info.has_value());
        return info.value_or(0);
    }

    SimulatedDos dos;
};

TEST_F(SimulatedDevices, DeviceNamesWorkInAnyDirectoryWithAnyExtension) {
    // The second value holds only the expected kind bits; 0 stands for a device that is neither
    // console, NUL nor clock.
    const std::pair<std::string_view, std::uint16_t> cases[] = {
        {"NUL", device_info::null_device},
        {"nul.txt", device_info::null_device},
        {"C:\\NUL", device_info::null_device},
        {"\\WORK\\CON", device_info::console_input | device_info::console_output},
        {"CON.DAT", device_info::console_input | device_info::console_output},
        {"AUX", 0},
        {"PRN", 0},
        {"COM1", 0},
        {"COM4.X", 0},
        {"LPT1", 0},
        {"LPT3", 0},
        {"CLOCK$", device_info::clock_device},
    };
    for (const auto& [name, bits] : cases) {
        const auto handle = dos.open(name, access::read_write);
        ASSERT_TRUE(handle.has_value()) << name;
        const std::uint16_t info = information(*handle);
        EXPECT_EQ(info & device_info::character_device, device_info::character_device) << name;
        // Leaves out character_device, which is checked on its own above, so the exact comparison
        // also catches a kind bit that should not be set.
        constexpr std::uint16_t kind_bits =
            device_info::console_input | device_info::console_output | device_info::null_device | device_info::clock_device;
        EXPECT_EQ(info & kind_bits, bits) << name;
        EXPECT_TRUE(dos.close(*handle).has_value());
    }
    // The directory part is still looked up, so a device name does not rescue a path through a
    // missing directory.
    EXPECT_EQ(dos.open("NODIR\\NUL", access::read).error(), DosError::path_not_found);
    // Creating a device succeeds but enters no file, and the empty listing proves the same for the
    // opens in the loop.
    EXPECT_TRUE(dos.create("LPT2", 0).has_value());
    EXPECT_TRUE(dos.list(".").empty());
    // Names that only begin like a device are files.
    EXPECT_EQ(dos.open("NULL", access::read).error(), DosError::file_not_found);
    // COM4.X is a device above, so this pins the end of the COM names between 4 and 5.
    EXPECT_EQ(dos.open("COM5", access::read).error(), DosError::file_not_found);
}

TEST_F(SimulatedDevices, ConsoleReadsTheTypeAheadAndWritesToTheScreen) {
    const auto con = dos.open("CON", access::read_write);
    ASSERT_TRUE(con.has_value());
    dos.type_ahead("ab");
    // One byte of room makes each read take a single key, so "ab" answers 1, 1 and then 0.
    std::array<std::uint8_t, 1> key{};
    EXPECT_EQ(dos.read(*con, key), 1);
    EXPECT_EQ(key[0], 'a');
    EXPECT_EQ(dos.read(*con, key), 1);
    EXPECT_EQ(dos.read(*con, key), 0);  // no key waiting: the end
    EXPECT_EQ(dos.write(*con, bytes_of("shown")), 5);
    EXPECT_EQ(dos.console_bytes(), "shown");
    EXPECT_EQ(dos.standard_output_bytes(), "");  // not handle 1
}

TEST_F(SimulatedDevices, NulGivesNothingAndSwallowsEverything) {
    const auto nul = dos.open("NUL", access::read_write);
    ASSERT_TRUE(nul.has_value());
    std::array<std::uint8_t, 512> buffer{};
    EXPECT_EQ(dos.read(*nul, buffer), 0);
    EXPECT_EQ(dos.write(*nul, bytes_of("gone")), 4);
    // A write of no bytes cuts off a file at its pointer; on a device it just answers 0.
    EXPECT_EQ(dos.write(*nul, std::span<const std::uint8_t>{}), 0);
    EXPECT_EQ(dos.move_pointer(*nul, Origin::end, 0), 0u);
    EXPECT_EQ(dos.console_bytes(), "");
}

TEST_F(SimulatedDevices, RawModeIsRecordedForDevicesOnly) {
    const auto con = dos.open("CON", access::read);
    ASSERT_TRUE(con.has_value());
    const std::uint16_t info = information(*con);
    EXPECT_FALSE(dos.raw_mode(*con));
    // Only the low byte goes back in: a value with anything in the high byte, such as 0x0120
    // below, is refused with invalid_function.
    ASSERT_TRUE(dos.set_device_information(*con, (info & 0xFF) | device_info::raw_mode).has_value());
    EXPECT_TRUE(dos.raw_mode(*con));
    EXPECT_EQ(information(*con) & device_info::raw_mode, device_info::raw_mode);
    EXPECT_FALSE(dos.raw_mode(standard_input));  // a CON opened by name has its own entry
    EXPECT_EQ(dos.set_device_information(*con, 0x0120).error(), DosError::invalid_function);

    dos.add_file("F.TXT", "f");
    const auto file = dos.open("F.TXT", access::read);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(dos.set_device_information(*file, device_info::raw_mode).error(), DosError::invalid_function);
}

TEST_F(SimulatedDevices, AFileReportsItsDriveAndWhetherItWasWritten) {
    dos.make_directory("B:\\");
    const auto file = dos.create("B:\\OUT.TXT", 0);
    ASSERT_TRUE(file.has_value());
    // The low bits hold the drive, counted from 0 for A, so B gives 1; not_at_end stays set until
    // the first write clears it.
    EXPECT_EQ(information(*file), 1 | device_info::not_at_end);
    ASSERT_EQ(dos.write(*file, bytes_of("x")), 1);
    EXPECT_EQ(information(*file), 1);
}

TEST_F(SimulatedDevices, StandardHandlesAreTheConsoleByDefault) {
    EXPECT_EQ(information(standard_input) & console_bits, console_bits);
    EXPECT_EQ(information(standard_output) & console_bits, console_bits);
    EXPECT_EQ(information(standard_error) & console_bits, console_bits);
    EXPECT_EQ(information(3) & console_bits, device_info::character_device);
    EXPECT_EQ(information(4) & console_bits, device_info::character_device);

    EXPECT_EQ(dos.write(standard_output, bytes_of("one ")), 4);
    // console_output goes through handle 1, so its character joins the standard output bytes; "
    // three" goes through handle 2 and shows only on the screen.
    dos.console_output('2');
    EXPECT_EQ(dos.write(standard_error, bytes_of(" three")), 6);
    EXPECT_EQ(dos.console_bytes(), "one 2 three");
    EXPECT_EQ(dos.standard_output_bytes(), "one 2");
}

TEST_F(SimulatedDevices, RedirectedStandardOutputGoesToItsFile) {
    dos.redirect(standard_output, "OUT.TXT");
    EXPECT_EQ(information(standard_output) & device_info::character_device, 0);
    EXPECT_EQ(information(standard_input) & console_bits, console_bits);
    EXPECT_EQ(dos.write(standard_output, bytes_of("report")), 6);
    // The single-character call follows the redirection too, which is why "!" lands in the file
    // right after "report".
    dos.console_output('!');
    EXPECT_EQ(dos.file_bytes("OUT.TXT"), "report!");
    EXPECT_EQ(dos.standard_output_bytes(), "report!");
    EXPECT_EQ(dos.console_bytes(), "");
    // Function 06h with FFh asks for a key: nothing is written.
    dos.console_output(0xFF);
    EXPECT_EQ(dos.file_bytes("OUT.TXT"), "report!");
}

TEST_F(SimulatedDevices, StandardHandlesCanBeRedirectedToADevice) {
    dos.redirect(standard_output, "NUL");
    const std::uint16_t info = information(standard_output);
    EXPECT_EQ(info & device_info::character_device, device_info::character_device);
    EXPECT_EQ(info & (device_info::console_input | device_info::console_output), 0);
    dos.console_output('x');
    EXPECT_EQ(dos.console_bytes(), "");
    // The standard output bytes record what was sent to handle 1, even where NUL then drops it.
    EXPECT_EQ(dos.standard_output_bytes(), "x");

    dos.add_file("IN.TXT", "typed");
    dos.redirect(standard_input, "IN.TXT");
    EXPECT_EQ(information(standard_input) & device_info::character_device, 0);
    std::array<std::uint8_t, 16> buffer{};
    // The buffer has room for 16, so the answer 5 comes from the length of "typed".
    EXPECT_EQ(dos.read(standard_input, buffer), 5);
    // Input redirected from a file can be read but not written.
    EXPECT_EQ(dos.write(standard_input, bytes_of("no")).error(), DosError::access_denied);
}

TEST_F(SimulatedDevices, FlushKeyboardEmptiesTheTypeAheadAndMayWaitForAKey) {
    dos.type_ahead("pending");
    EXPECT_EQ(dos.flush_keyboard(KeyboardWait::none), std::nullopt);
    EXPECT_EQ(dos.keys_waiting(), 0u);

    dos.type_ahead("x");
    // These keys arrive only after the flush, so "x" is thrown away and "k" is the key returned.
    dos.press_later("k");
    EXPECT_EQ(dos.flush_keyboard(KeyboardWait::read_key_without_echo), 'k');
    EXPECT_EQ(dos.keys_waiting(), 0u);
    // With no later key left the wait ends with no answer instead of hanging; once a default key
    // is set, that key answers.
    EXPECT_EQ(dos.flush_keyboard(KeyboardWait::read_key_without_echo), std::nullopt);
    dos.set_default_key('\r');
    EXPECT_EQ(dos.flush_keyboard(KeyboardWait::read_key_without_echo), '\r');
    // The wait that found no key is recorded as well, hence three entries after the first.
    EXPECT_EQ(dos.keyboard_flushes(), (std::vector<KeyboardWait>{KeyboardWait::none, KeyboardWait::read_key_without_echo,
                                                                 KeyboardWait::read_key_without_echo,
                                                                 KeyboardWait::read_key_without_echo}));
    EXPECT_EQ(dos.console_bytes(), "");  // without echo
}

}  // namespace
}  // namespace korvelin::platform
