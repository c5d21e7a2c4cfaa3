// SearchFiles: one folder's subfolder pass (each subfolder searched whole, in listing order) and
// then its file pass, at every level of a recursive search.
//
// The walk keeps its descent on the heap, not on the machine stack: one Level for each folder
// being searched, each running the numbered steps of one SearchFiles invocation with its own
// frame on the call-stack trace, its own last label and its own failure handling. A level that
// meets a subfolder leaves its steps at label 118, the subfolder's level runs to its end, and
// the level goes on at label 120, as a nested call would return to it. So any depth costs memory
// only, and memory linear in the depth: the levels share one path (each knows where its own
// ends), and a frame's parameter text is rendered from its level when a report shows it.
//
// Decisions about a subfolder (does it lead back to a folder on the descent, is it on another
// file system) are taken from the folder as it was opened, where the find can tell its identity
// from the open descriptor (POSIX); elsewhere from the entry before it is listed.
//
// Parts of this file:
// - FindOptionsFor: what the platform's find is told of the search's options.
// - Level: one invocation, its frame (ProcedureFrame, diagnostics/procedure.h) and its step.
// - DescentIds: the identities of the folders on the descent.
// - Walk: the state of one top-level call and the numbered passes of a level (Enter,
//   SubfolderPass, FilePass), which Run takes up from the level's step.
#include <vantor/search.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/procedure.h"
#include "platform/find.h"
#include "platform/walk_rules.h"
#include "search/find_data_conversions.h"
#include <vantor/error.h>

namespace vantor {

using platform::FindDataA;
using platform::FindPurpose;
using platform::FolderId;

namespace {

constexpr char16_t kSeparator = platform::kPathSeparator;
constexpr char kNarrowSeparator = static_cast<char>(platform::kPathSeparator);

// The entry's name: its narrow name field up to the NUL, in UTF-16.
Text EntryName(const FindDataA& data) {
  const std::size_t length = strnlen(data.cFileName, sizeof data.cFileName);
  return TrimAtNul(FromNarrow(std::string_view(data.cFileName, length)));
}

// What the platform's find needs of a search's options.
platform::FindOptions FindOptionsFor(const SearchOptions& options,
                                     std::shared_ptr<const platform::WalkRules> rules) {
  platform::FindOptions find;
  find.followLinks = options.followLinks;
  find.brokenLinks = options.brokenLinks;
  find.onError = options.onError;
  find.jobs = SearchJobs(options.jobs);
  find.rules = std::move(rules);
  find.letterCase = options.letterCase;
  // Folders that are results carry their times, as files do.
  find.folderRecords = options.folderResults;
  find.lookupsWhenReached = options.lookupsWhenReached;
  // Between a folder's subfolder pass and its file pass the walk only asks `prunes`, which may
  // do anything; commands run on results may change the tree at any time.
  find.provenOncePerPass = !options.prunes && !options.lookupsWhenReached;
  find.ignoreFiles = options.ignoreFiles;
  return find;
}

// Whether the file pass gives the entry of `data` as a result, before the walk's rules judge it:
// files, and with folder results every folder but the dot entries.
bool FilePassKind(const FindDataA& data, bool folderResults) noexcept {
  return !(data.dwFileAttributes & platform::kAttributeDirectory) ||
         (folderResults && std::strcmp(data.cFileName, ".") != 0 &&
          std::strcmp(data.cFileName, "..") != 0);
}

// The file pass's steps 136 to 148, which fill a File in from its record: on the search's
// thread, with `at` keeping the label and FileTimeToDate reporting what it cannot convert; ahead
// of the search (RowsAhead), with conversions that report nothing. `pathOf` gives the File's
// FilePath, shared by the files of one folder.
template <class At, class ToDate, class PathOf>
void FillValues(File& target, const FindDataA& data, Text name, At&& at, ToDate&& toDate,
                PathOf&& pathOf) {
  at(136);
  target.SetFileName(std::move(name));

  at(138);
  target.SetFileAttributes(static_cast<std::int32_t>(data.dwFileAttributes));

  at(140);
  target.SetCreated(toDate(data.ftCreationTime));

  at(142);
  target.SetAccessed(toDate(data.ftLastAccessTime));

  at(144);
  target.SetModified(toDate(data.ftLastWriteTime));

  at(146);
  target.SetFileSize(FileSizeToDouble(data.nFileSizeHigh, data.nFileSizeLow));

  at(148);
  target.SetFilePath(pathOf());
}

// The file pass's rows made on the find's threads ahead of the search: the same steps as
// Walk::FilePass for each record (FilePassKind, the walk's rules, FillValues), handed to the
// sink's RowMaker. Offered only where those steps need nothing but the record and the folder's
// path: no folder part in FileName and no path rules. A step that would report (a time that does
// not convert) gives the folder back to the search, which then makes and reports it as alone.
class RowsAhead final : public platform::FileRows {
 public:
  RowsAhead(const FileSink& sink, const SearchOptions& options,
            std::shared_ptr<const platform::WalkRules> rules, Text top, std::string pattern)
      : sink_(sink),
        namesOnly_(options.namesOnly),
        folderResults_(options.folderResults),
        rules_(std::move(rules)),
        top_(std::move(top)),
        pattern_(std::move(pattern)) {}

