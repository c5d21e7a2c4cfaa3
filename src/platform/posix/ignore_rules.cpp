/*
 * Turns the text of ignore files into rules and answers whether a path is ignored by them. Text
 * enters through IgnoreList::Add, which cuts it into lines; AddLine gives each line the cheapest
 * shape that can decide it and, for wildcards, has CompileGlob append tokens and byte sets to
 * vectors that the rules of a list share. A rule refers to its share by offset, so those vectors
 * may grow but what a kept rule points at must not move within them. Match then tries the rules
 * from the last to the first, and Matches compares bytes or hands the text to RunGlob, which
 * follows every possible position in the pattern at once.
 */
#include "platform/posix/ignore_rules.h"

#include <algorithm>
#include <utility>

namespace vantor::platform::posix {

namespace {

// The backslash counts as special because it has to be removed before the bytes can be compared:
// "a\*b" goes through the tokens although it has no wildcard. "]" alone does not count, as it
// means something only after a "[".
bool IsGlobSpecial(unsigned char c) noexcept {
  return c == '*' || c == '?' || c == '[' || c == '\\';
}

// git's classes are ASCII alone, whatever the locale.
bool InClass(std::string_view name, unsigned char c, bool* known) noexcept {
  const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9';
  const bool graph = c > 0x20 && c < 0x7f;
  *known = true;
  if (name == "alnum") return upper || lower || digit;
  if (name == "alpha") return upper || lower;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7f;
  if (name == "digit") return digit;
  if (name == "graph") return graph;
  if (name == "lower") return lower;
  if (name == "print") return c >= 0x20 && c < 0x7f;
  if (name == "punct") return graph && !upper && !lower && !digit;
  // Only these four bytes are spaces here; vertical tab and form feed are not, unlike in C's
  // isspace.
  if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  if (name == "upper") return upper;
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  *known = false;
  return false;
}

// Whether the byte `tc` is in the set that starts at `p` ("[") and ends before `end`, read as
// git's wildmatch reads it; `p` is left on its "]", or null when the set is malformed (no "]",
// an unknown class name): then the pattern matches nothing. Where `p` ends does not depend on
// `tc`.
bool SetHas(const unsigned char*& p, const unsigned char* end, unsigned char tc,
            bool pathname) noexcept {
  // Reads as 0 at or past `end`, so a set that runs out of pattern shows up as a zero `pc`, which
  // the checks below treat as malformed.
  const auto at = [end](const unsigned char* q) -> unsigned char { return q < end ? *q : 0; };
  unsigned char pc = at(++p);
  if (pc == '^') pc = '!';
  const bool negated = pc == '!';
  if (negated) pc = at(++p);
  // The byte a following "-" would take as the low end of a range; 0 when there is none, as at the
  // start or after a range or class.
  unsigned char previous = 0;
  bool matched = false;
  // The test for "]" comes after the first byte has been handled, so a "]" right after "[" or "[!"
  // is a member: "[]a]" holds "]" and "a".
  do {
    if (!pc) {
      p = nullptr;
      return false;
    }
    if (pc == '\\') {
      pc = at(++p);
      if (!pc) {
        p = nullptr;
        return false;
      }
      if (tc == pc) matched = true;
    } else if (pc == '-' && previous && at(p + 1) && at(p + 1) != ']') {
      // For "[a-c]", `previous` is "a" and `pc` becomes "c", so "b" matches. A reversed range such
      // as "[c-a]" adds nothing beyond the "c" already compared on its own. A "-" just before the
      // "]" does not get here and is an ordinary byte.
      pc = *++p;
      if (pc == '\\') {
        pc = at(++p);
        if (!pc) {
          p = nullptr;
          return false;
        }
      }
      if (tc <= pc && tc >= previous) matched = true;
      pc = 0;  // a range is no start of the next one
    } else if (pc == '[' && at(p + 1) == ':') {
      const unsigned char* start = p += 2;
      while ((pc = at(p)) && pc != ']') ++p;
      if (!pc) {
        p = nullptr;
        return false;
      }
      // The length test keeps the colon of "[:" from serving as the closing one too: in "[[:]",
      // `p` equals `start`, and the name's length would otherwise wrap below zero.
      if (p - start < 1 || p[-1] != ':') {
        // No ":]": the "[" is a byte of the set like any other.
        p = start - 2;
        pc = '[';
        if (tc == pc) matched = true;
      } else {
        bool known = false;
        const std::string_view name(reinterpret_cast<const char*>(start),
                                    static_cast<std::size_t>(p - start - 1));
        // A match does not end the loop: the rest must still be read to leave `p` on the "]" and
        // to notice a malformed remainder.
        if (InClass(name, tc, &known)) matched = true;
        if (!known) {
          p = nullptr;
          return false;
        }
        // A class is no low end of a range, so the "-" in "[[:digit:]-z]" is a plain byte.
        pc = 0;
      }
    } else if (tc == pc) {
      matched = true;
    }
    previous = pc;
    pc = at(++p);
  } while (pc != ']');
  // With `pathname`, "/" is refused after the negation, so "[!a]" does not match it either.
  return matched != negated && !(pathname && tc == '/');
}

// The positions of a run through a compiled pattern: bit i, the tokens before i have matched.
constexpr std::size_t kStateWords = (kMostGlobBytes + 1 + 63) / 64;
using States = std::uint64_t[kStateWords];

void Set(std::uint64_t* states, std::size_t i) noexcept {
  states[i / 64] |= std::uint64_t{1} << (i % 64);
}

// Adds the positions that tokens which may match nothing lead to.
void Close(const GlobToken* tokens, std::size_t count, std::uint64_t* states,
           std::size_t words) noexcept {
  // One pass is enough because every position leads only to higher ones: those in a later word are
  // met when that word is read, and those in this word are added to `bits` as well.
  for (std::size_t w = 0; w < words; ++w) {
    for (std::uint64_t bits = states[w]; bits; bits &= bits - 1) {
      const std::size_t i = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
      if (i == count) continue;
      const GlobToken::Kind kind = tokens[i].kind;
      if (kind != GlobToken::kRun && kind != GlobToken::kAnyRun && kind != GlobToken::kFolders)
        continue;
      for (const std::size_t to : {i + 1, kind == GlobToken::kFolders ? i + 3 : i + 1}) {
        Set(states, to);
        if (to / 64 == w) bits |= std::uint64_t{1} << (to % 64);
      }
    }
  }
}

std::size_t LiteralLength(std::string_view pattern) noexcept {
  std::size_t length = 0;
  while (length < pattern.size() && !IsGlobSpecial(static_cast<unsigned char>(pattern[length])))
    ++length;
  return length;
}

// git's trimming: trailing spaces go, unless a backslash escapes the first of them.
std::string_view TrimTrailingSpaces(std::string_view line) noexcept {
  // Start of the run of spaces that reaches the current byte; any other byte resets it, so what is
  // left at the end is the trailing run.
  std::size_t firstSpace = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (firstSpace == std::string_view::npos) firstSpace = i;
      continue;
    }
    if (line[i] == '\\' && ++i == line.size()) return line;  // ends in a lone backslash
    firstSpace = std::string_view::npos;
  }
  return firstSpace == std::string_view::npos ? line : line.substr(0, firstSpace);
}

