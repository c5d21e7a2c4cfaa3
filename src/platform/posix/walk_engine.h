// The walk's engine: one pool of threads and one queue of jobs that read a recursive walk's
// folders and make their entries' lookups ahead of it (POSIX).
//
// A recursive search asks for folders in one fixed order: a folder, then each of its subfolders
// in listing order with everything below it, then the folder's own files (for which it wants
// the entries' metadata). The engine queues fine-grained jobs in that same order:
// - reading a folder: opened relative to its parent's descriptor, read whole, and the lookups
//   (statx) that the find's records of its first kChunk entries need made right away;
// - looking up entries i to i+kChunk of a bigger folder's file pass (Spread), which the search
//   needs now: these come first in the queue; with a Finisher, the same job makes those entries'
//   rows, as a small folder's are made with its reading.
// The search takes each result in its own order, on its own thread, and makes its records from it
// with the same code as when it works alone; what the engine did shows nowhere but in the time.
//
// Rules and reasons:
// - The engine only guesses. The search asks for a folder by its parent and name (Child); what
//   was not read ahead (a folder the guess left out, or one that the search asks for in another
//   way) is read by the search itself, as without the engine.
// - Each job is done once. One that no worker has begun is done by whoever needs it first: the
//   search's thread takes it out of the queue and does it itself. One a worker has begun is
//   waited for, never made again. A folder the walk passes over, or a file pass that ends,
//   cancels its queued jobs.
// - One pacer for every thread of its own: `workers` threads at most are started, once, at the
//   start or when the pace first finds them room and work (Settings::startWhenHelpful; the
//   search's own thread is the last of the `-j` count), and they work only on cores that
//   nothing else keeps busy (Pace). Threads of this process that wait for the file system
//   are not counted as busy: the pace is taken from the machine's runnable threads less this
//   process's use of the processor, so workers waiting for a slow file system are not parked.
// - Memory is bounded in bytes: readings and lookups made ahead and not yet taken hold at most
//   `budget` bytes, whatever the folders' sizes. A worker begins a job only when its share fits;
//   a reading that outgrows its share (kReadShare) is given up and left to the search, and the
//   lookups of a big folder are made kChunk entries at a time, so a folder bigger than the budget
//   is worked in pieces. Descriptors are bounded too: `maxFolders` folders read and untaken.
// - Every job asks one plan of what an entry needs looked up (find_record.h), with the search's
//   letter case for its matches.
// - Any shortage only slows the walk: a thread that cannot be started, memory that runs out in a
//   job (std::bad_alloc) and descriptors that run out leave that job to the search, which then
//   does it itself, as alone.
// - The walk's rules (platform/walk_rules.h) decide what is read ahead, as they decide what the
//   search enters: no subfolder is read below the depth limit, of an excluded name, or below a
//   folder that, as opened, leads back to a folder above it or lies on another file system. Every
//   folder is opened relative to its parent's descriptor (with O_NOFOLLOW when links are not
//   followed) and judged by fstat of what was opened; the search judges the same descriptor again.
// - Folders more than kMostLevelsAhead below the walk's start are not read ahead: a folder's place
//   in the walk's order is kept as one index a level, so deeper bookkeeping would cost memory
//   that grows with the square of the depth. The search reads those folders itself.
// - A folder keeps its own descriptor open until all its subfolders that are read ahead have been
//   opened relative to it; the search gets a descriptor of its own for the reading it takes.
// - With ignore files (Settings::ignore), each folder read ahead keeps the rules of its descent:
//   a copy of its parent's stack (the rules read so far are shared, not read again) with its own
//   read from its descriptor. What they leave out is neither read ahead nor looked up, as the
//   search leaves it out; a folder whose parent's rules are unknown has no subfolders read ahead.
//   The lookups of a file pass leave out what the listing's own verdicts leave out (Spread).
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/posix/descriptor.h"
#include "platform/posix/folder_read.h"
#include "platform/posix/ignore_stack.h"
#include "platform/walk_rules.h"
#include "platform/wildcard.h"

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

