// The find interface on POSIX: a folder is read once, in the order the file system gives, and its
// matching entries are handed out one by one. Links are followed (unless the options say not);
// stat runs only for what the purpose of the listing needs.
//
// Parts: FolderEntries (one read of one folder, as a listing holds it), the record conversion
// (ToFileTime, PosixListing::Fill), PosixListing (one open listing) and PosixFind (the state of one
// search: what it learned of the devices, and its walk engine). The open folders themselves are
// FolderNode (folder_node.h); the system calls that read a folder are folder_read.h; the jobs done
// ahead of the walk on other threads are walk_engine.h.
//
// The search lists each folder twice (every entry for its subfolder pass, then the matches of its
// pattern for its file pass, with the subtree walked in between) and opens each subfolder while
// its parent's listing is open. So:
// - A folder is opened relative to the descriptor of a listing it is handed (its parent's, or the
//   previous listing of the same folder), never by a path that grows with the depth. A listing
//   knows where its folder ends in the patterns (and its node its own last part), not the whole
//   path, so that a walk many levels deep neither copies nor reads its path at every level.
// - The listing of a folder identifies what was opened (Identify: the device and inode of the
//   open descriptor), so the search decides on the folder itself, not on an earlier look by name.
// - Every listing that serves entries read earlier (the file pass after the subfolder pass, and a
//   folder read ahead on another thread) serves them only when the folder provably has not changed
//   since they were read: its change and write times, asked when the listing is made, are older
//   than the moment of the read by more than the coarsest tick of a file-system clock. A change
//   after the read would have stamped a time no older than the read. Otherwise the folder is read
//   again through the same descriptor. File systems that may not stamp a folder's times (network,
//   FUSE, union) are read again, unless the reading was made by the engine's worker less than
//   kYoungReading ago: there the walk takes a reading made ahead as its own, as fresh as one it
//   made itself a moment earlier, so that the workers hide the file system's latency. (A
//   modification time alone, compared before and after, would miss a change within the same tick
//   of a coarse clock.)
// - A listing owns its entries and shares its folder (a FolderNode) with the listings opened
//   relative to it; no listing depends on another being open, so they may be closed in any order.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/find.h"
#include "platform/posix/find_record.h"
#include "platform/posix/folder_node.h"
#include "platform/posix/folder_read.h"
#include "platform/posix/ignore_stack.h"
#include "platform/posix/walk_engine.h"
#include "platform/wildcard.h"

namespace vantor::platform {

namespace {

using posix::Descriptor;
using posix::Entry;
using posix::FolderRead;
using posix::kEntryBufferSize;
using posix::Lookup;
using posix::LookupsAhead;
using posix::OpenFolder;
using posix::WalkEngine;

// Folders read ahead and not yet listed by the search (each holds a descriptor), at the most.
constexpr std::size_t kReadAheadFolders = 256;

// How old a reading made ahead may be and still serve as the walk's own on a file system whose
// folder times prove nothing.
constexpr std::chrono::milliseconds kYoungReading{1000};

// The coarsest tick of the clocks that stamp folders on the file systems trusted below (FAT keeps
// two seconds; the others are finer).
constexpr std::time_t kCoarsestTickSeconds = 2;

using posix::DescriptorPool;
using posix::FolderNode;

// One folder as a listing holds it: its reading and the folder it came from.
struct FolderEntries : posix::FolderReading {
  posix::NodeRef node;
  // Where its folder ends in the patterns that name it (in 32 bits, as the walk keeps the places
  // in its path: every level of a deep walk holds one).
  std::uint32_t folderLength = 0;
  bool read = false;  // the descriptor has been read from (and is no longer at the start)
  // What the engine made with the reading, in one block (a deep walk keeps one listing a level,
  // most of them without); null when the search read the folder itself. Kept only with the
  // reading itself: a new reading drops it.
  struct Made {
    // When the engine's worker began the reading; empty when the search read it again (and
    // kept what was made with the first reading, which it matched).
    std::chrono::steady_clock::time_point at{};
    LookupsAhead lookups;  // made right after the read; empty when none were
    std::vector<std::uint8_t> verdicts;  // the ignore rules' verdicts on the entries; or empty
    // The file pass's rows made of this reading (FindOptions::rows), when `rowsMade`.
    std::string rows;
    std::size_t rowResults = 0;
    bool rowsMade = false;
  };
  std::unique_ptr<Made> made;

