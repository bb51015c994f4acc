// The scan for the next byte that the line reader looks at, against a byte-by-byte scan.
#include "services/files/line_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace korvelin::files {
namespace {

const std::uint8_t* one_by_one(const std::uint8_t* at, const std::uint8_t* end) {
    while (at != end && !looked_at[*at]) ++at;
    return at;
}

// Each sought byte at every position of runs up to five words long, among bytes next to the
// sought ones and bytes whose borrows could flag a wrong place, and then a second sought byte.
TEST(LineBytes, FindsTheFirstSoughtByteAtEveryPosition) {
    const std::uint8_t sought[] = {0x00, 0x0A, 0x0D, 0x1A};
    const std::uint8_t fillers[] = {0x01, 0x09, 0x0B, 0x0C, 0x0E, 0x19, 0x1B, 0x80, 0x8A, 0x8D, 0x9A, 0xFF, 'a'};
    for (const std::uint8_t filler : fillers) {
        for (std::size_t length = 0; length <= 40; ++length) {
            std::vector<std::uint8_t> run(length, filler);
            EXPECT_EQ(first_looked_at(run.data(), run.data() + length), run.data() + length);
            for (const std::uint8_t first : sought) {
                for (std::size_t at = 0; at < length; ++at) {
                    std::vector<std::uint8_t> bytes(length, filler);
                    bytes[at] = first;
                    if (at + 1 < length) bytes[length - 1] = sought[(at + first) % 4];
                    EXPECT_EQ(first_looked_at(bytes.data(), bytes.data() + length) - bytes.data(),
                              static_cast<std::ptrdiff_t>(at))
                        << "byte " << int(first) << " at " << at << " of " << length << ", filler " << int(filler);
                }
            }
        }
    }
}

TEST(LineBytes, AgreesWithOneByOneOnRandomBlocks) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> block(512);
    for (int round = 0; round < 2000; ++round) {
        // Few sought bytes, so that long runs come between them.
        for (std::uint8_t& b : block) {
            const unsigned r = random();
            b = (r % 61 == 0) ? std::uint8_t{0x0D} : (r % 97 == 0) ? std::uint8_t{0x00}
                                                                   : static_cast<std::uint8_t>(r >> 8);
        }
        const std::size_t from = random() % block.size();
        const std::size_t to = from + random() % (block.size() - from + 1);
        EXPECT_EQ(first_looked_at(block.data() + from, block.data() + to), one_by_one(block.data() + from, block.data() + to));
    }
}

}  // namespace
}  // namespace korvelin::files