class WalkEngine : public std::enable_shared_from_this<WalkEngine> {
 public:
  static constexpr std::size_t kMostLevelsAhead = 256;
  static constexpr std::size_t kChunk = 1024;                    // entries one lookup job covers
  static constexpr std::size_t kBudget = std::size_t{16} << 20;  // bytes made ahead, untaken
  static constexpr std::size_t kReadShare = 16;  // a reading ahead takes at most budget / this
  // What the rows of one entry take, as a chunk's share counts them (JSON rows of a tree's files
  // take about 250 bytes; more only delay the next job until the chunk is taken).
  static constexpr std::size_t kRowBytes = 256;
  static constexpr std::chrono::milliseconds kPaceInterval{10};
  // Workers that use a core at once, at most: more only take turns at the one queue and its lock.
  // On 13 cores of a tmpfs tree, three, four or five of them walked as fast as each other and a
  // quarter faster than twelve, at half the processor time. Workers that wait for the file
  // system come on top.
  static constexpr unsigned kMostBusyWorkers = 4;
  // When they look the files up and make their rows too (each entry costs a statx and a row, not
  // just its share of a getdents64), more of them keep ahead: on /usr and the tmpfs tree, six
  // made JSON 0.87 and 0.77 times as slow as four, where names with six took 1.16 and 1.28.
  static constexpr unsigned kMostBusyWorkersLookingUp = 6;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  static constexpr std::size_t kWorkerStack = std::size_t{4} << 20;  // the sanitizers' frames
#else
  static constexpr std::size_t kWorkerStack = std::size_t{256} << 10;
#endif
  // Work done on a folder right after a worker read it, on that worker: one a worker, made on
  // the thread that makes the engine. What it adds to the reading counts in the budget.
  class Finisher {
   public:
    virtual ~Finisher() = default;
    // `below`: the folder's path below the walk's start, each name followed by "/". Rows that
    // would take more than `most` bytes are not made.
    virtual void Finish(FolderRead& read, std::string_view below, std::size_t most = SIZE_MAX) = 0;
  };
  // What the caller is done with and gives a worker to free (memory, descriptors): the caller's
  // thread then does not pay for it. Freed where its destructor runs.
  class Garbage {
   public:
    virtual ~Garbage() = default;
  };
  struct Settings {
    unsigned workers = 0;       // threads of its own at most; with none, the caller does every job
    unsigned cores = 0;         // the cores the process may run on; 0: every worker works
    std::string folderPattern;  // what the search lists of a folder to find its subfolders
    std::string filePattern;    // what it lists for the files; empty: no file lookups ahead
    unsigned mostBusy = kMostBusyWorkers;  // workers that use a core at once, at most
    bool followLinks = true;               // as the find's records are made
    LetterCase letterCase = LetterCase::kAsciiIgnored;  // as the file passes match names
    std::shared_ptr<const WalkRules> rules;             // which folders the walk enters; null: all
    std::optional<IgnoreSettings> ignore;  // ignore files are read, as these settings say
    std::size_t maxFolders = 256;          // read and not yet taken (each holds a descriptor)
    std::size_t budget = kBudget;          // bytes of readings and lookups made ahead
    // The workers are started when a call of Helps first finds them room and work, not with
    // the engine: a walk on a machine whose cores are busy, on one core or down a chain of
    // single folders starts none, and its system calls stay as cheap as a process's with one
    // thread (in a process with more, each call on a descriptor counts a reference to its
    // file: on a chain of 100,000 folders the default took 1.44 s against 1.19 s for -j 1).
    bool startWhenHelpful = false;
    // Asked before each worker is started; false: it is not (for tests of a system that gives
    // no more threads). Null: every one is.
    std::function<bool()> mayStartThread;
    // Makes each worker's Finisher; null, or a null Finisher: none.
    std::function<std::unique_ptr<Finisher>()> newFinisher;
  };
  class Folder;
  class Lookups;
  struct Job;
  struct Chunk;

  explicit WalkEngine(Settings settings);
  ~WalkEngine();
  WalkEngine(const WalkEngine&) = delete;
  WalkEngine& operator=(const WalkEngine&) = delete;