  // The lookups made with the reading, or null.
  const LookupsAhead* ahead() const noexcept {
    return made && !made->lookups.empty() ? &made->lookups : nullptr;
  }
  // Whether a worker made the reading.
  bool madeAhead() const noexcept {
    return made && made->at != std::chrono::steady_clock::time_point{};
  }
};

// What the search's thread is done with, gathered in batches and handed to the engine's workers
// to free: the memory of the readings of listings that closed (most of it allocated on the
// workers, whose heaps a free on this thread would have to lock) and the descriptors of folders
// that no listing holds. Used on the search's thread; without an engine, it frees at once.
class Recycler {
 public:
  // `closesAtOnce`: descriptors gathered before a batch goes (0: none are).
  void set_engine(const std::shared_ptr<WalkEngine>& engine, std::size_t closesAtOnce) {
    engine_ = engine;
    closesAtOnce_ = std::min(closesAtOnce, kBatch);
  }
  void Take(FolderEntries& listed) {
    if (!Room()) return;
    bytes_ += listed.names.capacity() + listed.entries.capacity() * sizeof(Entry);
    if (const FolderEntries::Made* made = listed.made.get())
      bytes_ += made->lookups.made.capacity() * sizeof(Lookup) +
                (made->lookups.own.capacity() + made->lookups.target.capacity()) *
                    sizeof(std::int32_t) +
                made->verdicts.capacity() + made->rows.capacity();
    try {
      batch_->readings.push_back(std::move(static_cast<posix::FolderReading&>(listed)));
      if (listed.made) batch_->made.push_back(std::move(listed.made));
    } catch (const std::bad_alloc&) {
      // What did not fit is freed here.
    }
    if (batch_->readings.size() >= kBatch || bytes_ >= kBatchBytes) HandOver();
  }
  void Close(Descriptor fd) {
    if (closesAtOnce_ == 0 || !Room()) return;
    try {
      batch_->fds.push_back(std::move(fd));
    } catch (const std::bad_alloc&) {
      return;  // closed here
    }
    if (batch_->fds.size() >= closesAtOnce_) HandOver();
  }
  // Frees what is gathered, here and now (descriptors are short); true when it closed some.
  bool FreeNow() {
    const bool closed = batch_ && !batch_->fds.empty();
    batch_.reset();
    bytes_ = 0;
    return closed;
  }

 private:
  // A batch goes to the workers at 64 readings or descriptors, or at 256 KiB: what waits to be
  // freed stays small beside the engine's budget.
  static constexpr std::size_t kBatch = 64;
  static constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
  struct Batch final : WalkEngine::Garbage {
    std::vector<posix::FolderReading> readings;
    std::vector<std::unique_ptr<FolderEntries::Made>> made;
    std::vector<Descriptor> fds;
  };
  bool Room() {
    if (engine_.expired()) return false;
    if (!batch_) {
      batch_ = std::unique_ptr<Batch>(new (std::nothrow) Batch);
      if (!batch_) return false;
      try {
        batch_->readings.reserve(kBatch);
        batch_->fds.reserve(kBatch);
      } catch (const std::bad_alloc&) {
        batch_.reset();
        return false;
      }
    }
    return true;
  }
  void HandOver() {
    if (const std::shared_ptr<WalkEngine> engine = engine_.lock())
      engine->Discard(std::move(batch_));
    batch_.reset();
    bytes_ = 0;
  }

  std::weak_ptr<WalkEngine> engine_;
  std::unique_ptr<Batch> batch_;
  std::size_t bytes_ = 0;  // of the readings in the batch
  std::size_t closesAtOnce_ = 0;
};

// The find's options, with what its listings share on the search's thread.
struct FindShared : FindOptions {
  explicit FindShared(const FindOptions& options) : FindOptions(options) {}
  mutable Recycler recycler;  // used on the search's thread only
  // The pattern `names` compiled, kept as long as this and shared by every listing that asks for
  // it through a plain pointer (a deep walk holds a listing a level). A walk asks for two or
  // three patterns in all.
  const Wildcard* Keep(std::string_view names) const {
    for (const auto& [text, kept] : patterns_)
      if (text == names) return kept.get();
    auto made = std::make_unique<const Wildcard>(names, letterCase);
    patterns_.emplace_back(std::string(names), std::move(made));
    return patterns_.back().second.get();
  }

 private:
  // Used on the search's thread only.
  mutable std::vector<std::pair<std::string, std::unique_ptr<const Wildcard>>> patterns_;
};

class PosixListing final : public Listing {
 public:
  // `pattern` lives as long as `options` (FindShared::Keep), or as long as the listing.
  // `options` lives as long as the listing's folder node (the pool keeps it), or, for a listing
  // without one, as long as the listing.
  PosixListing(const FindShared* options, FindPurpose purpose, const Wildcard* pattern)
      : options_(options), pattern_(pattern), purpose_(purpose) {}
  ~PosixListing() override {
    if (more_) more_->spread.reset();  // reads the entries
    // A reading made on a worker is freed on one.
    if (listed_.madeAhead()) options_->recycler.Take(listed_);
  }
  PosixListing(const PosixListing&) = delete;
  PosixListing& operator=(const PosixListing&) = delete;

  bool Next(FindDataA* data) override {
    const bool judged = OnTop();
    const std::uint8_t* verdicts = EnginesVerdicts();
    if (!verdicts && judged && more_->leftOut && more_->leftOut->size() == listed_.entries.size())
      verdicts = more_->leftOut->data();
    while (next_ < listed_.entries.size()) {
      const std::uint32_t index = next_++;
      const Entry& entry = listed_.entries[index];
      // After its first record, a folder listing passes over what its reading tells is no
      // folder (a link may lead to one, an entry of unknown kind may be one).
      if (purpose_ == FindPurpose::kFolders && gaveOne_ && posix::KnownNoFolder(entry.type))
        continue;
      const char* name = listed_.names.data() + entry.nameOffset;
      if (!pattern_->Matches(name)) continue;
      if (verdicts ? verdicts[index] == kIgnored || (verdicts[index] == kUnjudged && judged &&
                                                     IgnoredEntry(index, entry, name))
                   : judged && IgnoredEntry(index, entry, name))
        continue;
      if (Fill(index, entry, name, data)) {
        gaveOne_ = true;
        return true;
      }
    }
    return false;
  }

