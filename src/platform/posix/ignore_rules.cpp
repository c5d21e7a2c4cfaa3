#include "platform/posix/ignore_rules.h"

#include <cstring>

namespace vantor::platform::posix {

namespace {

// The interpreter's answers. Besides "no match here", two say how far back a failure reaches:
// kAbortAll (nothing earlier can make the rest match: the text ran out) and kAbortToStarStar (only
// a "**" earlier can: a "*" could not get past a "/"). They keep a failed match from trying every
// way to split the text among the stars.
enum Result : int { kMatch = 0, kNoMatch = 1, kAbortAll = -1, kAbortToStarStar = -2 };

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
  if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  if (name == "upper") return upper;
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  *known = false;
  return false;
}

class Glob {
 public:
  Glob(std::string_view pattern, std::string_view text, bool pathname) noexcept
      : begin_(reinterpret_cast<const unsigned char*>(pattern.data())),
        pend_(begin_ + pattern.size()),
        tend_(reinterpret_cast<const unsigned char*>(text.data()) + text.size()),
        pathname_(pathname) {}

  int Match(const unsigned char* p, const unsigned char* t) const noexcept {
    for (; p < pend_; ++t, ++p) {
      unsigned char pc = *p;
      if (t == tend_ && pc != '*') return kAbortAll;
      const unsigned char tc = t < tend_ ? *t : 0;
      switch (pc) {
        case '\\':
          // A backslash at the end matches nothing (the text has a byte here).
          if (++p == pend_) return kNoMatch;
          if (tc != *p) return kNoMatch;
          continue;
        default:
          if (tc != pc) return kNoMatch;
          continue;
        case '?':
          if (pathname_ && tc == '/') return kNoMatch;
          continue;
        case '[': {
          const bool in = Class(p, tc);
          if (p == nullptr) return kAbortAll;
          if (!in) return kNoMatch;
          continue;
        }
        case '*':
          break;
      }
      // A run of stars.
      const unsigned char* first = p;
      while (p + 1 < pend_ && p[1] == '*') ++p;
      const bool several = p != first;
      ++p;
      bool matchSlash = !pathname_;
      if (pathname_ && several) {
        const bool startsPart = first == begin_ || first[-1] == '/';
        const bool endsPart =
            p == pend_ || *p == '/' || (*p == '\\' && p + 1 < pend_ && p[1] == '/');
        if (startsPart && endsPart) {
          // "**/" may stand for no folder at all: "a/**/b" matches "a/b".
          if (p < pend_ && *p == '/' && Match(p + 1, t) == kMatch) return kMatch;
          matchSlash = true;
        }
      }
      if (p == pend_) {
        // A trailing "**" matches everything; a trailing "*" only the rest of this part.
        if (!matchSlash && std::memchr(t, '/', static_cast<std::size_t>(tend_ - t)))
          return kAbortToStarStar;
        return kMatch;
      }
      if (!matchSlash && *p == '/') {
        // One "*" then "/": the rest of this part, then the slash.
        const void* slash = std::memchr(t, '/', static_cast<std::size_t>(tend_ - t));
        if (!slash) return kAbortAll;
        t = static_cast<const unsigned char*>(slash);
        continue;  // the loop steps over the slash in both
      }
      while (t < tend_) {
        if (!IsGlobSpecial(*p)) {
          // What the stars take ends right before the next literal byte.
          const unsigned char literal = *p;
          while (t < tend_ && (matchSlash || *t != '/') && *t != literal) ++t;
          if (t == tend_ || *t != literal) return matchSlash ? kAbortAll : kAbortToStarStar;
        }
        const int matched = Match(p, t);
        if (matched != kNoMatch) {
          if (!matchSlash || matched != kAbortToStarStar) return matched;
        } else if (!matchSlash && *t == '/') {
          return kAbortToStarStar;
        }
        ++t;
      }
      return kAbortAll;
    }
    return t == tend_ ? kMatch : kNoMatch;
  }

 private:
  // The set that starts at `p` ("["): whether `tc` is in it; `p` is left on its "]", or null
  // when the set has no end (then nothing can match).
  bool Class(const unsigned char*& p, unsigned char tc) const noexcept {
    const auto at = [this](const unsigned char* q) -> unsigned char { return q < pend_ ? *q : 0; };
    unsigned char pc = at(++p);
    if (pc == '^') pc = '!';
    const bool negated = pc == '!';
    if (negated) pc = at(++p);
    unsigned char previous = 0;
    bool matched = false;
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
        if (p - start < 1 || p[-1] != ':') {
          // No ":]": the "[" is a byte of the set like any other.
          p = start - 2;
          pc = '[';
          if (tc == pc) matched = true;
        } else {
          bool known = false;
          const std::string_view name(reinterpret_cast<const char*>(start),
                                      static_cast<std::size_t>(p - start - 1));
          if (InClass(name, tc, &known)) matched = true;
          if (!known) {
            p = nullptr;
            return false;
          }
          pc = 0;
        }
      } else if (tc == pc) {
        matched = true;
      }
      previous = pc;
      pc = at(++p);
    } while (pc != ']');
    return matched != negated && !(pathname_ && tc == '/');
  }

  const unsigned char* begin_;
  const unsigned char* pend_;
  const unsigned char* tend_;
  bool pathname_;
};