// The parts that every text a compiled path pattern matches has; 0 when it may match any number
// ("**" in it).
std::uint32_t PartsOf(const GlobToken* tokens, std::size_t count) noexcept {
  std::uint32_t parts = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (tokens[i].kind == GlobToken::kAnyRun || tokens[i].kind == GlobToken::kFolders) return 0;
    if (tokens[i].kind == GlobToken::kByte && tokens[i].byte == '/') ++parts;
  }
  return parts;
}

// The longest run of bytes that every text the compiled pattern matches holds. The "/" of "**/"
// is no part of one: it may be skipped with the folders.
std::pair<std::size_t, std::size_t> Needle(const GlobToken* tokens, std::size_t count) noexcept {
  std::size_t best = 0, bestLength = 0, start = 0;
  for (std::size_t i = 0; i <= count; ++i) {
    const bool required = i < count && tokens[i].kind == GlobToken::kByte &&
                          !(i >= 2 && tokens[i - 2].kind == GlobToken::kFolders);
    if (required) continue;
    if (i - start > bestLength) {
      best = start;
      bestLength = i - start;
    }
    start = i + 1;
  }
  return {best, bestLength};
}

}  // namespace

bool CompileGlob(std::string_view pattern, bool pathname, std::vector<GlobToken>* tokens,
                 std::vector<ByteSet>* sets) {
  if (pattern.size() > kMostGlobBytes) return false;
  const auto* begin = reinterpret_cast<const unsigned char*>(pattern.data());
  const unsigned char* end = begin + pattern.size();
  const unsigned char* p = begin;
  while (p < end) {
    GlobToken token;
    switch (*p) {
      case '\\':
        if (++p == end) return false;  // a backslash at the end matches nothing
        token.byte = *p++;
        break;
      case '?':
        token.kind = pathname ? GlobToken::kAnyButSlash : GlobToken::kAny;
        ++p;
        break;
      case '[': {
        ByteSet set{};
        const unsigned char* close = p;
        // The set is worked out once for all 256 bytes, each reading starting again at the "[", so
        // that matching later is a single bit test.
        for (unsigned c = 0; c < 256; ++c) {
          close = p;
          if (SetHas(close, end, static_cast<unsigned char>(c), pathname))
            set[c / 64] |= std::uint64_t{1} << (c % 64);
          if (!close) return false;
        }
        token.kind = GlobToken::kSet;
        // An index into the whole of `sets`, not into this pattern's share: RunGlob must be given
        // the start of the vector, though its tokens pointer may be offset.
        token.set = static_cast<std::uint32_t>(sets->size());
        sets->push_back(set);
        p = close + 1;
        break;
      }
      case '*': {
        const unsigned char* first = p;
        while (p < end && *p == '*') ++p;
        token.kind = pathname ? GlobToken::kRun : GlobToken::kAnyRun;
        // "**" standing for whole folders: a part of its own, or at an end next to a "/".
        if (pathname && p - first > 1 && (first == begin || first[-1] == '/')) {
          if (p < end && *p == '/') {
            // No folder, or any run that ends with "/".
            ++p;
            // Two of the three tokens are appended here; the "/" is appended by the common push
            // after the switch.
            token.kind = GlobToken::kFolders;
            tokens->push_back(token);
            token.kind = GlobToken::kAnyRun;
            tokens->push_back(token);
            token.kind = GlobToken::kByte;
            token.byte = '/';
          } else if (p == end || (*p == '\\' && p + 1 < end && p[1] == '/')) {
            token.kind = GlobToken::kAnyRun;
          }
        }
        break;
      }
      default:
        token.byte = *p++;
        break;
    }
    tokens->push_back(token);
  }
  return true;
}