  const std::string& pattern() const noexcept override { return pattern_; }
  bool namesOnly() const noexcept override { return namesOnly_; }
  std::unique_ptr<platform::FileRowMaker> NewMaker() const override {
    std::unique_ptr<RowMaker> rows = sink_.NewRowMaker();
    if (!rows) return nullptr;
    return std::make_unique<Maker>(*this, std::move(rows));
  }

 private:
  struct CannotAhead {};

  class Maker final : public platform::FileRowMaker {
   public:
    Maker(const RowsAhead& of, std::unique_ptr<RowMaker> rows) : of_(of), rows_(std::move(rows)) {}

    void StartFolder(std::string_view below) override {
      // As the walk's path grows: the start's path, then each name with its separator.
      folder_ = of_.top_;
      while (!below.empty()) {
        const std::size_t slash = below.find(kNarrowSeparator);
        const std::string_view part = below.substr(0, slash);
        folder_ += TrimAtNul(FromNarrow(part));
        folder_ += kSeparator;
        below.remove_prefix(slash == std::string_view::npos ? below.size() : slash + 1);
      }
      path_.reset();
    }

    bool Add(const FindDataA& data, std::string& rows, std::size_t& results) override {
      const bool folder = (data.dwFileAttributes & platform::kAttributeDirectory) != 0;
      if (!FilePassKind(data, of_.folderResults_) ||
          (of_.rules_->LeavesOut() && of_.rules_->Excluded(data.cFileName, folder)))
        return true;
      Text name = EntryName(data);
      Text full;
      full.reserve(folder_.size() + name.size());
      full.append(folder_).append(name);
      Ref<File> added = File::Create();
      added->SetFileNameFull(std::move(full));
      added->SetKind(data.dwReserved0);
      if (!of_.namesOnly_) {
        try {
          FillValues(
              *added, data, std::move(name), [](std::int32_t) {},
              [](const platform::FileTime& time) {
                DateTime date;
                if (!FileTimeToDateQuietly(time, &date)) throw CannotAhead();
                return date;
              },
              [&]() -> const std::shared_ptr<const Text>& {
                if (!path_) path_ = std::make_shared<const Text>(folder_);
                return path_;
              });
        } catch (const CannotAhead&) {
          return false;
        }
      }
      rows_->Append(*added, rows, results);
      return true;
    }

   private:
    const RowsAhead& of_;
    std::unique_ptr<RowMaker> rows_;
    Text folder_;
    std::shared_ptr<const Text> path_;
  };

  const FileSink& sink_;
  const bool namesOnly_, folderResults_;
  const std::shared_ptr<const platform::WalkRules> rules_;
  const Text top_;
  const std::string pattern_;
};

}  // namespace

constexpr ProcedureName kSearchFiles{u"Search", u"SearchFiles"};

// One folder being searched: one SearchFiles invocation of the walk.
struct Search::Level final {
  // Where the level's steps go on when the walk runs it again.
  enum class Step : std::uint8_t {
    kEnter,       // labels 100 to 108: its path, and its subfolder listing opened
    kSubfolders,  // labels 110 to 122
    kBack,        // back from the subfolder entered at label 118: on at label 120
    kFiles,       // labels 124 to 154
  };

  Level(std::size_t pathLength, std::int32_t depth)
      : pathLength(Position(pathLength)), depth(depth) {}

