// Any lines at all, written to a reused "TMP" as the converter writes them: the file holds exactly
// each line and CR LF, and MS-DOS is called once per 512 bytes after one cut at the first flush.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_machine.h"
#include "services/files/channels.h"
#include "services/files/writer.h"
#include "services/screen/screen.h"

using namespace korvelin;
using frame::Failure;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    // The input's 1Fh bytes split it into lines; every other byte, line ends included, is text.
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0x1F) {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);

    platform::SimulatedDos& dos = fuzzing::fresh_machine();
    // A reused file longer than anything written must come out holding only the new bytes.
    dos.add_file(R"(C:\WORK\SUB\TMP)", std::string(70000, 'x'));

    const Failure failure = fuzzing::failure_of([&] {
        files::open_channel("TMP", 2, -1, files::ChannelMode::write);
        for (const std::string& text : lines) {
            files::select_channel_for_printing(2);
            screen::print_line(text);
        }
        files::close_channels({2});
    });
    FUZZ_CHECK(failure == Failure::none);

    std::string expected;
    for (const std::string& text : lines) expected += text + "\r\n";
    FUZZ_CHECK(dos.file_bytes(R"(C:\WORK\SUB\TMP)") == expected);

    // A cut, then a full block each time a 513th byte arrives, then the rest at close.
    std::vector<std::uint32_t> expected_writes{0};
    std::size_t left = expected.size();
    while (left > 512) {
        expected_writes.push_back(512);
        left -= 512;
    }
    if (left > 0) expected_writes.push_back(static_cast<std::uint32_t>(left));
    FUZZ_CHECK(dos.asked(platform::DosCall::write) == expected_writes);
    return 0;
}
