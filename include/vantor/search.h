// Search: walks a folder with the platform's find interface and fills its Files collection.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include <vantor/file_sink.h>
#include <vantor/files.h>
#include <vantor/find.h>
#include <vantor/object.h>
#include <vantor/text.h>

namespace vantor {

// How a native search walks, beyond what SearchFiles is given. The defaults are the component's
// own behaviour, which its automation face always has.
struct SearchOptions {
  // Whether links are followed, and who is told of folders that cannot be read (see
  // platform::FindOptions).
  platform::FindOptions find;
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
  // and prunes only what it agrees to.
  bool prune = false;
  std::function<bool(int folder, const char* name, std::string_view path, std::int32_t depth)>
      prunes;
  // How many levels of subfolders below FilePath a recursive search descends; 0: FilePath
  // alone. Negative: no limit.
  std::int32_t maxDepth = -1;
  // The file pass adds the folders that match FileName too (never "." and ".."); with
  // find.folderRecords their records carry their times.
  bool folderResults = false;
  // The sink reads FileNameFull alone (a list of names): the search then looks up of an entry
  // only what the walk needs (the kind of an entry that its listing does not tell, where a link
  // leads), and of each File it sets FileNameFull alone, skipping the steps that fill the other
  // values (so their conversions are not made and cannot report). Native only: the component's
  // own searches fill every value.
  bool namesOnly = false;
};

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
  struct Walk;

  platform::FindApi& find_;
  SearchOptions options_;
  Ref<vantor::Files> files_;
};

Search* NewSearchObject(platform::FindApi& find);

}  // namespace vantor