bool RunGlob(const GlobToken* tokens, std::size_t count, const ByteSet* sets,
             std::string_view text) noexcept {
  // The position sets are fixed arrays on the stack, sized for this many tokens.
  if (count > kMostGlobBytes) return false;
  // Positions run from 0 to `count` inclusive: 64 tokens need bit 64, hence a second word.
  const std::size_t words = count / 64 + 1;
  States first, second;
  std::uint64_t* now = first;
  std::uint64_t* next = second;
  std::fill(now, now + words, 0);
  Set(now, 0);
  // Needed before the first byte, so that a pattern such as "*" can match an empty text.
  Close(tokens, count, now, words);
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    std::fill(next, next + words, 0);
    bool alive = false;
    for (std::size_t w = 0; w < words; ++w) {
      for (std::uint64_t bits = now[w]; bits; bits &= bits - 1) {
        const std::size_t i = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
        // The pattern is used up but a byte remains, so this position dies.
        if (i == count) continue;
        const GlobToken& token = tokens[i];
        std::size_t to = i + 1;  // where the byte takes this position; i: stays
        switch (token.kind) {
          case GlobToken::kByte:
            if (c != token.byte) continue;
            break;
          case GlobToken::kAny:
            break;
          case GlobToken::kAnyButSlash:
            if (c == '/') continue;
            break;
          case GlobToken::kSet:
            if (!((sets[token.set][c / 64] >> (c % 64)) & 1)) continue;
            break;
          case GlobToken::kRun:
            if (c == '/') continue;
            // The run stays where it is to take more bytes; Close adds the position after it,
            // where the run ends.
            to = i;
            break;
          case GlobToken::kAnyRun:
            to = i;
            break;
          case GlobToken::kFolders:
            // It takes no byte: Close has already added the positions it leads to.
            continue;
        }
        Set(next, to);
        alive = true;
      }
    }
    if (!alive) return false;
    Close(tokens, count, next, words);
    std::swap(now, next);
  }
  // Only the position after the last token counts, so the match must cover the whole text.
  return (now[count / 64] >> (count % 64)) & 1;
}