  // The ignore files' verdict on each entry not yet listed, for the engine's lookups to leave
  // out what the listing leaves out: kIgnored, kUnjudged for one whose kind only a lookup tells
  // (the listing judges it when it gets there), 0 to keep. Null when no ignore files are read.
  const std::vector<std::uint8_t>* JudgeAll() {
    if (EnginesVerdicts()) return &listed_.made->verdicts;
    if (!OnTop()) return nullptr;
    if (!more_->leftOut) more_->leftOut = std::make_unique<std::vector<std::uint8_t>>();
    std::vector<std::uint8_t>& leftOut = *more_->leftOut;
    leftOut.assign(listed_.entries.size(), kIgnored);
    for (std::size_t index = next_; index < listed_.entries.size(); ++index) {
      const Entry& entry = listed_.entries[index];
      const char* name = listed_.names.data() + entry.nameOffset;
      if (!pattern_->Matches(name)) continue;
      if (posix::NeedsOwnLookup(entry.type))
        leftOut[index] = kUnjudged;
      else if (!IgnoredEntry(index, entry, name))
        leftOut[index] = 0;
    }
    return &leftOut;
  }

  // The listing's entries are judged by the rules on top of `stack`, `depth` levels deep.
  void JudgeBy(std::shared_ptr<posix::IgnoreStack> stack, std::size_t depth) {
    More& more = Extras();
    more.ignore = std::move(stack);
    more.ignoreDepth = depth;
  }
  std::size_t ignoreDepth() const { return more_ && more_->ignore ? more_->ignoreDepth : 0; }

  bool Identify(FolderId* id) override { return listed_.node->Identify(id); }

  bool IdentifyEntry(const char* name, FolderId* id) override {
    struct stat st;
    const int fd = listed_.node->Fd();
    if (fd < 0 || fstatat(fd, name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) return false;
    *id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
  }

  int FolderDescriptor() override { return listed_.node ? listed_.node->Fd() : -1; }

  bool TakeRows(std::string_view* rows, std::size_t* results) override {
    if (!servesRows_ || next_ == 0) return false;
    if (!listed_.made || !listed_.made->rowsMade) {
      // Those of the chunk of a big folder that the record just given begins.
      if (!more_ || !more_->spread || !more_->spread->Rows(given(), rows, results)) return false;
      next_ = static_cast<std::uint32_t>(std::min<std::size_t>(
          (given() / WalkEngine::kChunk + 1) * WalkEngine::kChunk, listed_.entries.size()));
      return true;
    }
    // The rows were made of the whole reading. The text stays with the reading, and goes with
    // it (to a worker, which made it) when the listing closes.
    *rows = listed_.made->rows;
    *results = listed_.made->rowResults;
    servesRows_ = false;
    next_ = static_cast<std::uint32_t>(listed_.entries.size());  // every record is in the rows
    return true;
  }
  // The entry of the record given last.
  std::size_t given() const noexcept { return next_ - 1; }
  bool servesRows() const noexcept { return servesRows_; }
  // This listing is the file pass that FindOptions::rows describes: rows made ahead of its
  // reading may serve for its records.
  void ServeRows() { servesRows_ = true; }
  // Records made on an engine's worker from a reading alone: no lookup is made, nobody is told
  // of a failed one; Missed() tells that a record could not be made so.
  void FromReadingAlone() { readingAlone_ = true; }
  bool Missed() const { return missed_; }

  FolderEntries& listed() { return listed_; }
  // The engine's jobs that make the lookups of this listing's matches ahead of Next; the
  // listing's entries do not change while they work, and they end before the entries are taken
  // away.
  void Spread(std::unique_ptr<WalkEngine::Lookups> spread) { Extras().spread = std::move(spread); }
  void StopSpreading() {
    if (more_) more_->spread.reset();
  }
  // The folder in the engine that this listing came from, for its subfolders; or null.
  WalkEngine::Folder* ahead() const { return ahead_; }
  void set_ahead(WalkEngine::Folder* folder) { ahead_ = folder; }

 private:
  // A lookup of the entry, its own (`own`: not following a link, to learn its type) or the one its
  // record is made from: the one made ahead when there is one, else made now.
  // `birth`, when given, receives the birth time (tv_nsec -1: none recorded).
  bool StatEntry(std::size_t index, const char* name, bool own, int flags, struct stat* st,
                 timespec* birth = nullptr) const {
    const LookupsAhead* made = options_->lookupsWhenReached ? nullptr : listed_.ahead();
    const Lookup* ahead = made ? made->Find(index, flags, own) : nullptr;
    if (!ahead && more_ && more_->spread) ahead = more_->spread->Find(index, flags, own);
    if (readingAlone_ && (!ahead || (ahead->error != 0 && ahead->error != ENOENT))) {
      missed_ = true;
      errno = EAGAIN;
      return false;
    }
    if (ahead) {
      ahead->Load(st);
      if (birth) *birth = ahead->btim;
      if (ahead->error == 0) return true;
      errno = ahead->error;
    } else {
      const int fd = listed_.node->Fd();
      timespec born;
      if (fd >= 0 && posix::LookUp(fd, name, flags, st, birth ? birth : &born)) return true;
    }
    if (errno != ENOENT && options_->onError) options_->onError(listed_.node->Path() + name, errno);
    return false;
  }

  // Whether the ignore files leave the entry out; a folder is told by the listing's kind, and
  // only an entry whose kind the listing does not tell is looked up (itself, not where a link
  // leads: a link is no folder to the rules, as to git).
  static constexpr std::uint8_t kIgnored = posix::kIgnoredEntry, kUnjudged = posix::kUnjudgedEntry;

  // The verdicts the engine made with the reading, when it made some for these entries.
  const std::uint8_t* EnginesVerdicts() const {
    return listed_.made && !listed_.made->verdicts.empty() &&
                   listed_.made->verdicts.size() == listed_.entries.size()
               ? listed_.made->verdicts.data()
               : nullptr;
  }

  // Whether the listing judges its entries, with its folder's rules on top of the stack (the
  // walk may have gone below this folder since the last entry).
  bool OnTop() {
    if (!more_ || !more_->ignore) return false;
    posix::IgnoreStack& stack = *more_->ignore;
    while (stack.depth() > more_->ignoreDepth) stack.Pop();
    if (stack.depth() == more_->ignoreDepth) return true;
    more_->ignore = nullptr;  // not on the stack: no verdicts
    return false;
  }

  bool IgnoredEntry(std::size_t index, const Entry& entry, const char* name) {
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) return false;
    bool folder = entry.type == DT_DIR;
    if (entry.type == DT_UNKNOWN) {
      struct stat own;
      if (!StatEntry(index, name, true, AT_SYMLINK_NOFOLLOW, &own)) return true;  // gone
      folder = S_ISDIR(own.st_mode);
    }
    return more_->ignore->Ignored(name, folder);
  }

