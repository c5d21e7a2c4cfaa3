// The rules that decide which folders a recursive walk enters. The search asks them for every
// subfolder it meets, and so do the threads that read folders ahead of it: no thread opens a
// folder that the walk leaves out.
//
// Rules:
// - Depth: the subfolders of a folder are listed only while it lies fewer than `maxDepth` levels
//   below the folder the walk started in (negative: no limit).
// - Names: a subfolder whose name matches one of the excluded patterns is not entered.
// - One file system: with `oneFileSystem`, a subfolder on another volume than the start's is not
//   entered.
// - Loops: a folder whose identity is that of a folder on the current descent is not entered
//   (it would repeat that folder's subtree without end). Each walker keeps its own descent and
//   checks it; the rule is the same.
// Every decision about a folder is taken from what was opened (its descriptor's identity and
// volume), never from an earlier look by name, which a user who can write in the tree could make
// lie by swapping a folder for a link in between.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wildcard.h"

namespace vantor::platform {

class WalkRules {
 public:
  WalkRules() = default;
  WalkRules(bool oneFileSystem, std::vector<Wildcard> exclude, std::int32_t maxDepth)
      : oneFileSystem_(oneFileSystem), exclude_(std::move(exclude)), maxDepth_(maxDepth) {}

  // Whether the subfolders of a folder `depth` levels below the start are listed.
  bool Descends(std::int32_t depth) const noexcept { return maxDepth_ < 0 || depth < maxDepth_; }
  bool Excluded(std::string_view name) const noexcept {
    for (const Wildcard& pattern : exclude_)
      if (pattern.Matches(name)) return true;
    return false;
  }
  // Whether a folder on `volume` may be entered by a walk that started on `startVolume`.
  bool OnVolume(std::uint64_t volume, std::uint64_t startVolume) const noexcept {
    return !oneFileSystem_ || volume == startVolume;
  }
  bool oneFileSystem() const noexcept { return oneFileSystem_; }

 private:
  bool oneFileSystem_ = false;
  std::vector<Wildcard> exclude_;
  std::int32_t maxDepth_ = -1;
};

}  // namespace vantor::platform