bool GlobMatch(std::string_view pattern, std::string_view text, bool pathname) {
  std::vector<GlobToken> tokens;
  std::vector<ByteSet> sets;
  return CompileGlob(pattern, pathname, &tokens, &sets) &&
         RunGlob(tokens.data(), tokens.size(), sets.data(), text);
}

void IgnoreList::Add(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    AddLine(line);
  }
}

void IgnoreList::AddLine(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  // Done before the "/" test, so "build/" followed by spaces is still a folder rule.
  line = TrimTrailingSpaces(line);
  IgnoreRule rule;
  if (line.starts_with('!')) {
    rule.include = true;
    line.remove_prefix(1);
  }
  if (line.ends_with('/')) {
    rule.folderOnly = true;
    line.remove_suffix(1);
  }
  // Looked for after the trailing "/" is gone, so "build/" is a name rule. "/build" keeps `path`
  // set when its slash is dropped below, and so matches only directly in the list's folder.
  bool path = line.find('/') != std::string_view::npos;
  if (path) {
    if (line.starts_with('/')) line.remove_prefix(1);
    // "**/NAME" is NAME at any depth: the rule of a name.
    if (line.starts_with("**/") && line.find('/', 3) == std::string_view::npos) {
      line.remove_prefix(3);
      path = false;
    }
  }
  // Empty here are lines such as "/", "!" or spaces alone.
  if (line.empty() || line.size() > kMostGlobBytes) return;
  const std::size_t literal = LiteralLength(line);
  std::string_view text = line.substr(0, literal);
  // CompileGlob may have appended tokens or sets before it fails; cutting back to these sizes
  // keeps a dropped rule from leaving any behind.
  const std::size_t tokensBefore = tokens_.size(), setsBefore = sets_.size();
  const auto compile = [&](std::string_view pattern, bool pathname) {
    if (CompileGlob(pattern, pathname, &tokens_, &sets_)) return true;
    tokens_.resize(tokensBefore);
    sets_.resize(setsBefore);
    return false;
  };
  if (!path) {
    if (literal == line.size()) {
      rule.shape = IgnoreRule::Shape::kName;
    } else if (line.front() == '*' && LiteralLength(line.substr(1)) == line.size() - 1) {
      rule.shape = IgnoreRule::Shape::kNameSuffix;
      // "*.o" keeps ".o". A lone "*" keeps an empty suffix, which every name ends with.
      text = line.substr(1);
    } else {
      rule.shape = IgnoreRule::Shape::kNameGlob;
      if (!compile(line, false)) return;  // it matches nothing
    }
  } else {
    needsPath_ = true;
    if (literal == line.size()) {
      rule.shape = IgnoreRule::Shape::kPath;
      rule.parts = 1 + static_cast<std::uint32_t>(std::count(line.begin(), line.end(), '/'));
    } else {
      bool tail = false;
      if (line.starts_with("**/")) {
        // "**/REST": when REST has a fixed number of parts, only the path's last ones count.
        if (!compile(line.substr(3), true)) return;
        rule.parts = PartsOf(tokens_.data() + tokensBefore, tokens_.size() - tokensBefore);
        tail = rule.parts != 0;
        // REST holds a "**" of its own, so its length in parts is open. Its tokens go, and the
        // whole line is compiled below from the same offset.
        if (!tail) {
          tokens_.resize(tokensBefore);
          sets_.resize(setsBefore);
        }
      }
      if (tail) {
        rule.shape = IgnoreRule::Shape::kTail;
        text = {};
      } else {
        rule.shape = IgnoreRule::Shape::kPathGlob;
        if (!compile(line, true)) return;
        rule.parts = PartsOf(tokens_.data() + tokensBefore, tokens_.size() - tokensBefore);
      }
    }
  }
  rule.tokens = static_cast<std::uint32_t>(tokensBefore);
  rule.tokenCount = static_cast<std::uint32_t>(tokens_.size() - tokensBefore);
  rule.text = static_cast<std::uint32_t>(bytes_.size());
  rule.textLength = static_cast<std::uint32_t>(text.size());
  bytes_.append(text);
  // The shapes without tokens get an empty needle, which Matches does not test.
  const auto [needle, needleLength] = Needle(tokens_.data() + tokensBefore, rule.tokenCount);
  rule.needle = static_cast<std::uint32_t>(bytes_.size());
  rule.needleLength = static_cast<std::uint32_t>(needleLength);
  // Copied from the tokens, not from the line, because escapes are resolved there: "a\*b*" gives
  // the needle "a*b".
  for (std::size_t i = 0; i < needleLength; ++i)
    bytes_.push_back(static_cast<char>(tokens_[tokensBefore + needle + i].byte));
  rules_.push_back(rule);
}

