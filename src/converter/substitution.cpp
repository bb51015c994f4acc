#include "converter/substitution.h"

#include <array>

#include "converter/substitution_internal.h"
#include "platform/cpu_features.h"
#include "services/frame/statement_hook.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KORVELIN_SUBSTITUTE_BY_SHUFFLES 1
#endif

namespace korvelin::converter {

using frame::statement_hook;

namespace {

// No replacement is itself a letter of the table, so a byte that has been through the rules comes
// out of them unchanged: a stretch may be worked on again from a few positions back.
constexpr bool rules_settle_at_once = [] {
    for (std::size_t value = 0; value < 256; ++value) {
        if (after_all_rules[after_all_rules[value]] != after_all_rules[value]) return false;
    }
    return true;
}();
static_assert(rules_settle_at_once);

// One load stands for the hooks of a stretch of positions: with nothing pending, the twenty tests
// and the advance of each position are one lookup, and nothing happens between them. A key event
// that arrives meanwhile is taken at the next stretch, a few dozen lookups later, which nobody can
// tell from the event arriving then.
constexpr std::ptrdiff_t stretch = 64;

// The converter's pass looks for a key event once per stretch; the same pass without the look
// shows what the look costs.
enum class Hooks { once_per_stretch,
                   none };

template <Hooks hooks>
bool event_before_stretch() {
    if constexpr (hooks == Hooks::once_per_stretch) {
        return frame::key_event_pending();
    } else {
        return false;
    }
}

// Eight lookups at a time, with no test between them.
void substitute_by_table(std::uint8_t* at, std::uint8_t* const end) {
    for (; end - at >= 8; at += 8) {
        for (int k = 0; k < 8; ++k) at[k] = after_all_rules[at[k]];
    }
    for (; at != end; ++at) *at = after_all_rules[*at];
}

// The positions from `at` on, a stretch at a time, up to the end or to the start of a stretch
// before which a key event was pending; answers where it stopped.
template <Hooks hooks>
std::uint8_t* substitute_stretches_by_table(std::uint8_t* at, std::uint8_t* const end) {
    while (at != end) {
        if (event_before_stretch<hooks>()) return at;
        std::uint8_t* const stretch_end = end - at > stretch ? at + stretch : end;
        substitute_by_table(at, stretch_end);
        at = stretch_end;
    }
    return at;
}

#ifdef KORVELIN_SUBSTITUTE_BY_SHUFFLES

// Every letter of the table lies in 40h..7Fh. For each of its four rows of sixteen, the change
// that the rules make to each value of the row, as the bits that flip.
constexpr bool letters_in_four_rows = [] {
    for (std::size_t value = 0; value < 256; ++value) {
        if (after_all_rules[value] != value && (value < 0x40 || value > 0x7F)) return false;
    }
    return true;
}();
static_assert(letters_in_four_rows);

struct alignas(32) RowChanges {
    std::array<std::array<std::uint8_t, 16>, 4> rows;
};
constexpr RowChanges row_changes = [] {
    RowChanges changes{};
    for (std::size_t row = 0; row < 4; ++row) {
        for (std::size_t column = 0; column < 16; ++column) {
            const std::size_t value = 0x40 + row * 16 + column;
            changes.rows[row][column] = static_cast<std::uint8_t>(after_all_rules[value] ^ value);
        }
    }
    return changes;
}();

// Sixteen positions: for each row, the value less the row's first value is 0..15 in the row, and
// adding 70h with saturation keeps those as shuffle indexes while every other value gets its top
// bit set, which a shuffle answers with 0.
__attribute__((target("ssse3"))) inline __m128i row_flips(__m128i values, std::size_t row) {
    const __m128i changes = _mm_load_si128(reinterpret_cast<const __m128i*>(row_changes.rows[row].data()));
    const __m128i in_row = _mm_sub_epi8(values, _mm_set1_epi8(static_cast<char>(0x40 + row * 16)));
    return _mm_shuffle_epi8(changes, _mm_adds_epu8(in_row, _mm_set1_epi8(0x70)));
}

__attribute__((target("ssse3"))) inline void substitute_sixteen(std::uint8_t* at) {
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i flips = _mm_or_si128(_mm_or_si128(row_flips(values, 0), row_flips(values, 1)),
                                       _mm_or_si128(row_flips(values, 2), row_flips(values, 3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_xor_si128(values, flips));
}

template <Hooks hooks>
__attribute__((target("ssse3"))) std::uint8_t* substitute_stretches_by_shuffles(std::uint8_t* const line_start,
                                                                                std::uint8_t* at,
                                                                                std::uint8_t* const end) {
    for (; end - at >= stretch; at += stretch) {
        if (event_before_stretch<hooks>()) return at;
        for (std::ptrdiff_t k = 0; k < stretch; k += 16) substitute_sixteen(at + k);
    }
    if (at == end || event_before_stretch<hooks>()) return at;
    for (; end - at >= 16; at += 16) substitute_sixteen(at);
    // The last few positions as the end of one more sixteen, reaching back over positions that
    // are done already, which the rules then leave as they are.
    if (at == end) return at;
    if (end - line_start >= 16) {
        substitute_sixteen(end - 16);
    } else {
        substitute_by_table(at, end);
    }
    return end;
}

// Where the processor permutes bytes across two registers (AVX-512 VBMI), the sixty-four changes
// of 40h..7Fh are one lookup, and a masked load and store take the last few positions alone.
#define KORVELIN_PERMUTES __attribute__((target("avx512vbmi,avx512vl,avx512bw")))

KORVELIN_PERMUTES inline __m256i permuted(__m256i values, __m256i low_rows, __m256i high_rows) {
    const __m256i in_rows = _mm256_sub_epi8(values, _mm256_set1_epi8(0x40));
    const __mmask32 letters_range = _mm256_cmplt_epu8_mask(in_rows, _mm256_set1_epi8(0x40));
    return _mm256_xor_si256(values, _mm256_maskz_permutex2var_epi8(letters_range, low_rows, in_rows, high_rows));
}

KORVELIN_PERMUTES inline void permute_thirty_two(std::uint8_t* at, __m256i low_rows, __m256i high_rows) {
    auto* place = reinterpret_cast<__m256i*>(at);
    _mm256_storeu_si256(place, permuted(_mm256_loadu_si256(place), low_rows, high_rows));
}

template <Hooks hooks>
KORVELIN_PERMUTES std::uint8_t* substitute_stretches_by_permutes(std::uint8_t* at, std::uint8_t* const end) {
    const __m256i low_rows = _mm256_load_si256(reinterpret_cast<const __m256i*>(row_changes.rows[0].data()));
    const __m256i high_rows = _mm256_load_si256(reinterpret_cast<const __m256i*>(row_changes.rows[2].data()));
    for (; end - at >= stretch; at += stretch) {
        if (event_before_stretch<hooks>()) return at;
        permute_thirty_two(at, low_rows, high_rows);
        permute_thirty_two(at + 32, low_rows, high_rows);
    }
    if (at == end || event_before_stretch<hooks>()) return at;
    if (end - at >= 32) {
        permute_thirty_two(at, low_rows, high_rows);
        at += 32;
    }
    if (at == end) return at;
    const auto these = static_cast<__mmask32>((std::uint32_t{1} << (end - at)) - 1);
    const __m256i values = _mm256_maskz_loadu_epi8(these, at);
    _mm256_mask_storeu_epi8(at, these, permuted(values, low_rows, high_rows));
    return end;
}

#endif

using internal::Pass;

template <Hooks hooks>
std::uint8_t* substitute_stretches_by(Pass pass, std::uint8_t* const line_start, std::uint8_t* at, std::uint8_t* const end) {
    switch (pass) {
#ifdef KORVELIN_SUBSTITUTE_BY_SHUFFLES
        case Pass::permutes: return substitute_stretches_by_permutes<hooks>(at, end);
        case Pass::shuffles: return substitute_stretches_by_shuffles<hooks>(line_start, at, end);
#else
        case Pass::permutes:
        case Pass::shuffles:
#endif
        case Pass::table: break;
    }
    return substitute_stretches_by_table<hooks>(at, end);
}

// The fastest pass that the processor offers, asked once.
const Pass fastest_pass = platform::has_byte_permutes()   ? Pass::permutes
                          : platform::has_byte_shuffles() ? Pass::shuffles
                                                          : Pass::table;

template <Hooks hooks>
std::uint8_t* substitute_stretches(std::uint8_t* const line_start, std::uint8_t* at, std::uint8_t* const end) {
    return substitute_stretches_by<hooks>(fastest_pass, line_start, at, end);
}

}  // namespace

namespace internal {

void substitute_stretch(std::span<std::uint8_t> line, std::size_t from, std::size_t to) {
    (void)substitute_stretches<Hooks::none>(line.data(), line.data() + from, line.data() + to);
}

bool pass_available(Pass pass) noexcept {
#ifdef KORVELIN_SUBSTITUTE_BY_SHUFFLES
    switch (pass) {
        case Pass::permutes: return platform::has_byte_permutes();
        case Pass::shuffles: return platform::has_byte_shuffles();
        case Pass::table: return true;
    }
#endif
    return pass == Pass::table;
}

void substitute_stretch_by(Pass pass, std::span<std::uint8_t> line, std::size_t from, std::size_t to) {
    (void)substitute_stretches_by<Hooks::none>(pass, line.data(), line.data() + from, line.data() + to);
}

}  // namespace internal

void substitute_letters(std::span<std::uint8_t> line) {
    // The run counts positions in single precision, and every value of a line's length is exact
    // there, so a plain pointer walks the same positions.
    std::uint8_t* const line_start = line.data();
    std::uint8_t* at_position = line_start;
    std::uint8_t* const end = at_position + line.size();
    if (at_position == end) return;
    for (;;) {
        at_position = substitute_stretches<Hooks::once_per_stretch>(line_start, at_position, end);
        if (at_position == end) break;
        // A key event is pending: this position goes through the twenty tests with their hooks,
        // each reading the byte afresh, so a later rule sees what an earlier one wrote.
        std::uint8_t& byte = *at_position;
        for (const SubstitutionRule& rule : substitution_table) {
            statement_hook();
            if (byte == rule.letter) byte = rule.replacement;
        }
        ++at_position;
    }
    // The hook of the last advance.
    statement_hook();
}

}  // namespace korvelin::converter
