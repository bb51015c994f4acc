#include "converter/substitution.h"

#include <array>

#include "converter/substitution_internal.h"
#include "platform/cpu_features.h"
#include "services/frame/statement_hook.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <tmmintrin.h>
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

struct alignas(16) RowChanges {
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

const bool substitute_by_shuffles = platform::has_byte_shuffles();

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

#endif

template <Hooks hooks>
std::uint8_t* substitute_stretches(std::uint8_t* const line_start, std::uint8_t* at, std::uint8_t* const end) {
#ifdef KORVELIN_SUBSTITUTE_BY_SHUFFLES
    if (substitute_by_shuffles) return substitute_stretches_by_shuffles<hooks>(line_start, at, end);
#endif
    (void)line_start;
    return substitute_stretches_by_table<hooks>(at, end);
}

}  // namespace

namespace internal {

void substitute_stretch(std::span<std::uint8_t> line, std::size_t from, std::size_t to) {
    (void)substitute_stretches<Hooks::none>(line.data(), line.data() + from, line.data() + to);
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