bool IgnoreList::Matches(const IgnoreRule& rule, std::string_view path, std::string_view name,
                         std::size_t parts) const noexcept {
  const std::string_view text(bytes_.data() + rule.text, rule.textLength);
  const std::string_view needle(bytes_.data() + rule.needle, rule.needleLength);
  const auto holds = [&needle](std::string_view target) {
    return needle.empty() || target.find(needle) != std::string_view::npos;
  };
  switch (rule.shape) {
    case IgnoreRule::Shape::kName:
      return name == text;
    case IgnoreRule::Shape::kNameSuffix:
      return name.ends_with(text);
    case IgnoreRule::Shape::kNameGlob:
      return name.starts_with(text) && holds(name) && Run(rule, name);
    case IgnoreRule::Shape::kPath:
      // The part counts are compared first, which settles most mismatches without touching the
      // path's bytes.
      return parts == rule.parts && path == text;
    case IgnoreRule::Shape::kPathGlob:
      return (rule.parts == 0 || parts == rule.parts) && path.starts_with(text) && holds(path) &&
             Run(rule, path);
    case IgnoreRule::Shape::kTail: {
      if (parts < rule.parts) return false;
      // Walks back to just after the slash before the last `rule.parts` parts: with 2 parts,
      // "a/b/c/d" stops at 4 and leaves "c/d". When the path has exactly that many parts, no such
      // slash exists and the whole path is the tail.
      std::size_t start = path.size();
      for (std::size_t slashes = 0; start > 0; --start)
        if (path[start - 1] == '/' && ++slashes == rule.parts) break;
      const std::string_view tail = path.substr(start);
      return holds(tail) && Run(rule, tail);
    }
  }
  return false;
}

IgnoreVerdict IgnoreList::Match(std::string_view path, std::size_t nameStart, std::size_t parts,
                                bool isFolder) const noexcept {
  const std::string_view name = path.substr(nameStart);
  // The last matching rule decides, so going backwards lets the first hit return: with "*.log"
  // then "!keep.log", "keep.log" is included before "*.log" is tried.
  for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
    if (rule->folderOnly && !isFolder) continue;
    if (Matches(*rule, path, name, parts))
      return rule->include ? IgnoreVerdict::kIncluded : IgnoreVerdict::kIgnored;
  }
  // Distinct from kIncluded: IgnoreStack::Ignored goes on to its next list only on this verdict.
  return IgnoreVerdict::kUndecided;
}

}  // namespace vantor::platform::posix
