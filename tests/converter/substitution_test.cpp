// The letter substitution, by its table of rules.
#include "converter/substitution.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "converter/substitution_internal.h"
#include "services/frame/statement_hook.h"

namespace korvelin::converter {
namespace {

std::string substituted(std::string line) {
    substitute_letters(std::span(reinterpret_cast<std::uint8_t*>(line.data()), line.size()));
    return line;
}

TEST(Substitution, LinesFromTheTable) {
    struct Case {
        std::string line;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"Hello, World",
         "H\xEE\x9C\x9C"
         "0, W0r\x9C"
         "d"},
        {"EASY", "\xE4\x92$\x9D"},
        {"easy", "\xEE\x92$\x9D"},
        {"CcBbLlFfJjOo",
         "\x9B\x9B\xE1\xE1\x9C\x9C\x9F\x9F\xF5\xF5"
         "00"},
        {"dghikmnpqrtuvwxz 0123456789 $0 .,;!\t", "dghikmnpqrtuvwxz 0123456789 $0 .,;!\t"},
        {"\x80\xEE\xE4\xFF", "\x80\xEE\xE4\xFF"},
        {std::string(29835, 'a'), std::string(29835, '\x92')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(substituted(c.line), c.expected) << c.line.substr(0, 40);
    }
}

// Every byte value, with nothing pending and with a key event pending at every hook, gives
// what the twenty rules give when they are applied one after the other.
TEST(Substitution, EveryByteValueAsTheRulesInOrderGiveIt) {
    std::string all;
    for (int v = 0; v < 256; ++v) all += static_cast<char>(v);
    std::string expected = all;
    for (char& c : expected) {
        for (const SubstitutionRule& rule : substitution_table) {
            if (static_cast<std::uint8_t>(c) == rule.letter) c = static_cast<char>(rule.replacement);
        }
    }
    EXPECT_EQ(substituted(all), expected);

    // An event with no request behind it sends every hook down its slow path and changes nothing.
    struct Pending {
        Pending() { frame::event_pending.store(1); }
        ~Pending() { frame::event_pending.store(0); }
    } pending;
    std::string line = all;
    for (char& c : line) {
        frame::event_pending.store(1);
        std::string one(1, c);
        c = substituted(one)[0];
    }
    EXPECT_EQ(line, expected);
}

std::string by_the_rules(std::string line) {
    for (char& c : line) {
        for (const SubstitutionRule& rule : substitution_table) {
            if (static_cast<std::uint8_t>(c) == rule.letter) c = static_cast<char>(rule.replacement);
        }
    }
    return line;
}

// Lines of every length up to a few stretches, cut out of a larger buffer at every alignment: the
// line comes out as the rules give it, and no byte before or after the line is touched, however
// the positions are grouped.
TEST(Substitution, EveryLengthAndAlignmentChangesTheLineAndNothingBeside) {
    std::mt19937 random(20261223);
    std::uniform_int_distribution<int> letter_or_any(0, 3);
    std::uniform_int_distribution<int> any_byte(0, 255);
    const std::string letters = "eECcBbLlFfJjAaSsOoYyxz";
    std::uniform_int_distribution<std::size_t> which_letter(0, letters.size() - 1);
    for (std::size_t length = 0; length <= 200; ++length) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
            std::string buffer(offset + length + 20, '\0');
            for (char& c : buffer) {
                c = letter_or_any(random) == 0 ? static_cast<char>(any_byte(random)) : letters[which_letter(random)];
            }
            std::string expected = buffer;
            expected.replace(offset, length, by_the_rules(buffer.substr(offset, length)));
            substitute_letters(std::span(reinterpret_cast<std::uint8_t*>(buffer.data()) + offset, length));
            ASSERT_EQ(buffer, expected) << "length " << length << ", offset " << offset;
        }
    }
}

// Each pass that this processor offers gives the rules' bytes for every length and alignment and
// touches nothing beside the stretch, whichever pass the program itself takes here.
TEST(Substitution, EveryPassOfThisProcessorGivesTheSameBytes) {
    using internal::Pass;
    std::mt19937 random(20261225);
    std::uniform_int_distribution<int> any_byte(0, 255);
    for (const Pass pass : {Pass::permutes, Pass::shuffles, Pass::table}) {
        if (!internal::pass_available(pass)) continue;
        for (std::size_t length = 0; length <= 200; ++length) {
            for (std::size_t offset = 0; offset < 3; ++offset) {
                std::string buffer(offset + length + 40, '\0');
                for (char& c : buffer) c = static_cast<char>(any_byte(random));
                // The positions before the stretch are done already, as the contract has them.
                const std::size_t from = length / 3;
                buffer.replace(offset, from, by_the_rules(buffer.substr(offset, from)));
                std::string expected = buffer;
                expected.replace(offset + from, length - from, by_the_rules(buffer.substr(offset + from, length - from)));
                internal::substitute_stretch_by(pass, std::span(reinterpret_cast<std::uint8_t*>(buffer.data()) + offset, length), from, length);
                ASSERT_EQ(buffer, expected) << "pass " << static_cast<int>(pass) << ", length " << length << ", offset " << offset;
            }
        }
    }
}

// A key event met at the first position sends that position down the slow path; the hook takes
// the event, and the rest of the line goes the fast way again, through the same bytes.
TEST(Substitution, ALineBegunTheSlowWayEndsAsTheRulesGiveIt) {
    for (const std::size_t length : {1u, 15u, 16u, 17u, 63u, 64u, 65u, 80u, 130u}) {
        const std::string_view pattern = "SecObAjyLf .\xEE";
        std::string line;
        for (std::size_t i = 0; i < length; ++i) line += pattern[i % pattern.size()];
        frame::event_pending.store(1);
        const std::string result = substituted(line);
        frame::event_pending.store(0);
        EXPECT_EQ(result, by_the_rules(line)) << "length " << length;
    }
}

TEST(Substitution, AConvertedLineIsNotChangedAgain) {
    const std::string once = substituted("Sphinx of black quartz, judge my vow");
    EXPECT_EQ(substituted(once), once);
}

}  // namespace
}  // namespace korvelin::converter