  // The folder a walk starts at, as the search names it (ending with "/", or empty); opened
  // relative to `at`. Its reading begins when it is taken.
  Folder* Root(std::string folder, int at);
  // The subfolder `name` of `parent`, the next that the search asks for; null when it was not
  // read ahead (then the caller reads it itself).
  Folder* Child(Folder* parent, std::string_view name);
  // The reading of a folder: waits for the worker that reads it, or reads it on this thread when
  // none has begun. Null with `error` set to the errno when it could not be opened or read; null
  // with `error` 0 when the engine has none to give (then the caller reads it itself). A folder
  // can be taken once; it stays for its subfolders to be asked for.
  // With `readQueued` false, a folder that no worker has begun is dropped instead, with nothing
  // below it (null, `error` 0: the caller reads it alone); one begun is still waited for.
  std::unique_ptr<FolderRead> Take(Folder* folder, int* error, bool readQueued = true);
  // False while no worker may work (every core is busy): the caller then reads alone, as fast as
  // it can, instead of through the engine's bookkeeping.
  // `least`: workers that must be let work for the engine to help (one worker alone ahead of
  // a walk makes it wait for each folder it reads: with -j 2 the search read the tree's
  // `*.txt` 1.4 times slower than alone, quiet or busy), unless the process's threads were seen
  // waiting for the file system at the last pace: then any worker hides some of its latency.
  // Until the workers are started, `coming` counts the jobs that the caller is about to queue:
  // they are started once at least two jobs wait (one the search takes next, one for them), so
  // that a walk with nothing to share (a chain of folders, each the only one in the folder above)
  // starts none and the search does the engine's jobs itself.
  bool Helps(unsigned least = 1, std::size_t coming = 0);
  static constexpr unsigned kLeastFolderWorkers = 2;
  // The search is done with the folder and everything below it.
  void Done(Folder* folder);
  // The pattern of the search's file passes, when it was not known at the start: files that
  // match it are looked up in the folders read from now on.
  void ExpectFiles(std::string_view pattern);
  // Forgets every folder (and closes their descriptors); lookups being spread go on.
  void DropFolders();
  // Hands `garbage` to a worker, which frees it between its jobs; freed here when no worker can
  // take it soon (none started, or kMostGarbage waiting already).
  void Discard(std::unique_ptr<Garbage> garbage);
  static constexpr std::size_t kMostGarbage = 4;
  // Frees here what waits for a worker; true when there was some.
  bool FreeGarbage();

  // Queues the lookups of the matches of `pattern` among the entries of `reading` (of the open
  // folder `fd`), kChunk entries a job, for a file pass that is about to begin; `ahead`, when
  // given, holds lookups made already, which are not made again; `leftOut`, when given, has one
  // verdict an entry, and an entry with a nonzero one is not looked up (the listing leaves it out
  // or judges it itself). `reading`, `ahead` and `leftOut` do not change while the result lives;
  // it keeps the engine. Null when there is no one to help, or no descriptor. The engine is owned
  // by a shared_ptr.
  // With `below` (the folder's path below the walk's start, as Finisher::Finish takes it), the
  // workers' finishers also make each chunk's rows, from its entries and lookups alone (Rows).
  std::unique_ptr<Lookups> Spread(int fd, const FolderReading& reading, const LookupsAhead* ahead,
                                  std::string_view pattern,
                                  const std::vector<std::uint8_t>* leftOut = nullptr,
                                  const std::string* below = nullptr);

  // What the engine did, for tests.
  struct Counts {
    std::size_t readAhead = 0, readByCaller = 0;      // folder jobs, by who did them
    std::size_t chunksAhead = 0, chunksByCaller = 0;  // lookup jobs, likewise
    std::size_t mostWaiting = 0;  // folders read and untaken at once, at the most
    std::size_t mostHeld = 0;     // bytes made ahead and untaken at once, at the most
    std::size_t lookupsMade = 0;  // by the workers and by Take on the caller's thread
    std::size_t cancelled = 0;    // queued jobs that the walk passed over
    std::size_t threadsStarted = 0;
  };
  Counts counts() const;

 private:
  struct Earlier {
    bool operator()(const Job* a, const Job* b) const noexcept;
  };

  void StartWorkers();  // on the caller's thread, once
  void Work(unsigned index);
  // Lets as many workers work as there are cores that nothing else keeps busy; asked of the
  // system at most once every kPaceInterval. Under the lock.
  void Pace(std::chrono::steady_clock::time_point now);
  // Whether a worker may begin `job` now: its share of the budget (and, for a folder, its
  // descriptor) is free. Under the lock.
  bool Fits(const Job& job) const noexcept;
  // The bytes a job may make: a reading's share, or a chunk's lookups at their largest (and its
  // rows, when it makes them).
  std::size_t Share(const Job& job) const noexcept;
  // Makes the rows of `chunk`, whose lookups are made, with `finisher`.
  void MakeRows(Chunk& chunk, Finisher& finisher) const;
  // Reads `folder` (marked as being read) outside the lock, then files the result under it.
  void ReadAndFile(Folder* folder, FolderReader& reader, std::unique_lock<SpinLock>& lock,
                   Finisher* finisher);
  std::unique_ptr<FolderRead> ReadOne(const Folder& folder, int at, const std::string& filePattern,
                                      FolderReader& reader, std::size_t share, int* error,
                                      bool* tooBig, std::vector<std::string>* subfolders,
                                      std::size_t* lookups,
                                      std::unique_ptr<IgnoreStack>* ignore) const;
  void LookUpChunk(Chunk& chunk, std::size_t* lookups) const;
  void Held(std::ptrdiff_t bytes);  // made ahead (positive) or taken; under the lock
  void MadeRoom();                  // under the lock, after something left the window
  void Drop(Folder* folder);        // and everything below it; under the lock
  friend class Lookups;