  bool Fill(std::size_t index, const Entry& entry, const char* name, FindDataA* data) {
    const std::uint32_t hidden = posix::StartRecord(name, data);
    bool link = entry.type == DT_LNK;
    data->dwReserved0 = entry.type;
    // A search that lists folders as results wants their times too; never those of the dot
    // entries, which are no results (a lookup of them would only cost, and fail in a folder
    // that can be read but not searched).
    const bool folderRecord = purpose_ == FindPurpose::kFiles && options_->folderRecords &&
                              std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
    bool folder = entry.type == DT_DIR;
    if (posix::NeedsOwnLookup(entry.type)) {
      struct stat own;
      if (!StatEntry(index, name, true, AT_SYMLINK_NOFOLLOW, &own)) return false;
      link = S_ISLNK(own.st_mode);
      folder = !link && S_ISDIR(own.st_mode);
      data->dwReserved0 = IFTODT(own.st_mode);
    }
    const int flags = posix::PlannedLookup(link, folder, purpose_ == FindPurpose::kFiles,
                                           folderRecord, options_->followLinks);
    if (folder && flags < 0) {
      data->dwFileAttributes = kAttributeDirectory | hidden;
      return true;
    }
    if (flags < 0) {
      data->dwFileAttributes = kAttributeArchive | hidden;
      return true;
    }
    struct stat st;
    timespec birth;
    if (!StatEntry(index, name, false, flags, &st, &birth)) {
      // A link that leads nowhere, followed: left out, unless it is to be listed as itself.
      if (!(link && flags == 0 && errno == ENOENT && options_->brokenLinks &&
            purpose_ != FindPurpose::kFolders))
        return false;
      if (!StatEntry(index, name, true, AT_SYMLINK_NOFOLLOW, &st, &birth) || !S_ISLNK(st.st_mode))
        return false;  // gone since, or no longer a link
      posix::FillRecord(st, birth, true, false, folderRecord, hidden, data);
      return true;
    }
    posix::FillRecord(st, birth, link, flags == 0, folderRecord, hidden, data);
    return true;
  }

  // What only some listings need: a deep walk holds one listing a level, most of them without.
  struct More {
    std::unique_ptr<WalkEngine::Lookups> spread;  // reads listed_: goes before it
    std::shared_ptr<posix::IgnoreStack> ignore;   // the find's, when ignore files are read
    std::size_t ignoreDepth = 0;                  // where this folder's rules are on it
    // JudgeAll's verdicts, by entry; null: none.
    std::unique_ptr<std::vector<std::uint8_t>> leftOut;
  };
  More& Extras() {
    if (!more_) more_ = std::make_unique<More>();
    return *more_;
  }

  const FindShared* options_;                   // kept by the find, or by the pool after it
  const Wildcard* pattern_;                     // the last component of the pattern
  FindPurpose purpose_;
  // One bit each, so that they share a word with `next_`: a deep walk holds a listing a level.
  bool servesRows_ : 1 = false;
  bool readingAlone_ : 1 = false;
  mutable bool missed_ : 1 = false;  // set by StatEntry
  bool gaveOne_ : 1 = false;         // a record was handed out
  // The entry to look at next (a reading's entries are counted in 32 bits: each takes a name
  // of its own in a text whose offsets are).
  std::uint32_t next_ = 0;
  FolderEntries listed_;
  WalkEngine::Folder* ahead_ = nullptr;
  std::unique_ptr<More> more_;
};

// Makes the file pass's rows of a folder on the engine's worker that read it: the records the
// file pass's listing would give, from the reading and the lookups made with it, handed to the
// search's maker. A folder whose records need a lookup not made, or whose steps the maker cannot
// run, gets no rows: the search makes them itself.
class RowsFinisher final : public WalkEngine::Finisher {
 public:
  RowsFinisher(std::shared_ptr<const FindShared> options,
               std::unique_ptr<FileRowMaker> maker)
      : options_(std::move(options)), maker_(std::move(maker)) {}

