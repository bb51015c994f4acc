// The services meet other users and other runs as the host shows them: a TMP held by another run,
// another user's TMP or a second name of another file, and an input that changed after it was read.
#include <gtest/gtest.h>

#include "files_fixture.h"
#include "services/files/channels.h"
#include "services/files/deletion.h"
#include "services/files/reader.h"

namespace korvelin::files {
namespace {

using frame::Failure;
using platform::SimulatedDos;
using testing::FilesTest;

class Outsiders : public FilesTest {};

TEST_F(Outsiders, OpeningTmpForWritingReportsWhoHoldsIt) {
    const std::pair<SimulatedDos::Outsider, Failure> cases[] = {
        // The sharing violation of another run's lock is "Permission denied".
        {SimulatedDos::Outsider::locked_by_another_run, Failure::permission_denied},
        {SimulatedDos::Outsider::other_owner, Failure::path_file_access_error},
        {SimulatedDos::Outsider::second_link, Failure::path_file_access_error},
    };
    for (const auto& [what, failure] : cases) {
        SCOPED_TRACE(static_cast<int>(what));
        reset_machine();
        dos.add_file("TMP", "theirs");
        dos.set_outsider("TMP", what);
        EXPECT_EQ(failure_of([] { open_channel("TMP", 2, default_record_length, ChannelMode::write); }), failure);
        EXPECT_EQ(dos.file_bytes("TMP"), "theirs");
        EXPECT_EQ(channel_record(2), nullptr);
    }
}

TEST_F(Outsiders, AnInputChangedAfterItWasReadIsNotDeleted) {
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced);
        reset_machine();
        dos.add_file("NOTES.TXT", "text\r\n");
        open_channel("NOTES.TXT", 1, default_record_length, ChannelMode::read);
        EXPECT_EQ(read_to_end(1), std::vector<std::string>{"text"});
        close_channels({1});
        if (replaced) {
            dos.replace_behind("NOTES.TXT", "saved\r\n");
        } else {
            dos.append_behind("NOTES.TXT", "more\r\n");
        }
        EXPECT_EQ(failure_of([] { delete_files("NOTES.TXT"); }), Failure::path_file_access_error);
        EXPECT_EQ(dos.file_bytes("NOTES.TXT"), replaced ? "saved\r\n" : "text\r\nmore\r\n");
    }
}

}  // namespace
}  // namespace korvelin::files
