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
    // One load stands for the hook of the previous advance and the twenty hooks before the tests:
    // nothing happens between them. With nothing pending the tests are one lookup. A key event
    // that arrives meanwhile is taken by the next position's load, a few instructions later,
    // which nobody can tell from the event arriving then.
    for (; at_position != end; ++at_position) {
        std::uint8_t& byte = *at_position;
        if (frame::event_pending.load(std::memory_order_relaxed) == 0) [[likely]] {
            byte = after_all_rules[byte];
        } else {
            // Each test reads the byte afresh, so a later rule sees what an earlier one wrote.
            for (const SubstitutionRule& rule : substitution_table) {
                statement_hook();
                if (byte == rule.letter) byte = rule.replacement;
            }
        }
    }
    // The hook of the last advance.
    statement_hook();
}

}  // namespace korvelin::converter
