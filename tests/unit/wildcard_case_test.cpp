// The letter cases a native search may ask of a pattern: every letter folded, or none.
#include <gtest/gtest.h>

#include <string>

#include "../common/wildcard_cases.h"
#include "platform/wildcard.h"

namespace vantor::platform {
namespace {

TEST(WildcardLetterCase, FoldsEveryLetterOrNone) {
  struct Case {
    const char* pattern;
    const char* name;
    bool ascii, folded, exact;  // the answer under each LetterCase
  };
  const Case cases[] = {
      {"\xC3\x89.txt", "\xC3\xA9.TXT", false, true, false},  // E acute and e acute
      {"\xC3\xA9.txt", "\xC3\x89.TXT", false, true, false},
      {"*.txt", "a.TXT", true, true, false},
      {"*.TXT", "a.TXT", true, true, true},
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E",
       true, true, false},  // no fold of sharp s to ss
      // The Kelvin sign (three bytes) folds to k: the name's bytes and the pattern's differ in
      // length, also where the pattern is a plain ending.
      {"*k", "\xE2\x84\xAA", false, true, false},
      {"*.k", "a.\xE2\x84\xAA", false, true, false},
      {"?", "\xE2\x84\xAA", true, true, true},
      {"\xCE\xA3*", "\xCF\x83\xCF\x82", false, true, false},  // capital sigma and small
      {"*\xD0\xB6", "\xD0\x96\xD0\x96", false, true, false},  // Cyrillic zhe at the end
      {"a<b", "A.x.b", true, true, false},  // wildcards stay wildcards: "<" takes ".x."
      {"a<b", "AXB", true, true, false},
      {"*\xFF", "x\xFF", true, true, true},  // a byte that is no UTF-8 is itself
      {"*.*", "\xE2\x84\xAA", true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Wildcard(c.pattern, LetterCase::kAsciiIgnored).Matches(c.name), c.ascii)
        << c.pattern << " vs " << c.name;
    EXPECT_EQ(Wildcard(c.pattern, LetterCase::kFolded).Matches(c.name), c.folded)
        << c.pattern << " vs " << c.name;
    EXPECT_EQ(Wildcard(c.pattern, LetterCase::kExact).Matches(c.name), c.exact)
        << c.pattern << " vs " << c.name;
  }
}

// Folding changes nothing but letters: the platform's own cases, whose letters are ASCII, read
// the same.
TEST(WildcardLetterCase, FoldedReadsThePlatformsCasesAsTheyAre) {
  for (const auto& c : testing::kWildcardCases)
    EXPECT_EQ(Wildcard(c.pattern, LetterCase::kFolded).Matches(c.name), c.matches)
        << c.pattern << " vs " << c.name;
}

}  // namespace
}  // namespace vantor::platform
