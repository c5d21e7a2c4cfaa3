#include "platform/wildcard.h"

#include <gtest/gtest.h>

namespace vantor::platform {
namespace {

TEST(WildcardMatch, ReadsPatternsAsTheWindowsFindDoes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "README", true},
      {"*.*", ".", true},
      {"*", "a.b.c", true},
      {"*.txt", "a.txt", true},
      {"*.txt", "a.TXT", true},
      {"*.TXT", "a.txt", true},
      {"*.txt", "a.txt.gz", false},
      {"*.txt", "txt", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c",
       "a\xC3\xA9"
       "c",
       true},  // ? is one whole character
      {"*a*b", "xxaxxb", true},
      {"*a*b", "xxaxxbx", false},
      {"readme.txt", "README.TXT", true},
      {"\xC3\xA9", "\xC3\x89", false},  // only ASCII letters ignore case
      {"*.md", ".md", true},
      {"a*", "a", true},
      {"**b", "ab", true},
      // Bytes that are no UTF-8 are characters of their own, also after a star.
      {"**\x87", "\xDC$\x9C\x83\x87", true},
      {"???", "\x9C\x83\x87", true},
      {"?", "\xC3\xA9", true},
      {"??", "\xC3\xA9", false},
      {"*\x8F\x8F", "\xE9\x8F\x8F", false},  // the ending would start inside the character
  };
  for (const auto& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

}  // namespace
}  // namespace vantor::platform
