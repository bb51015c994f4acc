#include "converter/substitution.h"

#include <array>

#include "services/frame/statement_hook.h"

namespace korvelin::converter {

using frame::statement_hook;

namespace {

// What the twenty tests in table order leave of each byte value, worked out by running them.
constexpr std::array<std::uint8_t, 256> after_all_rules = [] {
    std::array<std::uint8_t, 256> result{};
    for (int value = 0; value < 256; ++value) {
        auto byte = static_cast<std::uint8_t>(value);
        for (const SubstitutionRule& rule : substitution_table) {
            if (byte == rule.letter) byte = rule.replacement;
        }
        result[static_cast<std::size_t>(value)] = byte;
    }
    return result;
}();

}  // namespace

void substitute_letters(std::span<std::uint8_t> line) {
    // The run keeps both counters as single-precision values; every value they take is exact.
    const float length = static_cast<float>(line.size());
    if (length == 0.0f) return;
    // The byte under the position, kept beside it so that no conversion stands in the loop.
    std::uint8_t* at_position = line.data();
    for (float position = 1.0f; position <= length; ++at_position) {
        std::uint8_t& byte = *at_position;
        if (frame::event_pending.load(std::memory_order_relaxed) == 0) [[likely]] {
            // Nothing is pending at the first test, so the twenty hooks before the tests have
            // nothing to do: the tests are one lookup. A key event that arrives meanwhile is
            // taken by the hook of the advance, a few instructions later, which nobody can tell
            // from the event arriving then.
            byte = after_all_rules[byte];
        } else {
            // Each test reads the byte afresh, so a later rule sees what an earlier one wrote.
            for (const SubstitutionRule& rule : substitution_table) {
                statement_hook();
                if (byte == rule.letter) byte = rule.replacement;
            }
        }
        statement_hook();
        position += 1.0f;
    }
}

}  // namespace korvelin::converter
