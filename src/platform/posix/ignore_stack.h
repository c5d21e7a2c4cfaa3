// What the ignore files say about the entries of the folder a walk is in (POSIX): a stack of the
// rules of the folders on the walk's descent, pushed as the walk enters a folder and popped as it
// leaves, and asked about each entry before the walk looks the entry up or opens it.
//
// Sources, as git and the tool read them:
// - in every folder: ".ignore", then ".vantorignore" (the tool's own: later decides), and
//   ".gitignore" when the folder lies in a git work tree (or `gitOutsideWorkTree` is set);
// - at the root of a git work tree (a folder with a ".git" folder, or a ".git" file that names
//   the repository elsewhere): the repository's "info/exclude" and the user's global excludes
//   file (core.excludesFile of the repository's config or the user's: $XDG_CONFIG_HOME/git/config
//   and ~/.gitconfig, the later deciding; by default $XDG_CONFIG_HOME/git/ignore, or
//   ~/.config/git/ignore). Both are matched as if they stood in the root's folder.
// - Start, for the folder a walk starts in: when it lies inside a git work tree, the sources of
//   the work tree's root and of every folder from there down to it, as git would read them (the
//   way up is taken through "..", one folder open at a time, and the way down by name, each
//   folder checked to be the one met on the way up). A start inside an ignored folder of its
//   work tree is excluded (every entry ignored), as git sees it.
// Which decides: the folders deeper on the descent over those above them; in one folder, the
// tool's files over ".gitignore" over "info/exclude" over the global file; in one file, the last
// rule that matches. A folder's ".gitignore" counts only inside its own work tree: below the root
// of another work tree (a repository inside the walk), only that tree's files count, as git reads
// them; the tool's files count below any folder they stand in.
// An entry inside an ignored folder is ignored, whatever a deeper rule says ("!" cannot include
// it again: git does not look into ignored folders); the ignore files of an ignored folder are
// not read. An entry named ".git" is always ignored, as git never lists one.
//
// Reading: each file is opened relative to the descriptor of its folder (never by a path that a
// swap of a folder for a link could redirect), without following a link for the files of the
// tree (as git opens them; "info/exclude" and the global file may be links), without blocking (a
// fifo is no file), and read only when it is a regular file of at most kMostFileBytes. A file
// that is missing, cannot be read or is too large is skipped, silently: the walk goes on with
// the other sources. The git config files are read as plain text: sections, keys ignoring case,
// quoted values and escapes, comments; "~/" in a path is the home folder; no includes.
//
// Cost: a folder without rules costs the walk some 40 bytes on the stack and four lookups that
// find nothing (none when the walk passes what the folder's listing showed); a question runs
// through the rules of the folders that have some, deepest first, and allocates nothing (the
// path that path rules match is kept in one buffer, extended by the name asked about and cut
// back after).
//
// One stack belongs to one walker at a time; its copies share only rules that no one changes.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/ignore_rules.h"

namespace vantor::platform::posix {

struct IgnoreSettings {
  std::string home;                 // the user's home folder; empty: none
  std::string xdgConfigHome;        // $XDG_CONFIG_HOME; empty: home + "/.config"
  bool gitOutsideWorkTree = false;  // read .gitignore files outside any git work tree too

  // The settings of this process's user: $HOME and $XDG_CONFIG_HOME.
  static IgnoreSettings FromEnvironment();
};

// The value of the last core.excludesFile in the text of a git config file, if any.
std::optional<std::string> ConfigExcludesFile(std::string_view config);

class IgnoreStack {
 public:
  static constexpr std::size_t kMostFileBytes = std::size_t{1} << 20;
  // Folders looked at above the start for the root of a work tree.
  static constexpr int kMostLevelsUp = 4096;

  explicit IgnoreStack(IgnoreSettings settings);
  ~IgnoreStack();
  // A copy answers as the stack did when it was copied, and goes on alone; the rules read so
  // far are shared, not read again (a thread that reads a folder ahead of the walk can take a
  // copy of the walk's stack at the folder's parent). It costs the depth.
  IgnoreStack(const IgnoreStack& other);
  IgnoreStack& operator=(const IgnoreStack&) = delete;

  // Empties the stack and pushes the folder a walk starts in, open as `fd`, with the sources of
  // the work tree it lies in. Stops looking upwards at the root of the file system, at the edge
  // of the start's file system (as git does) and after kMostLevelsUp folders.
  void Start(int fd);
  // The entries of a folder that Push looks for. A walk that has read the folder's entries
  // already can pass the bits of those it met (SourceBit of each name) and save the lookups of
  // the others.
  enum Sources : unsigned {
    kGit = 1,           // ".git"
    kIgnore = 2,        // ".ignore"
    kVantorIgnore = 4,  // ".vantorignore"
    kGitignore = 8,     // ".gitignore"
    kAllSources = 15,
  };
  static unsigned SourceBit(std::string_view entryName) noexcept;

  // The walk enters the folder `name` of the current folder, open as `fd` (the first push of an
  // empty stack: the walk's top folder, whatever its name); `present`: which of the sources may
  // be there.
  void Push(int fd, std::string_view name, unsigned present = kAllSources);
  // The walk leaves the current folder.
  void Pop() noexcept;

  // Whether the entry `name` of the current folder is ignored. No allocation once the stack's
  // path buffer has room for the entry's path.
  bool Ignored(std::string_view name, bool isFolder);

  // Whether the current folder lies in an ignored folder (or is one): every entry is ignored.
  bool excluded() const noexcept { return !levels_.empty() && levels_.back().excluded; }
  std::size_t depth() const noexcept { return levels_.size(); }

 private:
  static constexpr std::size_t kNoTree = static_cast<std::size_t>(-1);

  struct FolderRules {
    IgnoreList own;                            // .ignore, .vantorignore
    IgnoreList git;                            // .gitignore
    IgnoreList exclude;                        // info/exclude of a work tree's root
    std::shared_ptr<const IgnoreList> global;  // the global excludes, at a work tree's root
  };
  struct Level {
    std::shared_ptr<const FolderRules> rules;  // null: no source in this folder
    std::size_t parentPath = 0;                // path_'s length before the folder's name went on it
    std::size_t pathStart = 0;                 // where paths relative to the folder begin in path_
    std::size_t tree = kNoTree;                // the level of the root of its work tree
    bool excluded = false;                     // it lies in an ignored folder, or is one
  };

  // Reads the file `name` of the folder `at` into scratch_; false when there is none to read.
  bool ReadFile(int at, const char* name, bool follow);
  void AddFile(IgnoreList& list, int at, const char* name, bool follow);
  // The sources of a work tree's root, open as `fd`.
  void ReadRootSources(int fd, FolderRules& rules);
  // The global excludes file, as the user's config names it (read once).
  const std::optional<std::string>& GlobalExcludesPath();
  std::shared_ptr<const IgnoreList> GlobalExcludes(int root, const std::string& path);

  IgnoreSettings settings_;
  std::vector<Level> levels_;
  std::vector<std::size_t> ruled_;  // the levels that have rules, shallowest first
  std::string path_;     // the current folder relative to the bottom level, each name + "/"
  std::string scratch_;  // the file being read
  std::unique_ptr<FolderRules> spare_;  // empty rules, for the next folder
  bool globalPathRead_ = false;
  std::optional<std::string> globalPath_;
  std::shared_ptr<const IgnoreList> global_;  // read from an absolute globalPath_
};

}  // namespace vantor::platform::posix
