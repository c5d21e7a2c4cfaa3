// The rules that decide which folders a recursive walk enters and which entries it leaves out.
// The search asks them for every entry it meets, and so do the threads that read folders ahead
// of it: no thread opens a folder that the walk leaves out.
//
// Rules:
// - Depth: the subfolders of a folder are listed only while it lies fewer than `maxDepth` levels
//   below the folder the walk started in (negative: no limit).
// - Excluded patterns: an entry that one matches is left out, a folder not entered. A pattern
//   without "/" is matched against the entry's name; one with a "/" inside it against the
//   entry's path below the start ("one/two"), one part of the pattern against one part of the
//   path ("*" never crosses a "/"; a part "**" stands for any number of folders, none too); a
//   leading "/" only says that the pattern is such a path. A trailing "/" makes the pattern one
//   for folders alone ("build/" leaves out folders named build and keeps files of that name).
// - Hidden: with `hiddenLeftOut`, every name that begins with a dot is left out (a folder so
//   named is not entered); "." and ".." are no names here.
// - One file system: with `oneFileSystem`, a subfolder on another volume than the start's is not
//   entered.
// - Loops: a folder whose identity is that of a folder on the current descent is not entered
//   (it would repeat that folder's subtree without end). Each walker keeps its own descent and
//   checks it; the rule is the same.
// Every decision about a folder is taken from what was opened (its descriptor's identity and
// volume), never from an earlier look by name, which a user who can write in the tree could make
// lie by swapping a folder for a link in between.
//
// The rules do not change once made and hold no state of a walk: any thread may ask them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wildcard.h"

namespace vantor::platform {

class WalkRules {
 public:
  struct Settings {
    bool oneFileSystem = false;
    std::vector<std::string> exclude;                   // UTF-8
    LetterCase letterCase = LetterCase::kAsciiIgnored;  // of the excluded patterns
    std::int32_t maxDepth = -1;
    bool hiddenLeftOut = false;
  };

  WalkRules() = default;
  explicit WalkRules(const Settings& settings);

  // Whether the subfolders of a folder `depth` levels below the start are listed.
  bool Descends(std::int32_t depth) const noexcept { return maxDepth_ < 0 || depth < maxDepth_; }
  // Whether some entry may be left out for its name or path: only then need the two below be
  // asked.
  bool LeavesOut() const noexcept { return leavesOut_; }
  // Whether the entry `name` (a folder when `folder`) is left out for its name alone.
  bool Excluded(std::string_view name, bool folder) const noexcept {
    return leavesOut_ && ExcludedName(name, folder);
  }
  // Whether some rule reads an entry's path: only then need ExcludedPath be asked.
  bool HasPathRules() const noexcept { return hasPathRules_; }
  // Whether the entry at `path` below the start ("one/two", no leading or trailing "/") is left
  // out by a rule that reads paths.
  bool ExcludedPath(std::string_view path, bool folder) const noexcept;
  // Whether a folder on `volume` may be entered by a walk that started on `startVolume`.
  bool OnVolume(std::uint64_t volume, std::uint64_t startVolume) const noexcept {
    return !oneFileSystem_ || volume == startVolume;
  }
  bool oneFileSystem() const noexcept { return oneFileSystem_; }

 private:
  struct Rule {
    std::vector<std::optional<Wildcard>> parts;  // empty: "**"; one part for a name rule
    bool foldersOnly = false;
    bool path = false;
  };
  bool ExcludedName(std::string_view name, bool folder) const noexcept;
  static bool MatchesFrom(const Rule& rule, std::size_t part, std::string_view rest) noexcept;

  bool oneFileSystem_ = false;
  bool hiddenLeftOut_ = false;
  bool hasPathRules_ = false;
  bool leavesOut_ = false;  // some rule of names or paths, or hiddenLeftOut
  std::vector<Rule> rules_;
  std::int32_t maxDepth_ = -1;
};

}  // namespace vantor::platform