std::size_t StarRuns(std::string_view pattern) noexcept {
  std::size_t runs = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] == '*' && (i == 0 || pattern[i - 1] != '*')) ++runs;
  return runs;
}

std::size_t LiteralLength(std::string_view pattern) noexcept {
  std::size_t length = 0;
  while (length < pattern.size() && !IsGlobSpecial(static_cast<unsigned char>(pattern[length])))
    ++length;
  return length;
}

// git's trimming: trailing spaces go, unless a backslash escapes the first of them.
std::string_view TrimTrailingSpaces(std::string_view line) noexcept {
  std::size_t end = line.size();
  std::size_t firstSpace = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (firstSpace == std::string_view::npos) firstSpace = i;
      continue;
    }
    if (line[i] == '\\' && ++i == line.size()) return line;  // ends in a lone backslash
    firstSpace = std::string_view::npos;
  }
  if (firstSpace != std::string_view::npos) end = firstSpace;
  return line.substr(0, end);
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view text, bool pathname) noexcept {
  const Glob glob(pattern, text, pathname);
  return glob.Match(reinterpret_cast<const unsigned char*>(pattern.data()),
                    reinterpret_cast<const unsigned char*>(text.data())) == kMatch;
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
  // git reads a line as a C string: a NUL ends it.
  line = line.substr(0, line.find('\0'));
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
  bool path = line.find('/') != std::string_view::npos;
  if (path) {
    if (line.starts_with('/')) line.remove_prefix(1);
    // "**/NAME" is NAME at any depth: the rule of a name.
    if (line.starts_with("**/") && line.find('/', 3) == std::string_view::npos) {
      line.remove_prefix(3);
      path = false;
    }
  }
  if (line.empty() || StarRuns(line) > kMostStarRuns) return;
  const std::size_t literal = LiteralLength(line);
  if (path) {
    rule.shape = literal == line.size() ? IgnoreRule::Shape::kPath : IgnoreRule::Shape::kPathGlob;
    needsPath_ = true;
  } else if (literal == line.size()) {
    rule.shape = IgnoreRule::Shape::kName;
  } else if (line.front() == '*' && LiteralLength(line.substr(1)) == line.size() - 1) {
    rule.shape = IgnoreRule::Shape::kNameSuffix;
    line.remove_prefix(1);
  } else {
    rule.shape = IgnoreRule::Shape::kNameGlob;
  }
  rule.offset = static_cast<std::uint32_t>(text_.size());
  rule.length = static_cast<std::uint32_t>(line.size());
  rule.literal = static_cast<std::uint32_t>(
      rule.shape == IgnoreRule::Shape::kNameSuffix ? line.size() : LiteralLength(line));
  text_.append(line);
  rules_.push_back(rule);
}

bool IgnoreList::Matches(const IgnoreRule& rule, std::string_view path,
                         std::string_view name) const noexcept {
  const std::string_view pattern(text_.data() + rule.offset, rule.length);
  switch (rule.shape) {
    case IgnoreRule::Shape::kName:
      return name == pattern;
    case IgnoreRule::Shape::kNameSuffix:
      return name.ends_with(pattern);
    case IgnoreRule::Shape::kNameGlob:
      return GlobMatch(pattern, name, false);
    case IgnoreRule::Shape::kPath:
      return path == pattern;
    case IgnoreRule::Shape::kPathGlob:
      return path.size() >= rule.literal &&
             path.compare(0, rule.literal, pattern.substr(0, rule.literal)) == 0 &&
             GlobMatch(pattern, path, true);
  }
  return false;
}

IgnoreVerdict IgnoreList::Match(std::string_view path, std::size_t nameStart,
                                bool isFolder) const noexcept {
  const std::string_view name = path.substr(nameStart);
  for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
    if (rule->folderOnly && !isFolder) continue;
    if (Matches(*rule, path, name))
      return rule->include ? IgnoreVerdict::kIncluded : IgnoreVerdict::kIgnored;
  }
  return IgnoreVerdict::kUndecided;
}

}  // namespace vantor::platform::posix