  // Enters the frame, whose parameter text the walk renders from its path when a report shows
  // it: FilePath as the caller gave it at the top, the path up to `pathLength` below.
  void EnterFrame(const DeferredText& walk) noexcept {
    frame.Enter(walk, depth == 0 ? 0 : pathLength);
  }

  // A place in the walk's paths, kept in 32 bits: a level costs memory at every depth, and a
  // path longer than that is one that memory could not hold anyway.
  static std::uint32_t Position(std::size_t at) {
    if (at > UINT32_MAX) throw std::bad_alloc();
    return static_cast<std::uint32_t>(at);
  }

  platform::FindHandle handle;  // the subfolder pass's listing, the parent of subfolders
  FolderId id;
  std::uint32_t pathLength;  // FilePath as this invocation got it: the start of the walk's path
  std::uint32_t end = 0;     // where the folder's path ends in the walk's path, separator included
  std::uint32_t narrowEnd = 0;  // the same in the narrow path
  std::int32_t depth;  // levels below the folder the walk started in: its place in `levels`
  ProcedureFrame<kSearchFiles> frame;
  Step step = Step::kEnter;
  bool admitted = false;      // decided on the subfolder listing as it was opened
  bool onDescent = false;     // its identity is in the walk's descent
  bool identified = false;    // `id` has been asked for (a find that lists by path)
  bool identifiable = false;  // and is known
};

// The identities of the folders on the descent, for telling a link back to one of them: an
// open-addressing table (linear probing) of places in the descent, the identities being the
// levels' own. Four bytes a slot, at most half of the slots used: a node of a hashed set would
// cost some fifty bytes a level.
class Search::DescentIds {
 public:
  explicit DescentIds(const std::deque<Level>& levels) : levels_(levels) {}

  bool Contains(const FolderId& id) const noexcept {
    if (slots_.empty()) return false;
    for (std::size_t at = Home(id);; at = (at + 1) & Mask()) {
      if (slots_[at] == 0) return false;
      if (levels_[slots_[at] - 1].id == id) return true;
    }
  }
  // The level at `depth`, whose id is set and not on the descent yet.
  void Insert(std::int32_t depth) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    Place(static_cast<std::uint32_t>(depth) + 1);
    ++count_;
  }
  // The level at `depth`, which Insert put on the descent.
  void Erase(std::int32_t depth) noexcept {
    const std::uint32_t value = static_cast<std::uint32_t>(depth) + 1;
    std::size_t hole = Home(levels_[depth].id);
    while (slots_[hole] != value) hole = (hole + 1) & Mask();
    // Entries after the hole move back into it unless their home lies after the hole (the
    // deletion of linear probing without markers).
    for (std::size_t next = (hole + 1) & Mask(); slots_[next] != 0; next = (next + 1) & Mask()) {
      const std::size_t home = Home(levels_[slots_[next] - 1].id);
      const bool stays = hole <= next ? hole < home && home <= next : hole < home || home <= next;
      if (stays) continue;
      slots_[hole] = slots_[next];
      hole = next;
    }
    slots_[hole] = 0;
    --count_;
  }

 private:
  std::size_t Mask() const noexcept { return slots_.size() - 1; }
  std::size_t Home(const FolderId& id) const noexcept {
    const std::uint64_t mixed =
        (id.index ^ (id.volume * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> 32) & Mask();
  }
  void Place(std::uint32_t value) noexcept {
    std::size_t at = Home(levels_[value - 1].id);
    while (slots_[at] != 0) at = (at + 1) & Mask();
    slots_[at] = value;
  }
  void Grow() {
    std::vector<std::uint32_t> old(slots_.empty() ? 16 : slots_.size() * 2, 0);
    old.swap(slots_);
    for (const std::uint32_t value : old)
      if (value != 0) Place(value);
  }

  const std::deque<Level>& levels_;
  std::vector<std::uint32_t> slots_;  // 1 + the depth of a level on the descent; 0: free
  std::size_t count_ = 0;
};

// The state of one top-level SearchFiles call.
// It renders the parameter text of its levels' frames (DeferredText, with where the level's
// FilePath ends in `path`; 0 at the top, whose FilePath is the caller's).
struct Search::Walk final : DeferredText {
  Walk(platform::FindApi& api, const SearchOptions& options, FileSink& sink, const Text& topPath,
       const Text& fileName, std::int16_t recursive)
      : api(api),
        options(options),
        sink(sink),
        topPath(topPath),
        fileName(fileName),
        recursive(recursive) {}

