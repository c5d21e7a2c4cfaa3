/*
 * Turns the rules of the command line into one filter and stands it in front of a result sink.
 * Create checks and compiles the rules in order and gives up at the first that cannot be read;
 * Accepts then runs a name through the kinds of test in turn, and one refusal ends it. The sink
 * cuts name and path out of a full name, asks Accepts, and either passes the entry on or answers
 * with a File of its own that goes nowhere. Matching writes to scratch members even through const
 * methods, so one filter must not serve two threads at once.
 */
#include "name_filter.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdio>

#include "output.h"

namespace vantor::tool {

namespace {

// Folds by way of UTF-16 and back, so the byte length may change; a folded ending may only be
// compared with a folded name.
std::string Folded(std::string_view bytes) { return ToNarrow(FoldCase(FromNarrow(bytes))); }

// Why a pattern read against paths below FOLDER can match none (an empty part: a leading, a
// doubled or a trailing "/"); empty when it can.
std::string EmptyPart(std::string_view pattern) {
  // For "src/" the second turn starts at 4, finds no further slash and takes the size, 4, as the
  // end: the part is empty. An empty pattern is refused in the same way on the first turn.
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = pattern.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? pattern.size() : slash;
    if (end == start)
      return "'" + std::string(pattern) +
             "' has an empty part; the path below FOLDER begins and ends with a name";
    if (slash == std::string_view::npos) return std::string();
    start = slash + 1;
  }
}

}  // namespace

PathWildcard::PathWildcard(std::string_view pattern, platform::LetterCase letterCase) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = pattern.find('/', start);
    const std::string_view part = pattern.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "**") {
      if (parts_.empty() || parts_.back()) parts_.emplace_back();  // "**/**" is one
    } else {
      parts_.emplace_back(std::in_place, part, letterCase);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
}

bool PathWildcard::Matches(const std::vector<std::string_view>& parts) const {
  // reached_[i]: the pattern's parts so far match the path's first i parts.
  const std::size_t n = parts.size();
  // A path of n parts has n + 1 positions, from before its first part to behind its last.
  reached_.assign(n + 1, 0);
  reached_[0] = 1;
  for (std::size_t p = 0; p < parts_.size(); ++p) {
    next_.assign(n + 1, 0);
    bool any = false;
    if (!parts_[p]) {
      // "**" last: whatever lies below, one part at least; else any number of parts, none too.
      const bool last = p + 1 == parts_.size();
      // With position 1 of 3 reached, a last "**" gives 2 and 3, since the mark is set before
      // position i itself is counted; elsewhere it gives 1, 2 and 3.
      bool before = false;
      for (std::size_t i = 0; i <= n; ++i) {
        if (last && before) next_[i] = 1;
        before = before || reached_[i];
        if (!last && before) next_[i] = 1;
      }
    } else {
      // A wildcard takes exactly one part of the path, so it moves a reached position on by one.
      for (std::size_t i = 0; i < n; ++i)
        if (reached_[i] && parts_[p]->Matches(parts[i])) next_[i + 1] = 1;
    }
    // With no position left the remaining parts of the pattern cannot match either.
    for (const char at : next_) any = any || at;
    if (!any) return false;
    reached_.swap(next_);
  }
  // Only the last position counts: a pattern that matches just the beginning of the path is no
  // match.
  return reached_[n] != 0;
}

// The compiled expression and one block for the results of a match, reused for every name (the
// sink is called on the search's thread alone).
struct NameFilter::Regex {
  pcre2_code* code = nullptr;
  pcre2_match_data* data = nullptr;
  // Both PCRE2 calls accept null, so this also serves an expression that failed to compile and
  // never got its match data.
  ~Regex() {
    pcre2_match_data_free(data);
    pcre2_code_free(code);
  }
};

// Defined here because the unique_ptr member needs the complete Regex to delete it.
NameFilter::~NameFilter() = default;

