// The names vantor-find gives out beside PATTERN's: more wildcard patterns that must all match
// (--and), endings of which one must (-e / --extension), and a regular expression (--regex).
//
// Each is read against the entry's name, the last part of its full name, with the letter case of
// the search (-i: every letter by Unicode's simple case folding, -s: only itself). The regular
// expression is PCRE2's (Perl's syntax) with its JIT: searched for anywhere in the name unless
// anchored (^ $), in UTF-8 with Unicode's classes; a byte that is no UTF-8 matches no character
// but keeps the rest of the name readable. NameFilteringSink puts the filter in front of the sink
// that gives the results out: a name it refuses never reaches that sink.
//
// With --full-path, PATTERN itself, the --and patterns and the regular expression are read
// against the path below FOLDER ("src/lib/a.c") instead of the name, and the search is asked for
// every name: a "/" in a wildcard pattern is matched by a "/" alone, "*" and "?" never match one
// (each part between two "/" is read against one part of the path, as PATTERN is against a
// name), and a part that is "**" alone matches any number of whole parts, none too ("src/**/*.c"
// is src/a.c and src/x/y/a.c); at the end ("src/**") it is whatever lies below. The endings of -e
// are still the name's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/find.h"
#include <vantor/file_sink.h>

#include "platform/wildcard.h"

namespace vantor::tool {

// A wildcard pattern read against a path below FOLDER, as --full-path reads it (above).
class PathWildcard {
 public:
  PathWildcard(std::string_view pattern, platform::LetterCase letterCase);
  // `parts`: those of the path, in order. One pass over the pattern's parts with the set of
  // path positions reached so far, so that no number of "**" makes a match cost more than the
  // pattern's parts times the path's.
  bool Matches(const std::vector<std::string_view>& parts) const;

 private:
  std::vector<std::optional<platform::Wildcard>> parts_;  // nothing: "**"
  mutable std::vector<char> reached_, next_;              // scratch: path positions
};

class NameFilter {
 public:
  struct Rules {
    bool fullPath = false;                // --full-path
    std::optional<std::string> pattern;   // PATTERN itself, which the tool matches with --full-path
    std::vector<std::string> patterns;    // --and: every one
    std::vector<std::string> extensions;  // -e: any one, without its leading dot
    std::optional<std::string> regex;     // --regex
    platform::LetterCase letterCase = platform::LetterCase::kFolded;
  };
  // Nothing, with `why` (naming the option), when a rule cannot be read.
  static std::shared_ptr<const NameFilter> Create(Rules rules, std::string& why);
  ~NameFilter();
  NameFilter(const NameFilter&) = delete;
  NameFilter& operator=(const NameFilter&) = delete;

  // `name`: the last part of a full name, `path` the path below FOLDER, as their bytes. A regular
  // expression that cannot finish on a name (PCRE2's limits) is told on standard error, and the
  // name is no result.
  bool Accepts(std::string_view name, std::string_view path) const;
  bool fullPath() const noexcept { return fullPath_; }
  // Whether a name was ever refused for that reason.
  bool failed() const noexcept { return failed_; }

 private:
  NameFilter() = default;

  std::vector<platform::Wildcard> patterns_;
  bool fullPath_ = false;
  std::vector<PathWildcard> pathPatterns_;           // --full-path: PATTERN's and --and's
  mutable std::vector<std::string_view> pathParts_;  // scratch: the parts of a path
  std::vector<std::string> endings_;                 // ".EXT", folded when letters are folded
  bool foldEndings_ = false;
  struct Regex;
  std::unique_ptr<Regex> regex_;
  mutable bool failed_ = false;
};

// Hands on to `next` the files whose names `filter` accepts; the search fills the others in as
// usual, and they are let go.
class NameFilteringSink final : public FileSink {
 public:
  NameFilteringSink(FileSink& next, const NameFilter& filter) : next_(next), filter_(filter) {}
  Ref<File> Add(Text FileNameFull, TextView sKey = {}) override;
  void Filled(File& file) override { FilledIn(file, -1); }
  void FilledIn(File& file, int folder) override;
  bool Ended() const noexcept override { return next_.Ended(); }
  // The searched folder of the files that follow: its UTF-16 length with its separator.
  void SetRoot(std::size_t length) noexcept { rootLength_ = length; }

 private:
  FileSink& next_;
  const NameFilter& filter_;
  const File* refused_ = nullptr;  // the last File added that `next_` never saw
  std::string name_;               // scratch: a name's bytes
  std::string path_;               // scratch: the bytes of the path below FOLDER (--full-path)
  std::size_t rootLength_ = 0;
};

}  // namespace vantor::tool