  platform::FindApi& api;
  const SearchOptions& options;
  FileSink& sink;
  const Text& topPath;  // FilePath as the caller gave it
  const Text& fileName;
  std::int16_t recursive;
  Text paramTail;  // what follows the folder in every frame's parameter text
  std::optional<std::string> narrowName;
  std::shared_ptr<const platform::WalkRules> rules;
  std::unique_ptr<platform::Find> find;
  bool decidesOnOpened = false;     // the find identifies the folders it opens
  Text path;                        // of the deepest level; every level's is a start of it
  std::string narrowPath;           // the same in the narrow code page
  std::unique_ptr<FindDataA> data;  // the record last filled
  std::deque<Level> levels;         // the descent, the top first
  DescentIds descent{levels};       // identities of its folders
  std::uint64_t startVolume = 0;
  bool startVolumeKnown = false;
  std::optional<platform::Wildcard> pruned;  // FileName, when its matching folders are pruned

  platform::Find& find_state() {
    if (!find) {
      platform::FindOptions findOptions = FindOptionsFor(options, rules);
      findOptions.rows = RowsFor();
      find = api.NewFind(findOptions);
      decidesOnOpened = find->IdentifiesWhatItOpens();
    }
    return *find;
  }

  // The file passes' rows that the find may make ahead, where the sink can make them elsewhere
  // and the steps need only the record and the folder's path; null otherwise. Asked at the top
  // level, with its path made.
  std::shared_ptr<const platform::FileRows> RowsFor() {
    if (recursive == 0 || !narrowName || narrowName->find(kNarrowSeparator) != std::string::npos ||
        rules->HasPathRules() || options.ignoreFiles || options.lookupsWhenReached ||
        !sink.NewRowMaker())
      return nullptr;
    return std::make_shared<RowsAhead>(sink, options, rules, path, *narrowName);
  }

  // A level's frame's parameter text.
  std::size_t size(std::uint32_t at) const noexcept override;
  void AppendTo(Text& out, std::uint32_t at) const override;

