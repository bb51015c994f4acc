#include "converter/substitution.h"

#include "services/frame/statement_hook.h"

namespace korvelin::converter {

using frame::statement_hook;

void substitute_letters(std::span<std::uint8_t> line) {
    // The run keeps both counters as single-precision values; every value they take is exact.
    const float length = static_cast<float>(line.size());
    if (length == 0.0f) return;
    std::uint8_t* const bytes = line.data();
    for (float position = 1.0f; position <= length;) {
        std::uint8_t& byte = bytes[static_cast<std::size_t>(position) - 1];
        // Each test reads the byte afresh, so a later rule sees what an earlier one wrote.
        for (const SubstitutionRule& rule : substitution_table) {
            statement_hook();
            if (byte == rule.letter) byte = rule.replacement;
        }
        statement_hook();
        position += 1.0f;
    }
}

}  // namespace korvelin::converter
