// The letter substitution, by its table of rules.
#include "converter/substitution.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(Substitution, AConvertedLineIsNotChangedAgain) {
    const std::string once = substituted("Sphinx of black quartz, judge my vow");
    EXPECT_EQ(substituted(once), once);
}

}  // namespace
}  // namespace korvelin::converter
