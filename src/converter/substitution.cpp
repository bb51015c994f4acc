#include "converter/substitution.h"

#include <array>

#include "services/frame/statement_hook.h"

namespace korvelin::converter {

using frame::statement_hook;

void substitute_letters(std::span<std::uint8_t> line) {
    // The run counts positions in single precision, and every value of a line's length is exact
    // there, so a plain pointer walks the same positions.
    std::uint8_t* at_position = line.data();
    std::uint8_t* const end = at_position + line.size();
    if (at_position == end) return;
    // One load stands for the hooks of a stretch of positions: with nothing pending, the twenty
    // tests and the advance of each position are one lookup, and nothing happens between them.
    // A key event that arrives meanwhile is taken at the next stretch, a few dozen lookups
    // later, which nobody can tell from the event arriving then.
    constexpr std::ptrdiff_t stretch = 64;
    while (at_position != end) {
        if (frame::event_pending.load(std::memory_order_relaxed) == 0) [[likely]] {
            std::uint8_t* const stretch_end = end - at_position > stretch ? at_position + stretch : end;
            // Eight lookups at a time, with no test between them.
            for (; stretch_end - at_position >= 8; at_position += 8) {
                for (int k = 0; k < 8; ++k) at_position[k] = after_all_rules[at_position[k]];
            }
            for (; at_position != stretch_end; ++at_position) *at_position = after_all_rules[*at_position];
            continue;
        }
        // Each test reads the byte afresh, so a later rule sees what an earlier one wrote.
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
