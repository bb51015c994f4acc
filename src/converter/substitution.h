// The letter substitution: twenty letters of a line replaced by code page 437 look-alikes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvelin::converter {

struct SubstitutionRule {
    std::uint8_t letter;
    std::uint8_t replacement;
};

// Applied in exactly this order at every position of a line.
inline constexpr std::array<SubstitutionRule, 20> substitution_table{{
    {'e', 238},
    {'E', 228},
    {'C', 155},
    {'c', 155},
    {'B', 225},
    {'b', 225},
    {'L', 156},
    {'l', 156},
    {'F', 159},
    {'f', 159},
    {'J', 245},
    {'j', 245},
    {'A', 146},
    {'a', 146},
    {'S', 36},
    {'s', 36},
    {'O', 48},
    {'o', 48},
    {'Y', 157},
    {'y', 157},
}};

// What the twenty tests in table order leave of each byte value, worked out by running them.
inline constexpr std::array<std::uint8_t, 256> after_all_rules = [] {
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

// Rewrites the line in place; its length never changes. Cannot fail.
void substitute_letters(std::span<std::uint8_t> line);

}  // namespace korvelin::converter
