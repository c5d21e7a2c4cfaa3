// Reading a walk's folders ahead of it, on a pool of threads (POSIX).
//
// A recursive search asks for folders in one fixed order: a folder, then each of its subfolders
// in listing order with everything below it, then the folder's own files (for which it wants
// the entries' metadata). ReadAhead reads folders in that same order on worker threads before
// the search gets there: each folder is opened relative to its parent's descriptor, read whole,
// and the lookups (fstatat) that the find's records need are made right away: for links and
// entries of unknown type, and for the files that match the search's pattern. The search then
// takes each reading whole, in its own order, on its own thread, and makes its records from it
// with the same code as when it reads alone; what the read-ahead did shows nowhere but in the
// time.
//
// Rules and reasons:
// - The read-ahead only guesses. The search asks for a folder by its parent and name (Child);
//   what was not read ahead (a folder the guess left out, or one that the search asks for in
//   another way) is read by the search itself, as without read-ahead.
// - The search never waits for work that no one does: a folder that no worker has begun is read
//   on the thread that asks for it (Take), one a worker is reading is waited for, but not for
//   long: a worker that the system does not run (every core busy) would hold the walk up, so after
//   `longestWait` Take gives nothing (the search reads the folder itself) and the worker's reading
//   is thrown away.
// - Workers work only on cores that nothing else keeps busy (Pace): more would take turns with
//   the search's own thread on the cores it needs. While none may, the search reads alone.
// - Workers take the first waiting folder in the walk's order, so what is read ahead is what the
//   search needs next; and only while fewer than `maxFolders` folders holding fewer than
//   `maxEntries` entries lie read and untaken: memory and descriptors stay bounded, whatever the
//   tree.
// - The walk's rules (platform/walk_rules.h) decide what is read ahead, as they decide what the
//   search enters: no subfolder is read below the depth limit, of an excluded name, or below a
//   folder that, as opened, leads back to a folder above it or lies on another file system. Every
//   folder is opened relative to its parent's descriptor (with O_NOFOLLOW when links are not
//   followed) and judged by fstat of what was opened; the search judges the same descriptor again.
// - Folders more than kMostLevelsAhead below the walk's start are not read ahead: a folder's place
//   in the walk's order is kept as one index a level, so deeper bookkeeping would cost memory
//   that grows with the square of the depth. The search reads those folders itself.
// - What the search passed over is dropped: when it asks for a subfolder, the ones before it that
//   it did not ask for; when it is done with a folder (Done), everything below it.
// - A folder keeps its own descriptor open until all its subfolders that are read ahead have been
//   opened relative to it; the search gets a descriptor of its own for the reading it takes.
// - With ignore files (Settings::ignore), each folder read ahead keeps the rules of its descent:
//   a copy of its parent's (the rules read so far are shared, not read again) with its own read
//   from its descriptor. What they leave out is neither read ahead nor looked up, as the search
//   leaves it out; a folder whose parent's rules are unknown has no subfolders read ahead.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/posix/folder_read.h"
#include "platform/posix/ignore_stack.h"
#include "platform/walk_rules.h"

namespace vantor::platform::posix {

// A lock held for a few hundred nanoseconds at a time by many threads: waiting for it spins, then
// yields, instead of sleeping in the kernel and making its holder wake the sleeper.
class SpinLock {
 public:
  void lock() noexcept {
    for (int spins = 0; held_.exchange(true, std::memory_order_acquire); ++spins) {
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins > 64) std::this_thread::yield();
      }
    }
  }
  bool try_lock() noexcept { return !held_.exchange(true, std::memory_order_acquire); }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

