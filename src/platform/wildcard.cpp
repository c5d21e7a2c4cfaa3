// The expression is matched as a set of positions in it, carried along the name: positions are
// bits of a small bit set, and the name is walked byte by byte with a ring of the sets for the
// next few bytes (a wildcard takes one whole character, at most four bytes ahead).
#include "platform/wildcard.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <vector>

#include <vantor/text.h>

namespace vantor::platform {

namespace {

constexpr char kDosStar = '<';  // any run up to and including the name's last dot
constexpr char kDosQm = '>';    // one character, or none at a dot or at the end
constexpr char kDosDot = '"';   // a dot, or nothing at the end

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Whether a character of the expression matches one byte of the name.
template <bool kIgnoreAscii>
bool SameLetter(char expression, char name) {
  return kIgnoreAscii ? Lower(expression) == Lower(name) : expression == name;
}

bool IsWild(char c) { return c == '*' || c == kDosStar || c == kDosQm || c == kDosDot; }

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

// The platform's conversion of a pattern to the file system's expression.
std::string Convert(std::string_view pattern) {
  const bool endedInDot = !pattern.empty() && pattern.back() == '.';
  while (!pattern.empty() && (pattern.back() == '.' || pattern.back() == ' '))
    pattern.remove_suffix(1);
  std::string out(pattern);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '?') {
      out[i] = kDosQm;
    } else if (pattern[i] == '.' && i + 1 < pattern.size() &&
               (pattern[i + 1] == '*' || pattern[i + 1] == '?')) {
      out[i] = kDosDot;
    }
  }
  if (endedInDot) {
    const std::size_t star = out.rfind('*');
    if (star != std::string::npos) out[star] = kDosStar;
  }
  // A run of stars matches what one does.
  std::string collapsed;
  for (char c : out)
    if (!(c == '*' && !collapsed.empty() && collapsed.back() == '*')) collapsed.push_back(c);
  return collapsed;
}

template <std::size_t kWords>
struct Bits {
  std::array<std::uint64_t, kWords> words{};
  bool test(std::size_t p) const { return (words[p / 64] >> (p % 64)) & 1; }
  void set(std::size_t p) { words[p / 64] |= std::uint64_t{1} << (p % 64); }
  bool any() const {
    for (auto w : words)
      if (w) return true;
    return false;
  }
  void clear() { words.fill(0); }
};

template <std::size_t kWords, bool kIgnoreAscii>
bool MatchExpression(std::string_view expression, std::string_view name) {
  const std::size_t m = expression.size(), n = name.size();
  const std::size_t lastDot = name.rfind('.');
  constexpr std::size_t kRing = 5;  // this byte and the four after it
  std::array<Bits<kWords>, kRing> ring;
  ring[0].set(0);
  for (std::size_t i = 0;; ++i) {
    Bits<kWords>& here = ring[i % kRing];
    const bool atEnd = i == n;
    const bool atDot = !atEnd && name[i] == '.';
    // Moves that take nothing of the name: p to p + 1.
    for (std::size_t p = 0; p < m; ++p) {
      if (!here.test(p)) continue;
      const char e = expression[p];
      if (e == '*' || e == kDosStar || (e == kDosQm && (atDot || atEnd)) || (e == kDosDot && atEnd))
        here.set(p + 1);
    }
    if (atEnd) return here.test(m);
    if (!here.any()) {
      bool ahead = false;
      for (const auto& later : ring) ahead = ahead || later.any();
      if (!ahead) return false;  // no position is left to go on from
    } else {
      const std::size_t length = CharLength(name, i);
      Bits<kWords>& afterChar = ring[(i + length) % kRing];
      Bits<kWords>& afterByte = ring[(i + 1) % kRing];
      for (std::size_t p = 0; p < m; ++p) {
        if (!here.test(p)) continue;
        switch (expression[p]) {
          case '*':
            afterChar.set(p);
            break;
          case kDosStar:
            // The name's last dot is the furthest such a run goes: taking it ends the run.
            if (atDot && i == lastDot)
              afterByte.set(p + 1);
            else
              afterChar.set(p);
            break;
          case kDosQm:
            if (!atDot) afterChar.set(p + 1);
            break;
          case kDosDot:
            if (atDot) afterByte.set(p + 1);
            break;
          default:
            if (SameLetter<kIgnoreAscii>(expression[p], name[i])) afterByte.set(p + 1);
        }
      }
    }
    here.clear();
  }
}

