// Search: walks a folder with the platform's find interface and fills its Files collection.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include <vantor/file_sink.h>
#include <vantor/files.h>
#include <vantor/letter_case.h>
#include <vantor/object.h>
#include <vantor/text.h>

namespace vantor {

namespace platform {
class FindApi;  // the platform's find interface, private to the library
FindApi& SystemFind();
}  // namespace platform

// How a native search walks, beyond what SearchFiles is given: the one set of options a client
// sets; the search derives from it what the platform's find needs. The defaults are the
// component's own behaviour, which its automation face always has.
struct SearchOptions {
  // A link is listed as what it leads to (a link to a folder as a folder with the link bit, and
  // searched); when false, as itself: an entry with the link bit that is no folder.
  bool followLinks = true;
  // With links followed, a link that leads nowhere is listed as itself (an entry with the link
  // bit, its own size and times) instead of being left out. (Native build only.)
  bool brokenLinks = false;
  // Threads that read folders and look up entries for a recursive walk, the search's own among
  // them; 0: as many as the cores available to the process; at most MostSearchJobs(). What the
  // search finds is the same with any number. (Native build only.)
  unsigned jobs = 0;
  // How the letters of FileName and of the exclusions match those of a name. (Native build only:
  // the Windows find reads patterns as the platform does.)
  LetterCase letterCase = LetterCase::kAsciiIgnored;
  // Told of every folder that could not be opened or read (once, though its two passes meet it;
  // the folder a search starts in too, when it is missing), and of every entry that could not be
  // looked up for a reason other than being gone (its path as the pattern names it, and the
  // system's error number: ENOMEM when memory ran out). A pattern that matches nothing is no
  // error.
  std::function<void(std::string_view path, int error)> onError;
  // No descent into a subfolder on another file system than FilePath's (links included).
  bool oneFileSystem = false;
  // Entries whose names match one of these patterns (wildcards as in FileName) are left out:
  // files are not added, folders not descended. A pattern with a "/" inside is matched against
  // the entry's path below FilePath, part by part ("one/two", "**/build"); a trailing "/" makes
  // it one for folders alone (platform/walk_rules.h).
  std::vector<Text> exclude;
  // Names that begin with a dot are left out, folders so named not descended.
  bool hiddenLeftOut = false;
  // What the ignore files of the walked folders say is left out, as git reads them (.gitignore
  // inside a git work tree, with its info/exclude and the user's global excludes file, .ignore
  // and .vantorignore), and every ".git". The rules of a folder are read from its descriptor as
  // the walk opens it, and no ignored entry is looked up, no ignored folder opened. Native only.
  bool ignoreFiles = false;
  // A subfolder that the file pass gives as a result (it matches FileName, which has no folder
  // part, and folderResults is set) is given and not descended; `prunes`, when set, is asked
  // too, with the descriptor of the folder that holds it (-1 where there is none), its name, its
  // path below FilePath (narrow, "/" between the names) and its depth (0: an entry of FilePath),
  // and prunes only what it agrees to. What it changes in the folder, the folder's file pass
  // sees (a walk without it takes a folder's reading for both passes when it entered nothing in
  // between).
  bool prune = false;
  std::function<bool(int folder, const char* name, std::string_view path, std::int32_t depth)>
      prunes;
  // How many levels of subfolders below FilePath a recursive search descends; 0: FilePath
  // alone. Negative: no limit.
  std::int32_t maxDepth = -1;
  // The file pass adds the folders that match FileName too (never "." and ".."), with every
  // value a file has.
  bool folderResults = false;
  // The sink reads FileNameFull alone (a list of names): the search then looks up of an entry
  // only what the walk needs (the kind of an entry that its listing does not tell, where a link
  // leads), and of each File it sets FileNameFull alone, skipping the steps that fill the other
  // values (so their conversions are not made and cannot report). Native only: the component's
  // own searches fill every value.
  bool namesOnly = false;
  // Every lookup of an entry's metadata is made when the search reaches the entry, none ahead of
  // it on other threads: for a search whose results change the tree (commands run on them), where
  // a file that grows in place after a lookup ahead would be judged by its old size. Folders are
  // still read ahead, and served only when provably unchanged since.
  bool lookupsWhenReached = false;
};

// The most threads a search works with (SearchOptions::jobs): four a core available to the
// process (more would only take turns on the cores, and take threads from the rest of the
// machine); one where the platform's find lists on the search's thread.
unsigned MostSearchJobs() noexcept;
// The threads a search works with when SearchOptions::jobs is `jobs`.
unsigned SearchJobs(unsigned jobs) noexcept;

class Search : public Object {
 public:
  static Ref<Search> Create(platform::FindApi& find = platform::SystemFind());

  // The one collection of this search, for its whole life.
  Ref<vantor::Files> Files() const noexcept { return files_; }

  // Adds a File for every entry of FilePath that matches FileName and is not a folder; with
  // Recursive non-zero, every subfolder at any depth first. Failures are written to the event
  // log, never returned.
  void SearchFiles(Text FilePath, Text FileName, std::int16_t Recursive = 0);
  // The same search, handing each File to `sink` instead of this search's collection: the
  // sink sees the files in collection order, each as soon as it is filled in.
  void SearchFiles(Text FilePath, Text FileName, std::int16_t Recursive, FileSink& sink);

  // How later searches walk.
  void SetOptions(SearchOptions options) { options_ = std::move(options); }

 protected:
  explicit Search(platform::FindApi& find);
  ~Search() override = default;
  friend Search* NewSearchObject(platform::FindApi& find);

 private:
  struct Level;
  class DescentIds;
  struct Walk;

  platform::FindApi& find_;
  SearchOptions options_;
  Ref<vantor::Files> files_;
};

Search* NewSearchObject(platform::FindApi& find);

}  // namespace vantor