  void Finish(FolderRead& read, std::string_view below, std::size_t most) override {
    const FileRows& rows = *options_->rows;
    try {
      if (!pattern_)
        pattern_ = std::make_unique<const Wildcard>(rows.pattern(), options_->letterCase);
      const FindPurpose purpose = rows.namesOnly() ? FindPurpose::kNames : FindPurpose::kFiles;
      PosixListing listing(options_.get(), purpose, pattern_.get());
      listing.FromReadingAlone();
      FolderEntries& listed = listing.listed();
      static_cast<posix::FolderReading&>(listed) = std::move(read);
      listed.made = std::make_unique<FolderEntries::Made>();
      listed.made->lookups = std::move(read.ahead);
      bool made = true;
      try {
        maker_->StartFolder(below);
        FindDataA data;
        for (bool first = true; made && listing.Next(&data); first = false) {
          if (first) read.firstGiven = listing.given();
          made = maker_->Add(data, text_, results_) && text_.size() <= most;
        }
      } catch (const std::bad_alloc&) {
        made = false;
      }
      // The reading goes back whole, made into rows or not.
      static_cast<posix::FolderReading&>(read) = std::move(listed);
      read.ahead = std::move(listed.made->lookups);
      if (made && !listing.Missed()) {
        read.rows.swap(text_);
        read.rowResults = results_;
        read.rowsMade = true;
      }
    } catch (const std::bad_alloc&) {
      // No rows: the search makes them.
    }
    text_.clear();
    results_ = 0;
  }

 private:
  const std::shared_ptr<const FindShared> options_;
  const std::unique_ptr<FileRowMaker> maker_;
  std::unique_ptr<const Wildcard> pattern_;  // the file pass's, made once
  std::string text_;
  std::size_t results_ = 0;
};

// The state of one search: the options, the read buffer, what it learned of the devices.
class PosixFind final : public Find {
 public:
  explicit PosixFind(const FindOptions& options)
      : options_(std::make_shared<const FindShared>(options)), jobs_(Jobs(options.jobs)) {
    pool_->keep = options_;  // for the listings, which may outlive the find
    if (options.ignoreFiles) {
      ignoreSettings_ = posix::IgnoreSettings::FromEnvironment();
      ignore_ = std::make_shared<posix::IgnoreStack>(ignoreSettings_);
    }
    // Out of descriptors, the engine gives way: the search then reads alone, and loses nothing to
    // the limit that it would not lose alone.
    pool_->shed = [this] {
      // Descriptors waiting to be closed go first.
      if (options_->recycler.FreeNow()) return true;
      if (ahead_ && ahead_->FreeGarbage()) return true;
      if (!ahead_) return false;
      ahead_->DropFolders();
      ahead_.reset();
      shed_ = true;
      return true;
    };
  }
  // The folders of its listings keep the pool, and may outlive the find: the hooks go with it.
  ~PosixFind() override {
    pool_->shed = nullptr;
    pool_->closeLater = nullptr;
  }
  PosixFind(const PosixFind&) = delete;
  PosixFind& operator=(const PosixFind&) = delete;

  FindHandle First(std::string_view pattern, FindDataA* data, FindPurpose purpose, Listing* parent,
                   FindHandle previous) override {
    followsFailure_ = std::exchange(failed_, false);
    ++pool_->listings;
    // The listing that the last call gave out, with a reading made or proven for it.
    const PosixListing* const servedLast = std::exchange(served_, nullptr);
    const std::string_view text(pattern);
    const std::size_t slash = text.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : text.substr(0, slash + 1);
    try {
      const std::string_view names = text.substr(folder.size());
      if (names.empty()) return nullptr;
      auto listing = std::make_unique<PosixListing>(options_.get(), purpose, options_->Keep(names));
      FolderEntries& listed = listing->listed();
      if (options_->rows && names == options_->rows->pattern() &&
          purpose == (options_->rows->namesOnly() ? FindPurpose::kNames : FindPurpose::kFiles))
        listing->ServeRows();
      // Only this file's own listings are handed back to it.
      auto* before = dynamic_cast<PosixListing*>(previous.get());
      auto* holder = dynamic_cast<PosixListing*>(parent);
      if (purpose == FindPurpose::kFolders && names == "*.*") {
        FindHandle served;
        if (FromReadAhead(folder, holder, listing, data, &served)) return served;
      } else if (ahead_ && purpose != FindPurpose::kFolders) {
        // Records wanted for their names need no lookups of the matching files, and a walk that
        // looks entries up as it reaches them wants none ahead.
        ahead_->ExpectFiles(purpose == FindPurpose::kFiles && !options_->lookupsWhenReached
                                ? names
                                : std::string_view());
        // The walk is done with the subfolders of the folder whose pass just ended.
        if (before && before->ahead()) ahead_->Done(before->ahead());
      }
      if (before && before->listed().node && Names(before->listed(), folder, true)) {
        before->StopSpreading();
        const bool servedJustBefore = before == servedLast;
        listed = std::move(before->listed());
        if (ignore_ && before->ignoreDepth() != 0) listing->JudgeBy(ignore_, before->ignoreDepth());
        previous.reset();
        // Between a folder's two passes the walk changes nothing: a reading that served the
        // listing just before this one still is the folder's, and needs no proof again.
        const bool served = options_->provenOncePerPass && servedJustBefore;
        if (!served && !Unchanged(listed) && !ReadAgain(listed)) return Failed(folder);
        served_ = listing.get();
      } else {
        listed.folderLength = FolderLength(folder);
        // Relative to the listing whose folder is the longest start of this one.
        const FolderEntries* base = nullptr;
        for (PosixListing* candidate : {before, holder}) {
          if (!candidate || !candidate->listed().node) continue;
          const FolderEntries& at = candidate->listed();
          if (Names(at, folder, false) && (!base || at.folderLength > base->folderLength))
            base = &at;
        }
        std::string_view rest = folder;
        if (base) {
          rest.remove_prefix(base->folderLength);
          while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        }
        // Below the top, a link swapped in for a listed folder is not entered unless links are
        // followed; its refusal is no failure to read a folder.
        const bool noFollow = base && !options_->followLinks;
        listed.node = FolderNode::Open(*pool_, base ? base->node : nullptr, rest, noFollow);
        previous.reset();
        if (!listed.node) {
          if (noFollow && (errno == ELOOP || errno == ENOTDIR)) return nullptr;
          return Failed(folder);
        }
        if (!Read(listed)) return Failed(folder);
        served_ = listing.get();
        if (ignore_) Judge(*listing, base, base ? DepthOf(base, before, holder) : 0, rest);
      }
      if (purpose == FindPurpose::kFiles) SpreadLookups(*listing, folder, names);
      if (!listing->Next(data)) return nullptr;
      return listing;
    } catch (const std::bad_alloc&) {
      // Not "nothing to list": the hook hears of it, and the search reports it as the failure
      // of its step, which ends that folder's search.
      errno = ENOMEM;
      Failed(folder);
      throw;
    }
  }

