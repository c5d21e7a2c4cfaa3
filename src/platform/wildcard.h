// File-name patterns read as the Windows find interface reads them.
//
// The platform first turns the pattern into the file system's expression:
// - trailing dots and spaces are dropped; when the pattern ended in a dot, its last "*" becomes
//   the star up to the last dot ("<": any run up to and including the name's last dot, or any
//   run at all once no dot follows), so that "*." is every name without an extension;
// - "?" becomes "one character, or none at a dot or at the end" (">");
// - a "." before "*" or "?" becomes "a dot, or the end of the name" ("\"");
// - "*.*" is every name.
// The three characters "<", ">" and "\"" written in a pattern are those wildcards themselves, as
// the platform reads them (no Windows name holds them). Then the expression is matched against
// the whole name: "*" any run of characters, the three above as said, any other character
// itself, ASCII letters ignoring case. Short (8.3) names do not exist here, so a pattern never
// matches through one.
//
// A native search may read letters otherwise (LetterCase): exactly as they are written, or
// ignoring the case of every letter by Unicode's simple case folding, the folding of the
// collection's keys (the platform's file systems compare names through an upcase table, which
// ASCII alone does not cover).
#pragma once

#include <string>
#include <string_view>

#include "platform/find.h"

namespace vantor::platform {

class Wildcard {
 public:
  // Both texts are UTF-8; a wildcard takes one whole character.
  explicit Wildcard(std::string_view pattern, LetterCase letterCase = LetterCase::kAsciiIgnored);
  bool Matches(std::string_view name) const noexcept;

 private:
  enum class Shape { kNothing, kEverything, kStarThenText, kExpression };
  // `name` as it is (already folded when folding is asked for), and `name` folded first.
  bool MatchesAsWritten(std::string_view name) const noexcept;
  bool MatchesFolded(std::string_view name) const noexcept;
  // Whether folding `name` may change whether it matches: it holds a character beyond ASCII
  // where the match looks.
  bool NeedsFolding(std::string_view name) const noexcept;

  Shape shape_;
  LetterCase letterCase_;
  bool asciiEnding_ = false;  // kStarThenText: the text after the star is ASCII alone
  std::string expression_;    // after the platform's conversion (and folding); for kStarThenText
                              // the text after the star
};

// Wildcard(pattern).Matches(name).
bool WildcardMatch(std::string_view pattern, std::string_view name) noexcept;

}  // namespace vantor::platform
