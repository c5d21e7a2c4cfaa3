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
#pragma once

#include <string>
#include <string_view>

namespace vantor::platform {

class Wildcard {
 public:
  // Both texts are UTF-8; a wildcard takes one whole character.
  explicit Wildcard(std::string_view pattern);
  bool Matches(std::string_view name) const noexcept;

 private:
  enum class Shape { kNothing, kEverything, kStarThenText, kExpression };
  Shape shape_;
  std::string expression_;  // after the platform's conversion; for kStarThenText the text
};

// Wildcard(pattern).Matches(name).
bool WildcardMatch(std::string_view pattern, std::string_view name) noexcept;

}  // namespace vantor::platform