  bool IdentifiesWhatItOpens() const noexcept override { return true; }

 private:
  static std::uint32_t FolderLength(std::string_view folder) {
    if (folder.size() > UINT32_MAX) throw std::bad_alloc();
    return static_cast<std::uint32_t>(folder.size());
  }

  // Where on the ignore stack the folder of the listing that holds `base` is.
  static std::size_t DepthOf(const FolderEntries* base, PosixListing* before,
                             PosixListing* holder) {
    for (PosixListing* candidate : {before, holder})
      if (candidate && &candidate->listed() == base) return candidate->ignoreDepth();
    return 0;
  }

  // Puts the rules of the folder just opened for `listing` on the ignore stack: above the
  // folder at `baseDepth` on it, that of the listing `base`, whose entry `rest` it is; at the top
  // of a walk (no base), the stack starts again from it. A base that is not on the stack gives
  // the listing no verdicts.
  void Judge(PosixListing& listing, const FolderEntries* base, std::size_t baseDepth,
             std::string_view rest) {
    const FolderEntries& listed = listing.listed();
    const int fd = listed.node->Fd();
    if (fd < 0 || (base && baseDepth == 0)) return;
    if (!base) {
      ignore_->Start(fd);
    } else {
      while (ignore_->depth() > baseDepth) ignore_->Pop();
      if (ignore_->depth() != baseDepth) return;
      unsigned present = 0;
      for (const Entry& entry : listed.entries)
        present |= posix::IgnoreStack::SourceBit(listed.names.data() + entry.nameOffset);
      while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
      ignore_->Push(fd, rest, present);
    }
    listing.JudgeBy(ignore_, ignore_->depth());
  }

  // Tells the hook that `folder` could not be listed, once: the file pass of a folder whose
  // folder pass has just failed (the very next listing asked for) meets the same failure again.
  FindHandle Failed(std::string_view folder) {
    const int error = errno;
    const bool told = followsFailure_ && failedError_ == error && failedFolder_ == folder;
    if (options_->onError && !told) {
      try {
        options_->onError(folder.empty() ? std::string_view(".") : folder, error);
      } catch (const std::bad_alloc&) {
        // The hook could not tell of it; the folder still lists nothing.
      }
    }
    try {
      failedFolder_.assign(folder);
      failedError_ = error;
      failed_ = true;
    } catch (const std::bad_alloc&) {
      // Unremembered: the next pass of the folder tells of it again.
    }
    return nullptr;
  }

  // True when `listed` is a listing of the folder `folder` (`same`) or of one that `folder`
  // starts with: its folder ends where the pattern says, with its node's last part.
  static bool Names(const FolderEntries& listed, std::string_view folder, bool same) {
    const std::size_t end = listed.folderLength;
    if (same ? end != folder.size() : end >= folder.size()) return false;
    if (end > 0 && folder[end - 1] != '/') return false;
    const std::string_view part = listed.node->part();
    return part.size() <= end && folder.compare(end - part.size(), part.size(), part) == 0;
  }

  // Reads every entry of the open folder from its start. False (errno set) when it could not.
  bool Read(FolderEntries& folder) {
    if (!buffer_) buffer_.reset(new char[kEntryBufferSize]);
    folder.made.reset();
    const int fd = folder.node->Fd();
    if (fd < 0) return false;
    if (folder.read && lseek(fd, 0, SEEK_SET) != 0) return false;
    folder.read = true;
    return posix::ReadFolder(fd, buffer_.get(), folder);
  }

  // True when the entries read before still are the folder's entries: its change and write
  // times are older than the read by more than a tick, so no change came after the read. On a
  // file system whose folder times prove nothing, a reading that the engine made less than
  // kYoungReading ago counts as the walk's own.
  bool Unchanged(const FolderEntries& folder) {
    const int fd = folder.node->Fd();
    FolderId id;
    if (fd < 0 || !folder.node->Identify(&id)) return false;
    // Asked without a lookup of the folder, which costs a round trip on such a file system.
    if (!KeepsFolderTimes(fd, static_cast<dev_t>(id.volume)))
      return folder.madeAhead() &&
             std::chrono::steady_clock::now() - folder.made->at < kYoungReading;
    const std::time_t settled = folder.readAt - kCoarsestTickSeconds;
    // The folder's own lookup when its descriptor was taken since the listing before this one
    // (a walk that climbs out of a tree deeper than the pool takes each folder's descriptor back
    // from its subfolder's ".." just before its file pass) is as recent as one made now.
    const DescriptorPool::Look& look = pool_->latest;
    if (options_->provenOncePerPass && look.node == folder.node.get() &&
        look.listing + 1 == pool_->listings)
      return look.modified < settled && look.changed < settled;
    struct stat now;
    if (fstat(fd, &now) != 0) return false;
    return now.st_mtim.tv_sec < settled && now.st_ctim.tv_sec < settled;
  }

