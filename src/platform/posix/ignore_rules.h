// The rules of one ignore file, read and matched as git reads and matches its ignore files
// (core.ignorecase false: names are bytes, compared as they are).
//
// Parts: GlobToken and the wildcard matching (git's wildmatch, compiled), IgnoreRule (one line as
// it was read, with the shape that picks its fast path) and IgnoreList (the rules of one or more
// files of one folder, in order).
//
// Reading a file, line by line (lines end at "\n"; a "\r" before it is dropped; a UTF-8 byte order
// mark at the start is skipped; a NUL ends a line, as in git's C strings):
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
// escape; never "/"), "\" before any byte that byte itself (a backslash at the end never
// matches, nor does a set without its "]"); "**" between slashes (or at an end, next to one) any
// run of whole folders: "**/a" is "a" at any depth, "a/**" everything inside "a", "a/**/b"
// "a/b", "a/x/b", ...; any other "**" is "*". (In a name rule, which has no "/", "*" and "?" take
// any byte.)
//
// Matching: a pattern is compiled once, as its rule is read, into tokens that a set of positions
// runs through, one text byte at a time: a match costs at most the pattern's tokens times the
// text's bytes, whatever the pattern (a backtracking matcher, git's own among them, can take time
// exponential in the number of "**/" of a pattern that anyone who can write in the tree may
// write), uses no recursion and allocates nothing. Fast paths, since an entry is asked about
// once per rule of every folder above it: a name ("node_modules", "build/") or a suffix ("*.o")
// compares bytes; a path rule without "**" is skipped unless the path has its number of parts
// (which the caller knows); "**/REST" (REST without "**") matches REST against the path's last
// parts alone, so a deep path costs what its tail costs; "**/NAME" is the rule "NAME", as git's
// documentation says; a glob runs only on a text that starts with its leading bytes and holds
// its longest run of bytes.
// Bounds: a rule whose pattern has more than kMostGlobBytes bytes (longer than any path the
// platform names at once) is dropped as it is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::platform::posix {

// One step of a compiled pattern.
struct GlobToken {
  enum Kind : std::uint8_t {
    kByte,         // `byte` itself
    kAny,          // any byte
    kAnyButSlash,  // any byte but "/"
    kSet,          // a byte of sets[`set`]
    kRun,          // any run of bytes without "/"
    kAnyRun,       // any run of bytes
    kFolders,      // matches nothing itself: what follows it, or what follows the two tokens
                   // after it (kAnyRun and "/": "**/" is this, then those)
  };
  Kind kind = kByte;
  unsigned char byte = 0;
  std::uint32_t set = 0;
};
using ByteSet = std::array<std::uint64_t, 4>;

inline constexpr std::size_t kMostGlobBytes = 4096;

// Compiles `pattern` (at most kMostGlobBytes), with `pathname` as git's WM_PATHNAME (without, "/"
// is a byte like any other and "**" is "*"), appending to `tokens` and `sets`; false when the
// pattern can match nothing.
bool CompileGlob(std::string_view pattern, bool pathname, std::vector<GlobToken>* tokens,
                 std::vector<ByteSet>* sets);
// Whether the compiled pattern `tokens` (`count` of them, at most kMostGlobBytes) matches the
// whole of `text`.
bool RunGlob(const GlobToken* tokens, std::size_t count, const ByteSet* sets,
             std::string_view text) noexcept;
// Both at once: whether `pattern` matches the whole of `text` as git's wildmatch matches them;
// false for a pattern longer than kMostGlobBytes.
bool GlobMatch(std::string_view pattern, std::string_view text, bool pathname);

enum class IgnoreVerdict : std::uint8_t {
  kUndecided,  // no rule matched
  kIgnored,    // the last rule that matched excludes
  kIncluded,   // the last rule that matched is a re-inclusion ("!")
};

struct IgnoreRule {
  enum class Shape : std::uint8_t {
    kName,        // the name is `text`
    kNameSuffix,  // the name ends with `text` (the rule was "*" then `text`, no wildcard in it)
    kNameGlob,    // the name starts with `text` and matches the tokens
    kPath,        // the relative path is `text`
    kPathGlob,    // the relative path starts with `text` (the pattern's bytes before its first
                  // wildcard) and matches the tokens
    kTail,        // the path's last `parts` parts match the tokens ("**/" then them)
  };
  std::uint32_t text = 0, textLength = 0;    // in the list's bytes
  std::uint32_t tokens = 0, tokenCount = 0;  // in the list's tokens
  std::uint32_t parts = 0;  // kPath, kPathGlob, kTail: the parts a match has; 0: any number
  // The globs: the longest run of bytes that every match holds (in the list's bytes), a quick
  // test before the tokens run.
  std::uint32_t needle = 0, needleLength = 0;
  Shape shape = Shape::kName;
  bool include = false;     // "!": a match re-includes
  bool folderOnly = false;  // a trailing "/": matches folders only
};

class IgnoreList {
 public:
  // Adds the rules of one file's text, after those already there (later files of the same
  // folder decide over earlier ones).
  void Add(std::string_view text);
  bool empty() const noexcept { return rules_.empty(); }
  std::size_t size() const noexcept { return rules_.size(); }
  // Whether a rule needs more than the entry's name.
  bool needsPath() const noexcept { return needsPath_; }

  // The verdict on an entry, given its path relative to the list's folder, with `parts` parts
  // ("a/b/c": 3) and the entry's own name starting at `nameStart`.
  IgnoreVerdict Match(std::string_view path, std::size_t nameStart, std::size_t parts,
                      bool isFolder) const noexcept;

 private:
  void AddLine(std::string_view line);
  bool Matches(const IgnoreRule& rule, std::string_view path, std::string_view name,
               std::size_t parts) const noexcept;
  bool Run(const IgnoreRule& rule, std::string_view text) const noexcept {
    return RunGlob(tokens_.data() + rule.tokens, rule.tokenCount, sets_.data(), text);
  }

  std::string bytes_;  // the literal parts of the rules, one after the other
  std::vector<GlobToken> tokens_;
  std::vector<ByteSet> sets_;
  std::vector<IgnoreRule> rules_;
  bool needsPath_ = false;
};

}  // namespace vantor::platform::posix