std::shared_ptr<const NameFilter> NameFilter::Create(Rules rules, std::string& why) {
  // The constructor is private, which keeps std::make_shared from calling it.
  std::shared_ptr<NameFilter> filter(new NameFilter());
  filter->fullPath_ = rules.fullPath;
  if (rules.fullPath && rules.pattern) {
    if (const std::string empty = EmptyPart(*rules.pattern); !empty.empty()) {
      why = "--full-path: PATTERN " + empty;
      return nullptr;
    }
    filter->pathPatterns_.emplace_back(*rules.pattern, rules.letterCase);
  }
  for (const std::string& pattern : rules.patterns) {
    if (pattern.empty()) {
      why = "--and: an empty PATTERN finds nothing";
      return nullptr;
    }
    if (rules.fullPath) {
      if (const std::string empty = EmptyPart(pattern); !empty.empty()) {
        why = "--and: " + empty;
        return nullptr;
      }
      filter->pathPatterns_.emplace_back(pattern, rules.letterCase);
      continue;
    }
    if (pattern.find('/') != std::string::npos) {
      why = "--and: '" + pattern +
            "' holds a /; --and matches the name alone (--full-path: the path below FOLDER)";
      return nullptr;
    }
    filter->patterns_.emplace_back(pattern, rules.letterCase);
  }
  filter->foldEndings_ = rules.letterCase != platform::LetterCase::kExact;
  for (std::string_view extension : rules.extensions) {
    // One leading dot is dropped, so "txt" and ".txt" are the same rule, while "." alone is left
    // empty and refused.
    if (!extension.empty() && extension[0] == '.') extension.remove_prefix(1);
    if (extension.empty() || extension.find('/') != std::string_view::npos) {
      why = "--extension: '" + std::string(extension) + "' is no extension";
      return nullptr;
    }
    // The dot is part of the comparison: with ".c" the name "abc" does not pass.
    const std::string ending = "." + std::string(extension);
    filter->endings_.push_back(filter->foldEndings_ ? Folded(ending) : ending);
  }
  if (rules.regex) {
    auto regex = std::make_unique<Regex>();
    int error = 0;
    PCRE2_SIZE offset = 0;
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (rules.letterCase != platform::LetterCase::kExact) options |= PCRE2_CASELESS;
    regex->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rules.regex->data()),
                                rules.regex->size(), options, &error, &offset, nullptr);
    if (!regex->code) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      // PCRE2 counts the offset from 0; the message counts bytes from 1.
      why = "--regex: '" + *rules.regex + "': " + reinterpret_cast<const char*>(message) +
            " (at byte " + std::to_string(offset + 1) + ")";
      return nullptr;
    }
    // Without the JIT (a platform that has none) the same expression is interpreted.
    pcre2_jit_compile(regex->code, PCRE2_JIT_COMPLETE);
    // Sized by the pattern's own number of groups.
    regex->data = pcre2_match_data_create_from_pattern(regex->code, nullptr);
    if (!regex->data) throw std::bad_alloc();
    filter->regex_ = std::move(regex);
  }
  return filter;
}

bool NameFilter::Accepts(std::string_view name, std::string_view path) const {
  for (const platform::Wildcard& pattern : patterns_)
    if (!pattern.Matches(name)) return false;
  if (!pathPatterns_.empty()) {
    // The parts are views into `path` and hold only for this call; the vector is kept for its
    // memory.
    pathParts_.clear();
    for (std::size_t start = 0;;) {
      const std::size_t slash = path.find('/', start);
      pathParts_.push_back(path.substr(
          start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    for (const PathWildcard& pattern : pathPatterns_)
      if (!pattern.Matches(pathParts_)) return false;
  }
  if (!endings_.empty()) {
    // `seen` points into this string when letters are folded, so it has to live as long as the
    // loop below.
    const std::string folded = foldEndings_ ? Folded(name) : std::string();
    const std::string_view seen = foldEndings_ ? std::string_view(folded) : name;
    bool any = false;
    // The name must hold more than its ending: ".txt" alone has no extension, as with {.}.
    for (const std::string& ending : endings_)
      if (seen.size() > ending.size() && seen.substr(seen.size() - ending.size()) == ending) {
        any = true;
        break;
      }
    if (!any) return false;
  }
  if (regex_) {
    const std::string_view subject = fullPath_ ? path : name;
    const int found = pcre2_match(regex_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                  subject.size(), 0, 0, regex_->data, nullptr);
    if (found == PCRE2_ERROR_NOMATCH) return false;
    // Any negative result but "no match" means that the matching itself broke off; the entry is
    // refused and failed_ stays set for the rest of the filter's life.
    if (found < 0) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(found, message, sizeof message);
      std::string line = "vantor-find: ";
      AppendTerminalSafe(line, subject);
      line += ": --regex: ";
      line += reinterpret_cast<const char*>(message);
      line += "\n";
      std::fputs(line.c_str(), stderr);
      failed_ = true;
      return false;
    }
  }
  return true;
}

Ref<File> NameFilteringSink::Add(Text FileNameFull, TextView sKey) {
  // The name: what follows the last separator (a folder's full name may end with one).
  TextView full(FileNameFull);
  // "/a/b/" is read as "/a/b" and gives the name "b"; a lone "/" is kept.
  if (full.size() > 1 && full.back() == u'/') full.remove_suffix(1);
  const std::size_t slash = full.rfind(u'/');
  name_.clear();
  AppendNarrow(name_, slash == TextView::npos ? full : full.substr(slash + 1));
  path_.clear();
  // For the searched folder itself, "/a/" with a root length of 3, the cut above leaves 2 units;
  // without the minimum substr would throw. The path is then empty.
  if (filter_.fullPath()) AppendNarrow(path_, full.substr(std::min(rootLength_, full.size())));
  if (filter_.Accepts(name_, path_)) {
    // Cleared because a new File may get the address of a refused one that has been let go, and
    // would then be withheld in FilledIn.
    refused_ = nullptr;
    return next_.Add(std::move(FileNameFull), sKey);
  }
  // The caller still gets a File to fill in, but `next_` is not told of it.
  Ref<File> file = File::Create();
  file->SetFileNameFull(std::move(FileNameFull));
  refused_ = file.get();
  return file;
}

void NameFilteringSink::FilledIn(File& file, int folder) {
  // Only the last refused File is remembered, so a File must be filled in before the next Add. The
  // pointer is compared and never followed.
  if (&file == refused_) return;
  next_.FilledIn(file, folder);
}

}  // namespace vantor::tool
