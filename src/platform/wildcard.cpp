#include "platform/wildcard.h"

namespace vantor::platform {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Length of the character starting at name[i]: a well-formed UTF-8 sequence, or one byte that
// is not part of one (as the narrow code page reads such a byte as a character of its own).
std::size_t CharLength(std::string_view name, std::size_t i) {
  const auto lead = static_cast<unsigned char>(name[i]);
  const std::size_t want = lead < 0xC2   ? 1
                           : lead < 0xE0 ? 2
                           : lead < 0xF0 ? 3
                           : lead < 0xF5 ? 4
                                         : 1;
  if (want == 1 || i + want > name.size()) return 1;
  for (std::size_t k = 1; k < want; ++k)
    if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return 1;
  return want;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) noexcept {
  if (pattern == "*.*" || pattern == "*") return true;
  // The common shape "*.ext": one leading star and a plain ending. The ending must not start
  // with a continuation byte, or it might begin inside a character of the name.
  if (pattern.size() > 1 && pattern[0] == '*' &&
      (static_cast<unsigned char>(pattern[1]) & 0xC0) != 0x80 &&
      pattern.find_first_of("*?", 1) == std::string_view::npos) {
    const std::size_t tail = pattern.size() - 1;
    if (name.size() < tail) return false;
    const char* a = pattern.data() + 1;
    const char* b = name.data() + name.size() - tail;
    for (std::size_t i = 0; i < tail; ++i)
      if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
  }
  // Greedy match with one backtrack point: the last "*" seen and where the name stood then.
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += CharLength(name, n);
    } else if (p < pattern.size() && Lower(pattern[p]) == Lower(name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      starN += CharLength(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace vantor::platform
