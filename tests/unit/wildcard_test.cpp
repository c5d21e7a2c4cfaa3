#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include <string>

#include "../common/wildcard_cases.h"

namespace vantor::platform {
namespace {

TEST(WildcardMatch, ReadsPatternsAsTheWindowsFindDoes) {
  for (const auto& c : testing::kWildcardCases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

// What holds for names that no Windows folder can hold, or that only this platform has.
TEST(WildcardMatch, TakesWholeCharactersOfUtf8Names) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"a?c",
       "a\xC3\xA9"
       "c",
       true},                           // ? is one whole character
      {"\xC3\xA9", "\xC3\x89", false},  // only ASCII letters ignore case
      {"**b", "ab", true},
      // Bytes that are no UTF-8 are characters of their own, also after a star.
      {"**\x87", "\xDC$\x9C\x83\x87", true},
      {"???", "\x9C\x83\x87", true},
      {"?", "\xC3\xA9", true},
      {"??", "\xC3\xA9", true},              // the second "?" takes nothing at the end
      {"?\xA9", "\xC3\xA9", false},          // "?" does not stop inside a character
      {"*\x8F\x8F", "\xE9\x8F\x8F", false},  // the ending would start inside the character
      {"*", "", true},
      {".", "anything", false},  // nothing is left once the dot is dropped
      {"a<b", "axyb", true},     // "<" is a wildcard here too: the star up to the last dot
      {"a<b", "a.b", true},      // the last dot ends the run that takes it
      {"a<b", "a.cb", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

// Long expressions take the other sets; the answers stay the same.
TEST(WildcardMatch, LongPatternsMatchAsShortOnesDo) {
  const std::string name = std::string(300, 'a') + ".txt";
  for (const std::size_t stars : {10u, 100u, 600u}) {
    std::string pattern;
    for (std::size_t i = 0; i < stars; ++i) pattern += "a?";
    EXPECT_EQ(WildcardMatch(pattern + "*.txt", name), stars <= 150) << stars;
    EXPECT_FALSE(WildcardMatch(pattern + "*.doc", name)) << stars;
  }
}

}  // namespace
}  // namespace vantor::platform