  const Settings settings_;
  const std::size_t readShare_;
  mutable SpinLock lock_;
  std::condition_variable_any work_;    // for workers: a job waits, room was made, or stop
  std::condition_variable_any done_;    // for the caller: a job it waits for was done
  std::condition_variable_any parked_;  // for workers not let work: cores came free, or stop
  std::set<Job*, Earlier> queue_;
  std::shared_ptr<Folder> root_;
  std::size_t untakenFolders_ = 0, reading_ = 0;  // folders read and untaken, being read
  std::size_t held_ = 0;                          // bytes made ahead and untaken
  std::size_t reserved_ = 0;                      // bytes that jobs being done may take
  std::size_t idle_ = 0;                          // workers waiting for work
  std::size_t busy_ = 0;                          // workers in a job
  // Workers with an index below it may take work. Written under the lock; the caller's thread
  // reads it, and when the next pace is due, without it (Helps).
  std::atomic<unsigned> active_{0};
  std::atomic<std::int64_t> nextPaceNs_{0};  // nextPace_, for reading without the lock
  std::atomic<bool> waitingSeen_{false};     // threads waited for the file system at the last pace
  bool Enough(unsigned active, unsigned least) const noexcept;
  std::chrono::steady_clock::time_point nextPace_{}, lastPace_{};
  std::int64_t lastCpuNs_ = -1;   // the process's processor time at lastPace_
  bool starved_ = false;          // a worker waits for room
  const Job* awaited_ = nullptr;  // the job the caller waits for
  std::uint64_t nextOrder_ = 0;   // orders lookup jobs among themselves
  Counts counts_;
  bool stop_ = false;
  bool started_ = false;       // StartWorkers ran (on the caller's thread)
  bool waitMeasured_ = false;  // a pace measured the process's use of the processor
  std::string filePattern_;  // for the workers
  std::string expected_;     // the caller's copy
  FolderReader callerReader_;
  std::vector<pthread_t> workers_;
  std::vector<std::unique_ptr<Finisher>> finishers_;  // by worker; null: none
  std::vector<std::unique_ptr<Garbage>> garbage_;     // to free, under the lock
  // Folders the caller is done with, gathered on its thread to be handed to a worker (Done).
  struct DoneFolders;
  std::unique_ptr<DoneFolders> doneFolders_;
};

// The lookups of one file pass, spread over the engine's jobs; used on the search's thread.
class WalkEngine::Lookups {
 public:
  ~Lookups();  // cancels the jobs not begun, waits for those begun
  Lookups(const Lookups&) = delete;
  Lookups& operator=(const Lookups&) = delete;

  // The lookup of entry `index` made with `flags` (`own`: the entry itself, not following a link,
  // made to learn its type), or null when the caller is to make it. Asked for in the listing's
  // order.
  const Lookup* Find(std::size_t index, int flags, bool own);
  // The rows that a worker made of the chunk of entry `index`, when `index` is the first record
  // that they hold (asked right after the lookups of that entry were found). The chunk's
  // records after it are all in the rows.
  bool Rows(std::size_t index, std::string_view* rows, std::size_t* results) const;

 private:
  friend class WalkEngine;
  Lookups(std::shared_ptr<WalkEngine> engine, Descriptor fd, const FolderReading& reading,
          const LookupsAhead* ahead, std::string_view pattern,
          const std::vector<std::uint8_t>* leftOut);
  // Moves the search to chunk `index`: those before it are passed. True when a worker made its
  // lookups; false when the caller makes them (it took the job, or the job failed).
  bool Reach(std::size_t index);

  const std::shared_ptr<WalkEngine> keep_;
  WalkEngine& engine_;
  const Descriptor fd_;
  const FolderReading& reading_;
  const LookupsAhead* const ahead_;
  const Wildcard pattern_;
  const std::vector<std::uint8_t>* const leftOut_;
  std::string below_;  // for the chunks' rows
  bool rows_ = false;  // the workers make them
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::size_t current_ = SIZE_MAX;  // the chunk the search is at
  const Chunk* usable_ = nullptr;   // its lookups, when a worker made them
};

}  // namespace vantor::platform::posix
