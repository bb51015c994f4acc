// Any file at all, read line by line as the converter reads it: the lines are those of a plain
// model of the line-end rules, every byte is accounted for, and the system reads are one per block.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_machine.h"
#include "services/files/channels.h"
#include "services/files/reader.h"
#include "services/frame/string_space.h"

using namespace korvelin;
using frame::Failure;

namespace {

// The rules as plainly as they can be said, over the data before the first 1Ah.
std::vector<std::string> model_lines(std::string_view data, std::size_t& line_end_bytes) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    line_end_bytes = 0;
    while (i < data.size()) {
        std::string line;
        bool after_line_feed = false;
        bool carriage_return = false;
        while (i < data.size()) {
            const char c = data[i++];
            if (c == '\r' && !after_line_feed) {
                carriage_return = true;
                break;
            }
            if (c == '\0') {
                after_line_feed = false;
                continue;
            }
            line += c;
            after_line_feed = c == '\n';
        }
        if (carriage_return) {
            ++line_end_bytes;
            if (i < data.size() && data[i] == '\n') {
                ++i;
                ++line_end_bytes;
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

constexpr std::array<std::int16_t, 6> record_lengths{-1, 1, 2, 7, 255, 256};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Longer lines than this would run out of string space, which is no fault of the reader.
    if (size == 0 || size > 16384) return 0;
    const std::int16_t record_length = record_lengths[data[0] % record_lengths.size()];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::uint32_t block = record_length == -1 ? 512u : static_cast<std::uint32_t>(record_length);

    platform::SimulatedDos& dos = fuzzing::fresh_machine();
    dos.add_file(R"(C:\WORK\SUB\IN.TXT)", bytes);

    std::vector<std::string> lines;
    const Failure failure = fuzzing::failure_of([&] {
        files::open_channel("in.txt", 1, record_length, files::ChannelMode::read);
        while (files::end_of_file(1) == 0) {
            frame::Text line;
            files::read_line(1, line);
            lines.emplace_back(line.view());
        }
        files::close_channels({1});
    });
    FUZZ_CHECK(failure == Failure::none);

    const std::size_t end_of_data = std::min(bytes.find('\x1A'), bytes.size());
    const std::string_view text = bytes.substr(0, end_of_data);
    std::size_t line_end_bytes = 0;
    FUZZ_CHECK(lines == model_lines(text, line_end_bytes));

    // Stored bytes, dropped 00h bytes and line-end bytes make up all the data before the end.
    std::size_t stored = 0;
    for (const auto& line : lines) stored += line.size();
    std::size_t zeros = 0;
    for (const char c : text) zeros += c == '\0';
    FUZZ_CHECK(stored + zeros + line_end_bytes == text.size());

    // One read per block up to the block that holds the 1Ah, or past the last one to meet the end.
    const std::vector<std::uint32_t> reads = dos.answers(platform::DosCall::read);
    const std::size_t expected_reads =
        end_of_data < bytes.size() ? end_of_data / block + 1 : (bytes.size() + block - 1) / block + 1;
    FUZZ_CHECK(reads.size() == expected_reads);
    std::size_t offset = 0;
    for (const std::uint32_t count : reads) {
        FUZZ_CHECK(count == std::min<std::size_t>(block, bytes.size() - offset));
        offset += count;
    }
    return 0;
}
