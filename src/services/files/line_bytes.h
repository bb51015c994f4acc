// Finding the next byte that ends or breaks a text line (CR, LF, 00h, 1Ah) in a run of bytes.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text_codes.h"

namespace korvelin::files {

// The bytes that the line reader looks at one by one; every other byte is stored as it is.
inline constexpr std::array<bool, 256> looked_at = [] {
    std::array<bool, 256> table{};
    using namespace platform::text;
    table[nul] = table[line_feed] = table[carriage_return] = table[end_of_file_mark] = true;
    return table;
}();

// The first byte from `at` on that the line reader looks at, or `end`. What is left after the
// sixteens, or all of it where there are none, goes eight bytes at a time:
// all four bytes lie below 20h, and (w - 2020...) & ~w & 8080... is nonzero exactly when a byte of
// w does, which ordinary text rarely has. Only such a word is searched for the four: a byte equal
// to one of them is a zero byte of the word xor that byte, and the lowest flagged byte of
// (w - 0101...) & ~w & 8080... is exactly the lowest zero byte of w (a borrow only flags bytes
// above a zero byte), so the lowest flag of the four tests names the first byte sought.
[[nodiscard]] inline const std::uint8_t* first_looked_at(const std::uint8_t* at, const std::uint8_t* end) noexcept {
    using namespace platform::text;
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor compares them all at once.
    while (end - at >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i found = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(nul)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(line_feed))),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(carriage_return)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(end_of_file_mark))));
        if (const int flags = _mm_movemask_epi8(found); flags != 0) {
            return at + std::countr_zero(static_cast<unsigned>(flags));
        }
        at += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t highs = 0x8080808080808080;
        constexpr auto zero_bytes = [](std::uint64_t w) { return (w - ones) & ~w & highs; };
        while (end - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at, sizeof word);
            if (((word - ones * first_printable) & ~word & highs) != 0) {
                const std::uint64_t found = zero_bytes(word ^ (ones * nul)) | zero_bytes(word ^ (ones * line_feed)) |
                                            zero_bytes(word ^ (ones * carriage_return)) | zero_bytes(word ^ (ones * end_of_file_mark));
                if (found != 0) return at + std::countr_zero(found) / 8;
            }
            at += sizeof word;
        }
    }
    while (at != end && !looked_at[*at]) ++at;
    return at;
}

}  // namespace korvelin::files