  // Reads the folder again, for a file pass that cannot prove it unchanged. The lookups and the
  // ignore rules' verdicts made ahead stay when it holds the same entries as before and its times
  // have not moved since they were made (a file system whose folder times are not trusted, or a
  // folder changed moments before it was first read): they are then as recent as when the first
  // reading serves.
  bool ReadAgain(FolderEntries& folder) {
    if (!folder.ahead()) return Read(folder);
    std::unique_ptr<FolderEntries::Made> made = std::move(folder.made);
    const LookupsAhead& ahead = made->lookups;
    const std::string names = folder.names;
    const std::vector<Entry> entries = folder.entries;
    if (!Read(folder)) return false;
    struct stat now;
    const int fd = folder.node->Fd();
    const auto same = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (fd >= 0 && fstat(fd, &now) == 0 && same(now.st_mtim, ahead.folder.st_mtim) &&
        same(now.st_ctim, ahead.folder.st_ctim) && folder.names == names &&
        std::equal(folder.entries.begin(), folder.entries.end(), entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) {
                     return a.nameOffset == b.nameOffset && a.type == b.type;
                   })) {
      // The rows were made of these entries and lookups alone.
      made->at = {};  // the reading is this thread's own now
      folder.made = std::move(made);
    }
    return true;
  }

  static unsigned Jobs(unsigned asked) {
    return asked == 0 ? CoresAvailable() : std::min(asked, MostFindJobs());
  }

  // The engine of a walk with more than one job, made at its first folder; else null.
  WalkEngine* Ahead() {
    if (ahead_ || jobs_ <= 1 || shed_) return ahead_.get();
    WalkEngine::Settings settings;
    settings.workers = jobs_ - 1;
    settings.cores = CoresAvailable();
    settings.startWhenHelpful = true;
    settings.folderPattern = "*.*";
    settings.followLinks = options_->followLinks;
    settings.letterCase = options_->letterCase;
    // Each folder read ahead holds a descriptor: a small share of what the process may hold.
    settings.maxFolders = std::clamp<std::size_t>(pool_->capacity() / 8, 1, kReadAheadFolders);
    settings.rules = options_->rules;
    if (ignore_) settings.ignore = ignoreSettings_;
    if (options_->rows && !ignore_ && !options_->lookupsWhenReached) {
      // The file passes' pattern is known from the start: their lookups are made with every
      // reading, and the rows with them.
      if (!options_->rows->namesOnly()) {
        settings.filePattern = options_->rows->pattern();
        settings.mostBusy = WalkEngine::kMostBusyWorkersLookingUp;
      }
      settings.newFinisher = [options = options_]() -> std::unique_ptr<WalkEngine::Finisher> {
        std::unique_ptr<FileRowMaker> maker = options->rows->NewMaker();
        if (!maker) return nullptr;
        return std::make_unique<RowsFinisher>(options, std::move(maker));
      };
    }
    ahead_ = std::make_shared<WalkEngine>(std::move(settings));
    // Descriptors wait to be closed a few at a time, a small share of those the pool leaves to
    // the rest of the program: with the batches the workers have yet to free, at most a
    // sixty-fourth of it for each (none under a small limit).
    const std::size_t closesAtOnce = pool_->capacity() / 64;
    options_->recycler.set_engine(ahead_, closesAtOnce);
    if (closesAtOnce > 0)
      pool_->closeLater = [recycler = &options_->recycler](Descriptor fd) {
        recycler->Close(std::move(fd));
      };
    return ahead_.get();
  }

