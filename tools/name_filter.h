// The names vantor-find gives out beside PATTERN's: more wildcard patterns that must all match
// (--and), endings of which one must (-e / --extension), and a regular expression (--regex).
//
// Each is read against the entry's name, the last part of its full name, with the letter case of
// the search (-i: every letter by Unicode's simple case folding, -s: only itself). The regular
// expression is PCRE2's (Perl's syntax) with its JIT: searched for anywhere in the name unless
// anchored (^ $), in UTF-8 with Unicode's classes; a byte that is no UTF-8 matches no character
// but keeps the rest of the name readable. NameFilteringSink puts the filter in front of the sink
// that gives the results out: a name it refuses never reaches that sink.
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

class NameFilter {
 public:
  struct Rules {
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

  // `name`: the last part of a full name, as its bytes. A regular expression that cannot finish
  // on a name (PCRE2's limits) is told on standard error, and the name is no result.
  bool Accepts(std::string_view name) const;
  // Whether a name was ever refused for that reason.
  bool failed() const noexcept { return failed_; }

 private:
  NameFilter() = default;

  std::vector<platform::Wildcard> patterns_;
  std::vector<std::string> endings_;  // ".EXT", folded when letters are folded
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
  void Filled(File& file) override;
  bool Ended() const noexcept override { return next_.Ended(); }

 private:
  FileSink& next_;
  const NameFilter& filter_;
  const File* refused_ = nullptr;  // the last File added that `next_` never saw
  std::string name_;               // scratch: a name's bytes
};

}  // namespace vantor::tool