template <bool kIgnoreAscii>
bool MatchLongExpression(std::string_view expression, std::string_view name) noexcept {
  // Positions past what the fixed sets hold: a set on the heap for each byte.
  try {
    const std::size_t m = expression.size(), n = name.size();
    const std::size_t lastDot = name.rfind('.');
    std::vector<std::vector<bool>> at(n + 1, std::vector<bool>(m + 1));
    at[0][0] = true;
    for (std::size_t i = 0; i <= n; ++i) {
      const bool atEnd = i == n;
      const bool atDot = !atEnd && name[i] == '.';
      for (std::size_t p = 0; p < m; ++p) {
        if (!at[i][p]) continue;
        const char e = expression[p];
        if (e == '*' || e == kDosStar || (e == kDosQm && (atDot || atEnd)) ||
            (e == kDosDot && atEnd))
          at[i][p + 1] = true;
      }
      if (atEnd) return at[n][m];
      const std::size_t length = CharLength(name, i);
      for (std::size_t p = 0; p < m; ++p) {
        if (!at[i][p]) continue;
        switch (expression[p]) {
          case '*':
            at[i + length][p] = true;
            break;
          case kDosStar:
            if (atDot && i == lastDot)
              at[i + 1][p + 1] = true;
            else
              at[i + length][p] = true;
            break;
          case kDosQm:
            if (!atDot) at[i + length][p + 1] = true;
            break;
          case kDosDot:
            if (atDot) at[i + 1][p + 1] = true;
            break;
          default:
            if (SameLetter<kIgnoreAscii>(expression[p], name[i])) at[i + 1][p + 1] = true;
        }
      }
    }
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Appends `text` with each well-formed character folded; a byte that is no part of one stays as
// it is. Folding keeps every ASCII character but the capitals, so no wildcard changes, and turns a
// character into at most one and a half times its bytes.
void AppendFolded(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = CharLength(text, i);
    if (lead < 0x80 || length == 1) {
      out.push_back(lead < 0x80 ? Lower(text[i]) : text[i]);
      ++i;
      continue;
    }
    char32_t code = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    const char32_t folded = FoldCodePoint(code);
    if (folded == code) {
      out.append(text.substr(i, length));  // also keeps an overlong form as it was
    } else if (folded < 0x80) {
      out.push_back(static_cast<char>(folded));
    } else if (folded < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (folded >> 6)));
      out.push_back(static_cast<char>(0x80 | (folded & 0x3F)));
    } else if (folded < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (folded >> 12)));
      out.push_back(static_cast<char>(0x80 | ((folded >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (folded & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (folded >> 18)));
      out.push_back(static_cast<char>(0x80 | ((folded >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((folded >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (folded & 0x3F)));
    }
    i += length;
  }
}

template <bool kIgnoreAscii>
bool MatchShape(std::string_view expression, std::string_view name) noexcept {
  if (expression.size() < 64) return MatchExpression<1, kIgnoreAscii>(expression, name);
  if (expression.size() < 512) return MatchExpression<8, kIgnoreAscii>(expression, name);
  return MatchLongExpression<kIgnoreAscii>(expression, name);
}

}  // namespace

Wildcard::Wildcard(std::string_view pattern, LetterCase letterCase) : letterCase_(letterCase) {
  if (pattern == "*.*") {
    shape_ = Shape::kEverything;
    return;
  }
  expression_ = Convert(pattern);
  if (letterCase_ == LetterCase::kFolded) {
    if (std::any_of(expression_.begin(), expression_.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      std::string folded;
      AppendFolded(folded, expression_);
      expression_ = std::move(folded);
    } else {
      for (char& c : expression_) c = Lower(c);  // a listing each folder: cheap for ASCII
    }
  }
  if (expression_.empty()) {
    shape_ = Shape::kNothing;
  } else if (expression_ == "*") {
    shape_ = Shape::kEverything;
  } else if (expression_[0] == '*' && (static_cast<unsigned char>(expression_[1]) & 0xC0) != 0x80 &&
             std::none_of(expression_.begin() + 1, expression_.end(), IsWild)) {
    // The common shape "*.ext": one leading star and a plain ending. The ending must not start
    // with a continuation byte, or it might begin inside a character of the name.
    shape_ = Shape::kStarThenText;
    expression_.erase(0, 1);
    asciiEnding_ = std::none_of(expression_.begin(), expression_.end(),
                                [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  } else {
    shape_ = Shape::kExpression;
  }
}

bool Wildcard::Matches(std::string_view name) const noexcept {
  if (shape_ == Shape::kEverything) return true;
  if (letterCase_ != LetterCase::kFolded) return MatchesAsWritten(name);
  if (shape_ == Shape::kStarThenText && asciiEnding_) {
    // The usual "*.ext", compared from the end. The bytes that match an ASCII ending are ASCII,
    // which folding leaves where they are; a difference at an ASCII byte of the name is therefore
    // one after folding too. Only a name with more than ASCII just there is folded.
    const std::size_t tail = expression_.size();
    const std::size_t compared = std::min(tail, name.size());
    const char* a = expression_.data() + tail;
    const char* b = name.data() + name.size();
    for (std::size_t i = 1; i <= compared; ++i) {
      const char c = b[-static_cast<std::ptrdiff_t>(i)];
      if (a[-static_cast<std::ptrdiff_t>(i)] != Lower(c))
        return static_cast<unsigned char>(c) >= 0x80 && MatchesFolded(name);
    }
    return name.size() >= tail;
  }
  return NeedsFolding(name) ? MatchesFolded(name) : MatchesAsWritten(name);
}

bool Wildcard::MatchesFolded(std::string_view name) const noexcept {
  try {
    std::string folded;
    folded.reserve(name.size() + name.size() / 2);
    AppendFolded(folded, name);
    return MatchesAsWritten(folded);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool Wildcard::NeedsFolding(std::string_view name) const noexcept {
  // An ASCII byte folds to one ASCII byte: where the match looks at ASCII alone, the bytes as
  // they are, read ignoring ASCII case, are the folded ones.
  if (shape_ == Shape::kNothing || shape_ == Shape::kEverything) return false;
  if (shape_ == Shape::kStarThenText && name.size() >= expression_.size())
    name.remove_prefix(name.size() - expression_.size());
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

bool Wildcard::MatchesAsWritten(std::string_view name) const noexcept {
  const bool ignoreAscii = letterCase_ != LetterCase::kExact;
  switch (shape_) {
    case Shape::kNothing:
      return false;
    case Shape::kEverything:
      return true;
    case Shape::kStarThenText: {
      const std::size_t tail = expression_.size();
      if (name.size() < tail) return false;
      const char* a = expression_.data();
      const char* b = name.data() + name.size() - tail;
      if (!ignoreAscii) return std::equal(a, a + tail, b);
      for (std::size_t i = 0; i < tail; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
      return true;
    }
    case Shape::kExpression:
      break;
  }
  return ignoreAscii ? MatchShape<true>(expression_, name) : MatchShape<false>(expression_, name);
}

bool WildcardMatch(std::string_view pattern, std::string_view name) noexcept {
  try {
    return Wildcard(pattern).Matches(name);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace vantor::platform