  // Runs the level's steps from where they stopped until it enters a subfolder (true: a new
  // level is on top) or is done.
  bool Run(Level& level);
  // Labels 100 to 108: the folder's path; with a recursive search, its subfolder listing.
  // False when the folder is not searched.
  bool Enter(Level& level);
  // Labels 110 to 122: each subfolder in turn. True when it entered one (a new level is on top);
  // the pass goes on at label 120 when the walk runs the level again.
  bool SubfolderPass(Level& level);
  // Labels 124 to 154: the files.
  void FilePass(Level& level);
  // The listing of the folder that holds the level's, the parent of what it opens.
  platform::Listing* Holder() const noexcept;
  // Whether the folder that `opened` lists may be searched: a folder on the descent or, with
  // one file system, on another volume is not. Taken from what was opened.
  bool Admit(Level& level, platform::Listing& opened);
  // Where the find cannot tell what it opened (it lists by path), the entry `name` of the
  // level's folder is judged before it is listed: a link back to a folder of the descent, or a
  // folder on another volume than the start's, is not entered.
  bool MayEnterByName(Level& level, const char* name);
  bool Identified(Level& level);
  // Whether the entry `name` of the folder that `level` lists, below `folderPart` (FileName's
  // folder part, or empty), is left out by the walk's rules.
  bool LeftOut(const Level& level, const char* name, bool folder, std::string_view folderPart) {
    return rules->LeavesOut() && LeftOutByRules(level, name, folder, folderPart);
  }
  bool LeftOutByRules(const Level& level, const char* name, bool folder,
                      std::string_view folderPart);
  // Whether a folder of `folderPart` (FileName's folder part, separator ended) below the level's
  // folder is left out by the walk's rules: nothing below it is listed, as it is not descended.
  bool FolderPartLeftOut(const Level& level, std::string_view folderPart);
  // Whether the subfolder `name` of the level's folder is a result that is not descended.
  bool Pruned(Level& level, const char* name);
  // The top level, its frame entered.
  void Start();
  void Leave(Level& level) noexcept;
};

std::size_t Search::Walk::size(std::uint32_t at) const noexcept {
  const std::size_t folder = at == 0 ? topPath.size() : at;
  return 10 + folder + paramTail.size();
}

void Search::Walk::AppendTo(Text& out, std::uint32_t at) const {
  out += u"FilePath: ";
  if (at == 0) {
    out += topPath;
  } else {
    out.append(path, 0, at);
  }
  out += paramTail;
}

unsigned MostSearchJobs() noexcept { return platform::MostFindJobs(); }

unsigned SearchJobs(unsigned jobs) noexcept {
  return jobs == 0 ? platform::CoresAvailable() : std::min(jobs, MostSearchJobs());
}

Ref<Search> Search::Create(platform::FindApi& find) { return Ref<Search>(NewSearchObject(find)); }

Search::Search(platform::FindApi& find) : find_(find), files_(vantor::Files::Create()) {}

void Search::SearchFiles(Text FilePath, Text FileName, std::int16_t Recursive) {
  SearchFiles(std::move(FilePath), std::move(FileName), Recursive, *files_);
}

void Search::SearchFiles(Text FilePath, Text FileName, std::int16_t Recursive, FileSink& sink) {
  // What fails before the top level's frame is pushed is reported with label 0.
  ProcedureFrame<kSearchFiles> opening;
  std::optional<Walk> made;
  if (!opening.Resume([&](std::int32_t&) {
        made.emplace(find_, options_, sink, FilePath, FileName, Recursive);
        made->Start();
        return true;
      }))
    return;
  Walk& walk = *made;
  while (!walk.levels.empty()) {
    Level& level = walk.levels.back();
    if (!level.frame.Resume([&](std::int32_t&) { return walk.Run(level); })) walk.Leave(level);
  }
}

void Search::Walk::Start() {
  paramTail = u", FileName: " + fileName + u", Recursive: " + BooleanText(recursive);
  data = std::make_unique<FindDataA>();
  platform::WalkRules::Settings settings;
  settings.oneFileSystem = options.oneFileSystem;
  for (const Text& pattern : options.exclude) settings.exclude.push_back(ToNarrow(pattern));
  settings.letterCase = options.letterCase;
  settings.maxDepth = options.maxDepth;
  settings.hiddenLeftOut = options.hiddenLeftOut;
  rules = std::make_shared<const platform::WalkRules>(settings);
  levels.emplace_back(topPath.size(), 0);
  levels.back().EnterFrame(*this);
}

void Search::Walk::Leave(Level& level) noexcept {
  // The common exit: a listing still open is closed, the frame popped.
  level.handle.reset();
  if (level.onDescent) descent.Erase(level.depth);
  level.frame.Leave();
  levels.pop_back();
}

bool Search::Walk::Admit(Level& level, platform::Listing& opened) {
  FolderId id;
  if (!opened.Identify(&id)) return true;  // nothing to decide on
  if (level.depth == 0) {
    startVolume = id.volume;
    startVolumeKnown = true;
  } else if (descent.Contains(id) || !rules->OnVolume(id.volume, startVolume)) {
    return false;
  }
  level.id = id;
  descent.Insert(level.depth);
  level.onDescent = true;
  return true;
}

bool Search::Walk::Identified(Level& level) {
  if (!level.identified) {
    level.identifiable = level.handle && level.handle->Identify(&level.id);
    level.identified = true;
  }
  return level.identifiable;
}

bool Search::Walk::MayEnterByName(Level& level, const char* name) {
  if (data->dwFileAttributes & platform::kAttributeReparsePoint) {
    FolderId target;
    if (level.handle->IdentifyEntry(name, &target)) {
      for (Level& up : levels)
        if (Identified(up) && up.id == target) return false;
    }
  }
  if (!rules->oneFileSystem()) return true;
  if (!startVolumeKnown) {
    Level& top = levels.front();
    if (!Identified(top)) return false;
    startVolume = top.id.volume;
    startVolumeKnown = true;
  }
  FolderId target;
  return level.handle->IdentifyEntry(name, &target) && target.volume == startVolume;
}

bool Search::Walk::LeftOutByRules(const Level& level, const char* name, bool folder,
                                  std::string_view folderPart) {
  if (rules->Excluded(name, folder)) return true;
  if (!rules->HasPathRules()) return false;
  const std::size_t start = levels.front().narrowEnd;
  narrowPath.append(folderPart).append(name);
  const bool out = rules->ExcludedPath(std::string_view(narrowPath).substr(start), folder);
  narrowPath.resize(level.narrowEnd);
  return out;
}

bool Search::Walk::FolderPartLeftOut(const Level& level, std::string_view folderPart) {
  const std::size_t start = levels.front().narrowEnd;
  bool out = false;
  for (std::size_t from = 0; !out && from < folderPart.size();) {
    std::size_t to = folderPart.find(kNarrowSeparator, from);
    if (to == std::string_view::npos) to = folderPart.size();
    const std::string_view part = folderPart.substr(from, to - from);
    if (!part.empty() && part != "." && part != "..") {
      out = rules->Excluded(part, true);
      if (!out && rules->HasPathRules()) {
        narrowPath.append(folderPart.substr(0, to));
        out = rules->ExcludedPath(std::string_view(narrowPath).substr(start), true);
        narrowPath.resize(level.narrowEnd);
      }
    }
    from = to + 1;
  }
  return out;
}

bool Search::Walk::Pruned(Level& level, const char* name) {
  if (!pruned || !pruned->Matches(name)) return false;
  if (!options.prunes) return true;
  narrowPath += name;
  const bool agreed =
      options.prunes(level.handle->FolderDescriptor(), name,
                     std::string_view(narrowPath).substr(levels.front().narrowEnd), level.depth);
  narrowPath.resize(level.narrowEnd);
  return agreed;
}

platform::Listing* Search::Walk::Holder() const noexcept {
  return levels.size() > 1 ? levels[levels.size() - 2].handle.get() : nullptr;
}

bool Search::Walk::Run(Level& level) {
  switch (level.step) {
    case Level::Step::kEnter:
      if (!Enter(level)) return false;
      break;
    case Level::Step::kBack:
      path.resize(level.end);
      narrowPath.resize(level.narrowEnd);
      break;
    case Level::Step::kSubfolders:
    case Level::Step::kFiles:
      break;
  }
  if (level.step != Level::Step::kFiles && SubfolderPass(level)) return true;
  FilePass(level);
  return false;
}

bool Search::Walk::Enter(Level& level) {
  std::int32_t& line = level.frame.line();
  line = 100;
  const bool endsWithSeparator = level.depth == 0 ? !topPath.empty() && topPath.back() == kSeparator
                                                  : path[level.pathLength - 1] == kSeparator;

  line = 102;
  if (level.depth == 0) {
    path = topPath;
    if (!endsWithSeparator) path += kSeparator;
    // A folder or a pattern that the narrow code page cannot spell names nothing that the
    // narrow find could give back: nothing is found, and that is no failure.
    std::optional<std::string> narrowFolder = ToNarrowExactly(path);
    narrowName = ToNarrowExactly(fileName);
    if (!narrowFolder || !narrowName) return false;
    narrowPath = std::move(*narrowFolder);
    if (options.prune && options.folderResults &&
        narrowName->find(kNarrowSeparator) == std::string::npos)
      pruned.emplace(*narrowName, options.letterCase);
  } else if (!endsWithSeparator) {
    path += kSeparator;
    narrowPath += kNarrowSeparator;
  }
  level.end = Level::Position(path.size());
  level.narrowEnd = Level::Position(narrowPath.size());

  line = 104;
  level.step = Level::Step::kFiles;
  if (recursive != 0 && rules->Descends(level.depth)) {
    line = 106;
    narrowPath += "*.*";
    level.handle = find_state().First(narrowPath, data.get(), FindPurpose::kFolders, Holder());
    narrowPath.resize(level.narrowEnd);
    if (level.handle && decidesOnOpened) {
      if (!Admit(level, *level.handle)) return false;
      level.admitted = true;
    }

    line = 108;
    level.step = Level::Step::kSubfolders;
  }
  return true;
}

bool Search::Walk::SubfolderPass(Level& level) {
  std::int32_t& line = level.frame.line();
  // 99 until the first Next: the listing's first entry is in the record already.
  std::int32_t result = 99;
  if (level.step == Level::Step::kBack) {
    line = 120;
    result = level.handle->Next(data.get()) ? 1 : 0;
    level.step = Level::Step::kSubfolders;
  }
  for (;;) {
    line = 110;
    if (!(level.handle && result > 0) || sink.Ended()) break;

    line = 112;
    if (data->dwFileAttributes & platform::kAttributeDirectory) {
      line = 114;
      Text name = EntryName(*data);

      line = 116;
      if (name != u"." && name != u"..") {
        line = 118;
        // A name the narrow code page cannot spell back names no folder the find could list.
        std::optional<std::string> narrowChild;
        if (!LeftOut(level, data->cFileName, true, {}) && !Pruned(level, data->cFileName) &&
            (decidesOnOpened || MayEnterByName(level, data->cFileName)) &&
            (narrowChild = ToNarrowExactly(name))) {
          path += name;
          narrowPath += *narrowChild;
          levels.emplace_back(path.size(), level.depth + 1);
          level.step = Level::Step::kBack;
          Level& below = levels.back();
          below.EnterFrame(*this);
          return true;
        }
      }
    }

    line = 120;
    result = level.handle->Next(data.get()) ? 1 : 0;
  }

  line = 122;
  level.step = Level::Step::kFiles;
  return false;
}

void Search::Walk::FilePass(Level& level) {
  std::int32_t& line = level.frame.line();
  // The subfolder listing has ended; its entries may serve the file pass.
  platform::FindHandle previous = std::move(level.handle);

  // The folder that the file pass lists: FileName may name one below FilePath.
  std::size_t folderPart = fileName.size();
  while (folderPart > 0 && !platform::IsPathSeparator(fileName[folderPart - 1])) --folderPart;
  Text below;  // FilePath followed by that folder part, when there is one
  std::shared_ptr<const Text> sharedPath;  // made for the first file, shared by the rest
  // The same folder part, narrow (empty when there is none).
  const std::string_view narrowFolderPart =
      std::string_view(*narrowName).substr(0, narrowName->rfind(kNarrowSeparator) + 1);
  if (!narrowFolderPart.empty() && rules->LeavesOut() && FolderPartLeftOut(level, narrowFolderPart))
    return;

  line = 124;
  narrowPath += *narrowName;
  platform::FindHandle handle = find_state().First(
      narrowPath, data.get(), options.namesOnly ? FindPurpose::kNames : FindPurpose::kFiles,
      Holder(), std::move(previous));
  narrowPath.resize(level.narrowEnd);
  if (handle && decidesOnOpened && !level.admitted && !Admit(level, *handle)) return;

  line = 126;
  std::int32_t result = handle ? 1 : 0;
  for (;;) {
    // The rows made ahead of this very reading from the record just given on, when there are
    // (of the whole folder, or of a piece of a big one): every record's steps were run.
    std::string_view rows;
    std::size_t made = 0;
    while (result > 0 && !sink.Ended() && handle->TakeRows(&rows, &made)) {
      sink.AddRows(rows, made);
      result = handle->Next(data.get()) ? 1 : 0;
    }

    line = 128;
    if (!(handle && result > 0) || sink.Ended()) break;

    line = 130;
    if (FilePassKind(*data, options.folderResults) &&
        !LeftOut(level, data->cFileName,
                 (data->dwFileAttributes & platform::kAttributeDirectory) != 0, narrowFolderPart)) {
      line = 132;
      if (folderPart > 0 && below.empty()) below = path + fileName.substr(0, folderPart);
      const Text& listed = folderPart > 0 ? below : path;
      Text name = EntryName(*data);
      Text full;
      full.reserve(listed.size() + name.size());  // kept for the File's life: no slack
      full.append(listed).append(name);
      Ref<File> added = sink.Add(std::move(full), {});
      // The kind of entry (native only), which the listing gives for names too.
      added->SetKind(data->dwReserved0);
      // A sink that reads names alone gets FileNameFull alone (SearchOptions::namesOnly).
      if (!options.namesOnly) {
        line = 134;
        File& target = *added;
        FillValues(
            target, *data, std::move(name), [&](std::int32_t at) { line = at; }, FileTimeToDate,
            [&]() -> const std::shared_ptr<const Text>& {
              if (!sharedPath) sharedPath = std::make_shared<const Text>(listed);
              return sharedPath;
            });
      }

      line = 150;
      sink.FilledIn(*added, handle->FolderDescriptor());
      added.reset();
    }

    line = 152;
    result = handle->Next(data.get()) ? 1 : 0;
  }

  line = 154;
  handle.reset();
}

}  // namespace vantor
