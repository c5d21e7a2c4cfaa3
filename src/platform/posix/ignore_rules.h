// The rules of one ignore file, read and matched as git reads and matches its ignore files
// (core.ignorecase false: names are bytes, compared as they are).
//
// Parts: GlobMatch (git's wildcard matching, the one interpreter of patterns), IgnoreRule (one
// line as it was read, with the shape that picks its fast path) and IgnoreList (the rules of one
// or more files of one folder, in order).
//
// Reading a file, line by line (lines end at "\n"; a "\r" before it is dropped; a UTF-8 byte order
// mark at the start is skipped):
// - a blank line, and a line whose first byte is "#", is no rule ("\#" starts a rule with "#");
// - trailing spaces are dropped unless escaped with a backslash ("a\ " keeps one); tabs stay;
// - a leading "!" makes the rule a re-inclusion ("\!" starts a rule with "!");
// - a trailing "/" makes the rule match folders only, and is not part of the pattern;
// - a pattern with no other "/" matches the name of an entry at any depth below the folder of its
//   file; one with a "/" at its start or inside matches the entry's path relative to that folder
//   (a leading "/" only anchors, and is not part of the pattern);
// - the last rule that matches decides.
// Patterns: "*" any run of bytes but "/", "?" one byte but "/", "[...]" one byte of a set (ranges,
// "[!...]" and "[^...]" for the complement, "[:alpha:]" and git's other ASCII classes, "\" to
// escape), "\" before any byte that byte itself (a backslash at the end never matches); "**"
// between slashes (or at an end, next to one) any run of whole folders: "**/a" is "a" at any
// depth, "a/**" everything inside "a", "a/**/b" "a/b", "a/x/b", ...; any other "**" is "*".
//
// Reasons for the shapes: most rules are a name ("node_modules", "build/") or a suffix ("*.o"),
// and an entry is asked about once per rule of every folder above it; those compare bytes and
// never enter the interpreter. A rule "**/NAME" (NAME with no "/") is the rule "NAME", as git's
// documentation says, and takes the same path.
//
// Bounds: the interpreter recurses once per run of "*" in a pattern, so a rule with more than
// kMostStarRuns of them is dropped as it is read (it would cost stack in proportion to a line of
// a file that anyone who can write in the tree controls); git's own rules have a handful.
// The interpreter gives up on a "*" as soon as no later position can match (git's own pruning),
// so a match costs at most the pattern's length times the text's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::platform::posix {

// Whether `pattern` matches the whole of `text`, as git's wildmatch matches them: with
// `pathname`, "*", "?" and "[...]" never match "/" and "**" is as said above; without, "/" is a
// byte like any other.
bool GlobMatch(std::string_view pattern, std::string_view text, bool pathname) noexcept;

enum class IgnoreVerdict : std::uint8_t {
  kUndecided,  // no rule matched
  kIgnored,    // the last rule that matched excludes
  kIncluded,   // the last rule that matched is a re-inclusion ("!")
};

struct IgnoreRule {
  enum class Shape : std::uint8_t {
    kName,        // the name is the pattern
    kNameSuffix,  // "*" then bytes with no wildcard: the name ends with them
    kNameGlob,    // the name matches the pattern (no "/" in it)
    kPath,        // the relative path is the pattern (no wildcard)
    kPathGlob,    // the relative path matches the pattern, with `literal` bytes of it first
  };
  std::uint32_t offset = 0;   // of the pattern in the list's text
  std::uint32_t length = 0;   // of the pattern
  std::uint32_t literal = 0;  // leading bytes of the pattern with no wildcard in them
  Shape shape = Shape::kName;
  bool include = false;     // "!": a match re-includes
  bool folderOnly = false;  // a trailing "/": matches folders only
};

class IgnoreList {
 public:
  static constexpr std::size_t kMostStarRuns = 64;

  // Adds the rules of one file's text, after those already there (later files of the same
  // folder decide over earlier ones).
  void Add(std::string_view text);
  bool empty() const noexcept { return rules_.empty(); }
  std::size_t size() const noexcept { return rules_.size(); }
  // Whether a rule needs more than the entry's name.
  bool needsPath() const noexcept { return needsPath_; }

  // The verdict on an entry, given its path relative to the list's folder with the entry's own
  // name starting at `nameStart` (0 for an entry of the list's folder itself).
  IgnoreVerdict Match(std::string_view path, std::size_t nameStart, bool isFolder) const noexcept;

 private:
  void AddLine(std::string_view line);
  bool Matches(const IgnoreRule& rule, std::string_view path, std::string_view name) const noexcept;

  std::string text_;  // every rule's pattern, one after the other
  std::vector<IgnoreRule> rules_;
  bool needsPath_ = false;
};

}  // namespace vantor::platform::posix
