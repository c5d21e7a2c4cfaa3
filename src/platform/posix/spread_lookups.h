// The lookups of one big folder's file pass, spread over threads (POSIX).
//
// A folder of a million files is one listing: the read-ahead has nothing to read beside it, and
// the search's own thread would make every lookup (fstatat) in turn. SpreadLookups makes them on
// helper threads in chunks of the listing, ahead of the search, which takes them in the listing's
// order; the records, their order and the reports are those the search makes alone.
//
// Rules and reasons:
// - Helpers make only the lookups that the find's records ask for (find_record.h), with the same
//   flags; the search uses one only when its flags are those it would use, and otherwise makes it
//   itself. So a guess that is wrong costs time, never a wrong record.
// - Helpers claim chunks in the listing's order and stay at most a window of chunks ahead of the
//   search, so memory is bounded whatever the folder.
// - The search never waits for work that nobody does: a chunk that no helper has claimed when the
//   search gets there is left to the search (it makes those lookups itself), and one a helper
//   has claimed is waited for kLongestWait at the most (a helper that lost its core on a busy
//   machine would hold the walk up); then the search makes them itself and the helper's work is
//   thrown away.
// - The folder is looked up through a descriptor of its own (a duplicate), which no descriptor
//   pool closes under the helpers.
// - Errors are not told by the helpers: each lookup keeps its errno, and the search tells of it
//   when it reaches the entry, in order, as it would alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/descriptor.h"
#include "platform/posix/folder_read.h"
#include "platform/wildcard.h"

namespace vantor::platform::posix {

class SpreadLookups {
 public:
  static constexpr std::size_t kChunk = 1024;  // entries a helper looks up in one go
  // Entries that need a lookup, at the least, for a folder's lookups to be spread: fewer cost
  // less than starting the threads.
  static constexpr std::size_t kLeastEntries = 8 * kChunk;
  static constexpr std::chrono::microseconds kLongestWait{1000};

  // Starts `helpers` threads on the matches of `pattern` among the entries of `folder` (read from
  // the open folder `fd`), as a file pass makes their records (`followLinks`). `folder` is not
  // changed while this lives. Null when the threads or the descriptor could not be had.
  static std::unique_ptr<SpreadLookups> Start(int fd, const FolderReading& folder,
                                              std::string_view pattern, bool followLinks,
                                              unsigned helpers);
  ~SpreadLookups();
  SpreadLookups(const SpreadLookups&) = delete;
  SpreadLookups& operator=(const SpreadLookups&) = delete;

  // The lookup of entry `index` made with `flags` (`own`: the entry itself, not following a link,
  // made to learn its type), or null when the caller is to make it. Asked for in the listing's
  // order, on the search's thread.
  const Lookup* Find(std::size_t index, int flags, bool own);

  // Chunks whose lookups the helpers made and the search used, for tests.
  std::size_t chunksUsed() const noexcept { return chunksUsed_; }

 private:
  enum class State { kFree, kClaimed, kDone };
  struct Slot {
    State state = State::kFree;
    std::size_t chunk = 0;
    bool failed = false;         // the helper ran out of memory: nothing in it
    std::vector<Lookup> target;  // by entry in the chunk; flags -1: not made
    std::vector<Lookup> own;     // the same, for entries of unknown type; empty when none
  };

  SpreadLookups(Descriptor fd, const FolderReading& folder, std::string_view pattern,
                bool followLinks, std::size_t window);
  void Help();
  void LookUp(std::size_t chunk, Slot& slot) const;
  // Moves the search to `chunk`; true when a helper made its lookups.
  bool Reach(std::size_t chunk);

  const Descriptor fd_;
  const FolderReading& folder_;
  const Wildcard pattern_;
  const bool followLinks_;
  const std::size_t chunks_;

  std::mutex lock_;
  std::condition_variable claimable_;  // for helpers: the search moved on, or stop
  std::condition_variable done_;       // for the search: a chunk was done
  std::vector<Slot> slots_;            // chunk c in slot c % size
  std::size_t nextClaim_ = 0;          // the next chunk a helper may claim
  std::size_t reached_ = 0;            // the chunk the search is at; those before it are passed
  bool stop_ = false;

  // The search's own, on its thread.
  std::size_t current_ = SIZE_MAX;  // the chunk it is at
  const Slot* usable_ = nullptr;    // that chunk's lookups, when a helper made them
  std::size_t chunksUsed_ = 0;

  std::vector<std::thread> helpers_;
};

}  // namespace vantor::platform::posix