class ReadAhead {
 public:
  static constexpr std::size_t kMostLevelsAhead = 256;
  static constexpr std::chrono::microseconds kLongestWait{1000};
  static constexpr std::chrono::milliseconds kPaceInterval{10};
  struct Settings {
    unsigned workers = 0;  // threads of its own; with none, Take reads on the caller's
    unsigned cores = 0;    // the cores the process may run on; 0: every worker works
    // How long Take waits for a worker's reading before the caller reads the folder itself.
    std::chrono::microseconds longestWait = kLongestWait;
    std::string folderPattern;  // what the search lists of a folder to find its subfolders
    std::string filePattern;    // what it lists for the files; empty: no file lookups ahead
    bool followLinks = true;    // as the find's records are made
    LetterCase letterCase = LetterCase::kAsciiIgnored;  // as the file passes match names
    std::shared_ptr<const WalkRules> rules;             // which folders the walk enters; null: all
    std::optional<IgnoreSettings> ignore;  // ignore files are read, as these settings say
    std::size_t maxFolders = 256;          // read and not yet taken
    std::size_t maxEntries = 1 << 17;      // in those folders
  };
  class Folder;

  explicit ReadAhead(Settings settings);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The folder a walk starts at, as the search names it (ending with "/", or empty); opened
  // relative to `at`. Its reading begins when it is taken.
  Folder* Root(std::string folder, int at);
  // The subfolder `name` of `parent`, the next that the search asks for; null when it was not
  // read ahead (then the caller reads it itself).
  Folder* Child(Folder* parent, std::string_view name);
  // The reading of a folder: waits for the worker that reads it, or reads it on this thread when
  // none has begun. Null with `error` set to the errno when it could not be opened or read; null
  // with `error` 0 when the read-ahead has none to give (then the caller reads it itself). A
  // folder can be taken once; it stays for its subfolders to be asked for.
  std::unique_ptr<FolderRead> Take(Folder* folder, int* error);
  // False while no worker may work (every core is busy): the caller then reads alone, as fast as
  // it can, instead of through the read-ahead's bookkeeping.
  bool Helps();
  // How many workers may work now (as many as there are cores that nothing else keeps busy, at
  // most all of them): what other threads of the search may take too.
  unsigned Working();
  // The search is done with the folder and everything below it.
  void Done(Folder* folder);
  // The pattern of the search's file passes, when it was not known at the start: files that
  // match it are looked up in the folders read from now on.
  void ExpectFiles(std::string_view pattern);

  // What the engine did, for tests: folders read on workers and on the caller's thread, and the
  // most that lay read and untaken at once.
  struct Counts {
    std::size_t readAhead = 0, readByCaller = 0, mostWaiting = 0;
  };

  Counts counts() const;

 private:
  struct Earlier {
    bool operator()(const Folder* a, const Folder* b) const noexcept;
  };

  void Work(unsigned index);
  // Lets as many workers work as there are cores that nothing else keeps busy; asked of the
  // system at most once every kPaceInterval. Under the lock.
  void Pace(std::chrono::steady_clock::time_point now);
  // Reads `folder` (marked as being read) outside the lock, then files the result under it.
  void ReadAndFile(Folder* folder, FolderReader& reader, std::unique_lock<SpinLock>& lock);
  std::unique_ptr<FolderRead> ReadOne(const Folder& folder, int at, const std::string& filePattern,
                                      FolderReader& reader, int* error,
                                      std::vector<std::string>* subfolders,
                                      std::unique_ptr<IgnoreStack>* ignore) const;
  bool Room() const noexcept;
  void MadeRoom();            // under the lock, after a folder left the window
  void Drop(Folder* folder);  // and everything below it; under the lock

  const Settings settings_;
  mutable SpinLock lock_;
  std::condition_variable_any work_;    // for workers: a folder waits, room was made, or stop
  std::condition_variable_any read_;    // for the caller: a folder was read
  std::condition_variable_any parked_;  // for workers not let work: cores came free, or stop
  std::set<Folder*, Earlier> waiting_;
  std::shared_ptr<Folder> root_;
  std::size_t untakenFolders_ = 0, untakenEntries_ = 0, reading_ = 0;
  std::size_t idle_ = 0;  // workers waiting for work
  unsigned active_ = 0;   // workers with an index below it may take work
  std::chrono::steady_clock::time_point nextPace_{};
  bool starved_ = false;       // a worker waits for room in the window
  Folder* awaited_ = nullptr;  // the folder the caller waits for
  Counts counts_;
  bool stop_ = false;
  std::string filePattern_;  // for the workers
  std::string expected_;     // the caller's copy
  FolderReader callerReader_;
  std::vector<std::thread> workers_;
};

}  // namespace vantor::platform::posix