  // A folder pass served by the engine: the walk's first folder, or the next subfolder of a
  // folder that it served. False when it has nothing for this folder (which is then read here,
  // as without it); else `*served` is the listing, or empty when the folder could not be read or
  // holds nothing.
  bool FromReadAhead(std::string_view folder, PosixListing* holder,
                     std::unique_ptr<PosixListing>& listing, FindDataA* data, FindHandle* served) {
    WalkEngine* ahead = Ahead();
    if (!ahead) return false;
    // Too few workers to keep ahead of the search: it reads alone, but what a worker has read or
    // is reading is taken (never read twice), and what none has begun is given up.
    const bool helps = ahead->Helps(WalkEngine::kLeastFolderWorkers);
    WalkEngine::Folder* wanted = nullptr;
    std::string part;  // relative to the holder's folder (made only once it is wanted: a
                       // deep walk's whole path would be copied at every level)
    if (!holder) {
      if (!helps) return false;
      part.assign(folder);
      wanted = ahead->Root(part, AT_FDCWD);
      root_ = part;
    } else if (holder->ahead() && holder->listed().node) {
      const FolderEntries& up = holder->listed();
      if (!Names(up, folder, false) || folder.size() < up.folderLength + 2 || folder.back() != '/')
        return false;
      const std::string_view name =
          folder.substr(up.folderLength, folder.size() - up.folderLength - 1);
      if (name.find('/') != std::string_view::npos) return false;
      wanted = ahead->Child(holder->ahead(), name);
      part.assign(name).push_back('/');
    }
    if (!wanted) return false;
    const bool noFollow = holder && !options_->followLinks;
    int error = 0;
    std::unique_ptr<FolderRead> read = ahead->Take(wanted, &error, helps);
    if (!read) {
      if (error == 0) return false;
      errno = error;
      if (!(noFollow && (error == ELOOP || error == ENOTDIR))) Failed(folder);
      return true;
    }
    FolderEntries& listed = listing->listed();
    listed.folderLength = FolderLength(folder);
    listed.node = FolderNode::Adopt(*pool_, holder ? holder->listed().node : nullptr, part,
                                    noFollow, std::move(read->fd), read->ahead.folder);
    static_cast<posix::FolderReading&>(listed) = std::move(*read);
    listed.read = true;
    listed.made = std::make_unique<FolderEntries::Made>();
    FolderEntries::Made& made = *listed.made;
    made.at = read->madeAt;
    made.lookups = std::move(read->ahead);
    made.verdicts = std::move(read->ignored);
    if (read->rowsMade) {
      made.rows = std::move(read->rows);
      made.rowResults = read->rowResults;
      made.rowsMade = true;
    }
    listing->set_ahead(wanted);
    // Read on another thread a while ago: it serves only if the folder provably did not change.
    if (!Unchanged(listed) && !ReadAgain(listed)) {
      Failed(folder);
      return true;
    }
    served_ = listing.get();
    if (ignore_)
      Judge(*listing, holder ? &holder->listed() : nullptr, holder ? holder->ignoreDepth() : 0,
            part);
    if (listing->Next(data)) served->reset(listing.release());
    return true;
  }

  // A file pass of a big folder: the lookups that were not made when it was read are queued as
  // the engine's jobs, a chunk of entries each.
  void SpreadLookups(PosixListing& listing, std::string_view folder, std::string_view names) {
    const FolderEntries& listed = listing.listed();
    if (listed.entries.size() <= WalkEngine::kChunk || options_->lookupsWhenReached) return;
    WalkEngine* ahead = Ahead();
    if (!ahead) return;
    try {
      // With ignore files, the jobs leave out what the listing leaves out, by its own verdicts
      // (none when its folder's rules are unknown: then it leaves nothing out).
      const std::vector<std::uint8_t>* leftOut = ignore_ ? listing.JudgeAll() : nullptr;
      // The rows of its chunks are made with their lookups, where a small folder's would be:
      // in a walk the engine began, of a file pass whose rows the search takes.
      std::string below;
      const bool rows = listing.servesRows() && root_ && folder.starts_with(*root_);
      if (rows) below.assign(folder.substr(root_->size()));
      listing.Spread(ahead->Spread(listed.node->Fd(), listed, listed.ahead(), names, leftOut,
                                   rows ? &below : nullptr));
    } catch (const std::bad_alloc&) {
      // Without room for the jobs, the search makes the lookups itself.
    }
  }

  // Whether the file system of the open folder `fd` on `device` stamps its folders' times on
  // every change; asked once a device.
  bool KeepsFolderTimes(int fd, dev_t device) {
    for (const auto& [known, keeps] : devices_)
      if (known == device) return keeps;
    struct statfs info;
    const bool keeps = fstatfs(fd, &info) == 0 && StampsFolderTimes(info.f_type);
    devices_.emplace_back(device, keeps);
    return keeps;
  }

  static bool StampsFolderTimes(long type) {
    switch (type) {
      case EXT4_SUPER_MAGIC:  // also ext2 and ext3
      case TMPFS_MAGIC:
      case BTRFS_SUPER_MAGIC:
      case XFS_SUPER_MAGIC:
      case F2FS_SUPER_MAGIC:
      case 0x2fc12fc1:  // ZFS
        return true;
      default:
        return false;
    }
  }

  std::optional<std::string> root_;  // the folder of the engine's walk, once it began one
  // The listing made by the last call, whose reading was made or proven for it (compared, never
  // used: it may be gone).
  const PosixListing* served_ = nullptr;
  std::shared_ptr<const FindShared> options_;  // with the recycler of what listings leave
  std::shared_ptr<DescriptorPool> pool_ = std::make_shared<DescriptorPool>();
  bool shed_ = false;               // the engine was stopped to give its descriptors to the search
  std::unique_ptr<char[]> buffer_;  // for getdents64
  std::vector<std::pair<dev_t, bool>> devices_;  // which devices stamp folder times
  unsigned jobs_;                                // threads that read folders, this one among them
  std::shared_ptr<WalkEngine> ahead_;            // of a recursive walk with more than one job
  std::shared_ptr<posix::IgnoreStack> ignore_;   // the rules of the folders on the descent
  posix::IgnoreSettings ignoreSettings_;         // for the engine's own stacks
  std::string failedFolder_;  // the folder that the latest failed listing named, and its error
  int failedError_ = 0;
  bool failed_ = false;          // the latest listing asked for failed
  bool followsFailure_ = false;  // the one being made follows a failed one
};

class PosixFindApi final : public FindApi {
 public:
  std::unique_ptr<Find> NewFind(const FindOptions& options) override {
    return std::make_unique<PosixFind>(options);
  }
};

}  // namespace

unsigned CoresAvailable() noexcept {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0)
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)));
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned MostFindJobs() noexcept { return kJobsPerCore * CoresAvailable(); }

FindApi& SystemFind() {
  static PosixFindApi find;
  return find;
}

}  // namespace vantor::platform
