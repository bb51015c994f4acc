// The hardware-failure handler: every row of its table, and what it asks of MS-DOS on the way.
#include <gtest/gtest.h>
#include <ostream>

#include <string>

#include "platform/current.h"
#include "services/frame/failure_state.h"
#include "support/run_harness.h"

namespace korvelin::frame {
namespace {

using korvelin::testing::run_with_trap;
using platform::DosCall;
using platform::HardwareFailure;
using platform::SimulatedDos;

HardwareFailure character_device(std::string_view name, std::uint8_t code) { return platform::device_failure(name, code); }

// A disk failure as MS-DOS reports some of them: not called a disk failure, on a block device.
HardwareFailure block_device_not_called_disk(char drive, std::uint8_t code) {
    HardwareFailure failure = platform::disk_failure(drive, code);
    failure.reported_as_disk = false;
    failure.block_device = true;
    return failure;
}

struct Row {
    const char* name;
    HardwareFailure failure;
    std::optional<std::uint16_t> extended;  // what 59h answers; by default 13h plus the code
    platform::Version version{5, 0};
    Failure raised;
    std::string device;
};

// The test output names a case, not its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class HardwareFailureTest : public ::testing::TestWithParam<Row> {};

void opening_service(const Site& site = Site::current()) {
    const ServiceCall call(site);
    (void)platform::dos().open("A:\\NOTES.TXT", platform::access::read);
    ADD_FAILURE() << "the open came back";
}

TEST_P(HardwareFailureTest, RaisesItsRunError) {
    const Row& row = GetParam();
    SimulatedDos dos;
    dos.set_version(row.version);
    dos.inject({.call = DosCall::open, .extended = row.extended, .hardware = row.failure});
    static std::string device;
    const auto ending = run_with_trap(
        dos, [] { opening_service(); }, [] { device = failing_device(); });
    EXPECT_EQ(ending.trapped, row.raised);
    EXPECT_EQ(ending.output, "") << "the trap takes it like any other run error; MS-DOS asks nothing";
    EXPECT_EQ(ending.exit_code, 1);
    EXPECT_EQ(device, row.device);
    // Only a write-protected disk has its buffers reset.
    EXPECT_EQ(dos.disk_resets(), row.failure.code == 0 ? 1u : 0u);
    // The extended error is asked on MS-DOS 3 and later only; 30h leaves the critical-error state.
    EXPECT_EQ(dos.calls(DosCall::extended_error).size(), row.version.major >= 3 ? 1u : 0u);
    EXPECT_EQ(dos.calls(DosCall::version).size(), 2u) << "start-up's and the handler's";
}

constexpr std::uint16_t sharing = 32;
constexpr std::uint16_t lock = 33;

INSTANTIATE_TEST_SUITE_P(
    Table, HardwareFailureTest,
    ::testing::Values(
        Row{"SharingViolation", platform::disk_failure('C', 0x0C), sharing, {5, 0}, Failure::permission_denied, "C:"},
        Row{"LockViolation", platform::disk_failure('C', 0x0C), lock, {3, 30}, Failure::permission_denied, "C:"},
        // MS-DOS 2 has no extended error: a sharing answer is never seen.
        Row{"SharingOnDos2", platform::disk_failure('C', 0x0C), sharing, {2, 11}, Failure::device_io_error, "C:"},
        // The sharing test comes first, even before a write-protected disk.
        Row{"SharingBeforeWriteProtected", platform::disk_failure('A', 0x00), sharing, {5, 0}, Failure::permission_denied, "A:"},
        Row{"WriteProtected", platform::disk_failure('A', 0x00), {}, {5, 0}, Failure::permission_denied, "A:"},
        Row{"UnitNotRecognised", platform::disk_failure('B', 0x01), {}, {5, 0}, Failure::device_unavailable, "B:"},
        Row{"OutOfPaper", character_device("PRN", 0x09), {}, {5, 0}, Failure::out_of_paper, "PRN     "},
        Row{"WriteFault", character_device("LPT1", 0x0A), {}, {5, 0}, Failure::device_fault, "LPT1    "},
        Row{"WriteFaultOnADisk", platform::disk_failure('A', 0x0A), {}, {5, 0}, Failure::device_fault, "A:"},
        Row{"DeviceNotReady", character_device("AUX", 0x02), {}, {5, 0}, Failure::device_timeout, "AUX     "},
        Row{"DeviceOther", character_device("COM1", 0x0C), {}, {5, 0}, Failure::device_io_error, "COM1    "},
        Row{"DiskNotReady", platform::disk_failure('A', 0x02), {}, {5, 0}, Failure::disk_not_ready, "A:"},
        Row{"DiskNotReadyOnDos2", platform::disk_failure('A', 0x02), {}, {2, 10}, Failure::disk_not_ready, "A:"},
        Row{"MediumNotRecognised", platform::disk_failure('A', 0x07), {}, {5, 0}, Failure::disk_media_error, "A:"},
        Row{"DiskOther", platform::disk_failure('A', 0x04), {}, {5, 0}, Failure::device_io_error, "A:"},
        // A block device counts as a disk whatever MS-DOS calls the failure.
        Row{"BlockDeviceNotReady", block_device_not_called_disk('A', 0x02), {}, {5, 0}, Failure::disk_not_ready, "A:"},
        Row{"BlockDeviceMedium", block_device_not_called_disk('A', 0x07), {}, {5, 0}, Failure::disk_media_error, "A:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HardwareFailure, TheFailurePositionIsTheConvertersCall) {
    SimulatedDos dos;
    dos.set_not_ready('A');
    static Site site;
    const auto ending = run_with_trap(dos, [] {
        site = Site::current();
        opening_service(site);
    });
    EXPECT_EQ(ending.trapped, Failure::disk_not_ready);
    EXPECT_EQ(ending.trapped_position, position_of(site));
}

TEST(HardwareFailure, TheHandlerIsOnlyTheRunsOwn) {
    // After the run the previous handler is back: a hardware failure is a plain failed call again.
    SimulatedDos dos;
    run_with_trap(dos, [] { end_cleanly(); });
    dos.set_not_ready('A');
    const auto opened = dos.open("A:\\NOTES.TXT", platform::access::read);
    EXPECT_FALSE(opened);
}

}  // namespace
}  // namespace korvelin::frame
