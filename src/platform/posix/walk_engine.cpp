#include "platform/posix/walk_engine.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/posix/find_record.h"

namespace vantor::platform::posix {

// One job of the queue: its place in the walk's order (a folder's index among its parent's
// subfolders at each level; empty for lookups, which the search needs now), then `order`.
struct WalkEngine::Job {
  enum class State { kQueued, kBegun, kDone, kTaken, kDropped };
  std::vector<std::uint32_t> position;
  std::uint64_t order = 0;
  State state = State::kQueued;
  virtual ~Job() = default;
  virtual bool IsFolder() const noexcept { return false; }
};

// The lookups of entries `first` to `first + kChunk` of one file pass.
struct WalkEngine::Chunk final : Job {
  Lookups* owner = nullptr;
  std::size_t first = 0;
  bool failed = false;         // the worker ran out of memory: nothing in it
  std::vector<Lookup> target;  // by entry in the chunk; flags -1: not made
  std::vector<Lookup> own;     // the same, for entries of unknown type; empty when none
  // Its rows (Spread with rows), when `rowsMade`: those of every record its entries give from
  // `firstRow`, an entry of the reading, on.
  std::string rows;
  std::size_t rowResults = 0, firstRow = 0;
  bool rowsMade = false;
  std::size_t bytes = 0;  // held while done and not yet passed
  std::size_t Bytes() const noexcept {
    return (target.capacity() + own.capacity()) * sizeof(Lookup) + rows.capacity();
  }
};

class WalkEngine::Folder final : public Job, public std::enable_shared_from_this<Folder> {
 public:
  bool IsFolder() const noexcept override { return true; }
  std::shared_ptr<Folder> parent;  // null at the root
  std::string name;                // in its parent; at the root, the path to open
  int at = AT_FDCWD;               // what the root is opened relative to
  bool dropped = false;            // while it was being read: the reading is thrown away
  // The reading was given up for want of memory, descriptors or budget: the search reads it.
  bool leftToSearch = false;
  int error = 0;                     // errno, when it could not be opened or read
  std::unique_ptr<FolderRead> read;  // once read, until taken
  std::size_t bytes = 0;             // of `read`, held in the budget
  dev_t dev = 0;                     // its identity, once read
  ino_t ino = 0;
  Descriptor forSubfolders;  // open while subfolders are still to be opened relative to it
  // The ignore rules of its descent, its own on top; set once it is read, then only copied.
  std::unique_ptr<IgnoreStack> ignore;
  std::size_t unopened = 0;  // subfolders not yet opened, being read or waiting
  std::vector<std::shared_ptr<Folder>> subfolders;  // in listing order
  std::size_t nextAsked = 0;                        // those before it were asked for or passed over
  bool taken = false;  // by the caller, on its own thread (which alone reads this)
};

// Folders that the caller is done with: their memory was allocated on the workers, which free
// it too.
struct WalkEngine::DoneFolders final : Garbage {
  static constexpr std::size_t kBatch = 64;
  std::vector<std::shared_ptr<Folder>> folders;
};

namespace {

using State = WalkEngine::Job::State;

// Gives a chunk's lookups back to the heap (`v = {}` would only empty the vectors and keep their
// memory, which the budget counts as given back).
void FreeLookups(WalkEngine::Chunk& chunk) noexcept {
  std::vector<Lookup>().swap(chunk.target);
  std::vector<Lookup>().swap(chunk.own);
  std::string().swap(chunk.rows);
  chunk.rowsMade = false;
}

bool IsDotName(const char* name) noexcept {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// A parent has one subfolder fewer to open (opened, or never to be): its descriptor goes with the
// last one, unless its reading still waits to be taken with it.
void OneLessToOpen(WalkEngine::Folder* parent) {
  if (--parent->unopened == 0 && parent->state != State::kDone) parent->forSubfolders.reset();
}

Lookup NoLookup() {
  Lookup none;
  none.flags = -1;  // no fstatat takes it
  return none;
}

// Threads that are ready to run on the whole machine now, this one among them.
unsigned RunnableThreads() {
  char text[128];
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = 0;
  // "0.50 0.40 0.30 RUNNABLE/THREADS LAST-PID"
  const char* field = text;
  for (int blanks = 0; blanks < 3 && field; ++blanks) {
    field = std::strchr(field, ' ');
    if (field) ++field;
  }
  return field ? static_cast<unsigned>(std::strtoul(field, nullptr, 10)) : 0;
}

std::int64_t ProcessCpuNs() {
  timespec t{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return -1;
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

}  // namespace

bool WalkEngine::Earlier::operator()(const Job* a, const Job* b) const noexcept {
  if (a->position != b->position) return a->position < b->position;
  return a->order < b->order;
}

WalkEngine::WalkEngine(Settings settings)
    : settings_(std::move(settings)),
      readShare_(std::max<std::size_t>(settings_.budget / kReadShare, 1)),
      filePattern_(settings_.filePattern),
      expected_(settings_.filePattern) {
  Pace(std::chrono::steady_clock::now());
  if (!settings_.startWhenHelpful) StartWorkers();
}

void WalkEngine::StartWorkers() {
  started_ = true;
  // Workers need little stack: a small one leaves the address space of a process under a tight
  // limit (ulimit -v) to the search, where eight megabytes a thread would take it all.
  pthread_attr_t attributes;
  const bool small = pthread_attr_init(&attributes) == 0;
  if (small) pthread_attr_setstacksize(&attributes, kWorkerStack);
  // Under a limit of address space, each thread's stack and the memory arena the C library may
  // reserve for it (64 MiB) come out of what the search needs: the pool keeps to half of it.
  unsigned most = settings_.workers;
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
    const std::uint64_t perThread = kWorkerStack + (std::uint64_t{64} << 20);
    most = static_cast<unsigned>(std::min<std::uint64_t>(most, space.rlim_cur / 2 / perThread));
  }
  // The workers are handed over under the lock once started (the pace counts them); each reads
  // only its own finisher, made before it starts.
  std::vector<pthread_t> workers;
  for (unsigned i = 0; i < most; ++i) {
    if (settings_.mayStartThread && !settings_.mayStartThread()) break;
    try {
      workers.reserve(settings_.workers);
      finishers_.reserve(settings_.workers);
      // Made here, before the worker starts: it reads the settings of whoever made the engine.
      finishers_.push_back(settings_.newFinisher ? settings_.newFinisher() : nullptr);
    } catch (const std::bad_alloc&) {
      break;
    }
    auto* start = new (std::nothrow) std::pair<WalkEngine*, unsigned>(this, i);
    if (!start) break;
    pthread_t thread;
    const auto run = [](void* argument) -> void* {
      auto* of = static_cast<std::pair<WalkEngine*, unsigned>*>(argument);
      WalkEngine* engine = of->first;
      const unsigned index = of->second;
      delete of;
      engine->Work(index);
      return nullptr;
    };
    if (pthread_create(&thread, small ? &attributes : nullptr, run, start) != 0) {
      delete start;
      finishers_.pop_back();
      break;  // fewer threads than asked for; the caller's thread does what they do not
    }
    workers.push_back(thread);
  }
  if (small) pthread_attr_destroy(&attributes);
  std::lock_guard<SpinLock> lock(lock_);
  workers_ = std::move(workers);
  counts_.threadsStarted = workers_.size();
  // The pace that found them room stands until the next one is due: one made at once would
  // find the threads just started runnable without their having used a core yet, take them for
  // other programs' and park them (the tree's JSON took 1.1 times as long).
}

WalkEngine::~WalkEngine() {
  {
    std::lock_guard<SpinLock> lock(lock_);
    stop_ = true;
  }
  work_.notify_all();
  parked_.notify_all();
  for (pthread_t worker : workers_) pthread_join(worker, nullptr);
  garbage_.clear();
  doneFolders_.reset();
  std::lock_guard<SpinLock> lock(lock_);
  if (root_) Drop(root_.get());
}

WalkEngine::Folder* WalkEngine::Root(std::string folder, int at) {
  auto root = std::make_shared<Folder>();
  root->name = std::move(folder);
  root->at = at;
  std::lock_guard<SpinLock> lock(lock_);
  if (root_) Drop(root_.get());
  root_ = std::move(root);
  return root_.get();
}

void WalkEngine::DropFolders() {
  std::lock_guard<SpinLock> lock(lock_);
  if (root_) Drop(root_.get());
}

// Once a folder is taken, its subfolders, what was asked of them and their own taking belong to
// the caller's thread (the workers filed them before it was taken, under the lock); the lock is
// needed only where something of the queue changes.

WalkEngine::Folder* WalkEngine::Child(Folder* parent, std::string_view name) {
  if (parent->state != State::kTaken) return nullptr;
  auto& subfolders = parent->subfolders;
  if (parent->nextAsked < subfolders.size() && subfolders[parent->nextAsked]->name == name)
    return subfolders[parent->nextAsked++].get();  // the next one, as the walk goes
  std::lock_guard<SpinLock> lock(lock_);
  for (std::size_t k = parent->nextAsked; k < subfolders.size(); ++k) {
    if (subfolders[k]->name != name) continue;
    for (std::size_t passed = parent->nextAsked; passed < k; ++passed)
      Drop(subfolders[passed].get());
    parent->nextAsked = k + 1;
    return subfolders[k].get();
  }
  return nullptr;
}

void WalkEngine::Pace(std::chrono::steady_clock::time_point now) {
  if (now < nextPace_) return;
  nextPace_ = now + kPaceInterval;
  nextPaceNs_.store(nextPace_.time_since_epoch().count(), std::memory_order_relaxed);
  if (settings_.cores == 0) {
    active_ = settings_.workers;
    return;
  }
  // This process's threads that used a core since the last pace, by its processor time. A
  // thread that waits for the file system uses none: the jobs under way and the search's own
  // thread that the processor time does not account for are waiting, and are not counted as
  // busy, so workers that wait for a slow file system are not parked for a busy machine.
  const std::int64_t cpu = ProcessCpuNs();
  const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastPace_).count();
  const unsigned threads = 1 + static_cast<unsigned>(workers_.size());
  const unsigned underWay = 1 + static_cast<unsigned>(busy_);  // the search's thread among them
  unsigned ours = underWay, waiting = 0;
  // The process used less than half a core: its threads wait for the file system. Before the
  // first measure, as if they did: the walk's first folders are read through the engine, and
  // the next pace tells.
  bool waits = lastCpuNs_ < 0;
  if (cpu >= 0 && lastCpuNs_ >= 0 && wall > 0) {
    const std::int64_t used = (cpu - lastCpuNs_ + wall - 1) / wall;  // cores, rounded up
    ours = static_cast<unsigned>(std::clamp<std::int64_t>(used, 1, threads));
    waiting = underWay > ours ? underWay - ours : 0;
    waits = waiting > 0 || 2 * (cpu - lastCpuNs_) < wall;
    waitMeasured_ = true;
  }
  lastCpuNs_ = cpu;
  lastPace_ = now;
  // The cores no other program keeps busy, the search's own thread left out: workers beyond
  // them would only take turns with the search on the cores it needs. Those that wait take no
  // core: as many again may work, and twice as many once more wait, until all do.
  const unsigned runnable = RunnableThreads();
  const unsigned others = runnable > ours ? runnable - ours : 0;
  const unsigned free =
      std::min(settings_.mostBusy, settings_.cores > others + 1 ? settings_.cores - others - 1 : 0);
  const unsigned active = std::min<unsigned>(
      free + 2 * waiting,
      static_cast<unsigned>(workers_.size() > 0 ? workers_.size() : settings_.workers));
  if (active > active_) parked_.notify_all();
  active_ = active;
  waitingSeen_.store(waits, std::memory_order_relaxed);
}

bool WalkEngine::Enough(unsigned active, unsigned least) const noexcept {
  // Threads that wait for the file system hide its latency: then one worker helps too.
  return active >= least || (active > 0 && waitingSeen_.load(std::memory_order_relaxed));
}

bool WalkEngine::Helps(unsigned least, std::size_t coming) {
  if (workers_.empty()) {
    if (started_) return false;  // none could be started
    {
      // Started once the pace finds them room (cores free of other programs, or the search seen
      // waiting for the file system: measured, not the first pace's guess) and there is work
      // for them: a job besides the one the search takes next.
      std::lock_guard<SpinLock> lock(lock_);
      Pace(std::chrono::steady_clock::now());
      if (!(active_ >= least || (active_ > 0 && waitMeasured_ && waitingSeen_.load())))
        return false;
      if (queue_.size() + coming < 2) return true;
    }
    StartWorkers();
    if (workers_.empty()) return false;
  }
  // The pace and `active_` change under the lock; the caller asks at every folder, and takes the
  // lock only when a pace is due (the workers hold it at every job).
  const auto now = std::chrono::steady_clock::now();
  if (now.time_since_epoch().count() < nextPaceNs_.load(std::memory_order_relaxed))
    return Enough(active_.load(std::memory_order_relaxed), least);
  std::lock_guard<SpinLock> lock(lock_);
  Pace(now);
  return Enough(active_, least);
}

void WalkEngine::Held(std::ptrdiff_t bytes) {
  held_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(held_) + bytes);
  counts_.mostHeld = std::max(counts_.mostHeld, held_);
  if (bytes < 0) MadeRoom();
}

std::size_t WalkEngine::Share(const Job& job) const noexcept {
  if (job.IsFolder()) return readShare_;
  const bool rows = static_cast<const Chunk&>(job).owner->rows_;
  return 2 * kChunk * sizeof(Lookup) + (rows ? kChunk * kRowBytes : 0);
}

bool WalkEngine::Fits(const Job& job) const noexcept {
  if (held_ + reserved_ + Share(job) > settings_.budget) return false;
  return !job.IsFolder() || untakenFolders_ + reading_ < settings_.maxFolders;
}

std::unique_ptr<FolderRead> WalkEngine::Take(Folder* folder, int* error, bool readQueued) {
  *error = 0;
  std::unique_lock<SpinLock> lock(lock_);
  Pace(std::chrono::steady_clock::now());
  if (folder->state == State::kQueued && !readQueued) {
    Drop(folder);
    return nullptr;
  }
  if (folder->state == State::kQueued) {
    queue_.erase(folder);
    folder->state = State::kBegun;
    ++counts_.readByCaller;
    ReadAndFile(folder, callerReader_, lock, nullptr);
  }
  // A worker reads it now: its reading is waited for, never made again.
  while (folder->state == State::kBegun) {
    awaited_ = folder;
    done_.wait(lock);
  }
  awaited_ = nullptr;
  if (folder->state != State::kDone) return nullptr;  // taken or dropped before
  folder->state = State::kTaken;
  folder->taken = true;
  --untakenFolders_;
  std::unique_ptr<FolderRead> taken = std::move(folder->read);
  Held(-static_cast<std::ptrdiff_t>(std::exchange(folder->bytes, 0)));
  if (folder->leftToSearch) return nullptr;
  if (!taken) {
    *error = folder->error;
    return nullptr;
  }
  if (folder->unopened == 0) {
    taken->fd = std::move(folder->forSubfolders);
  } else {
    taken->fd = Descriptor(fcntl(folder->forSubfolders.get(), F_DUPFD_CLOEXEC, 0));
    if (taken->fd.get() < 0) return nullptr;  // out of descriptors: the caller reads it afresh
  }
  return taken;
}

void WalkEngine::Done(Folder* folder) {
  // Usually every subfolder was taken and is done, but a subfolder the search read itself (the
  // machine busy) may still be in a worker's hands.
  // Dropping a subfolder that the caller took, and whose own subfolders are done with, changes
  // nothing: then the lock, which the workers want at every job, is not taken.
  const bool nothingToDrop =
      std::all_of(folder->subfolders.begin(), folder->subfolders.end(),
                  [](const std::shared_ptr<Folder>& below) {
                    return below->taken && below->subfolders.empty();
                  });
  if (!nothingToDrop) {
    std::lock_guard<SpinLock> lock(lock_);
    for (auto& below : folder->subfolders) Drop(below.get());
  }
  // What no worker uses any more goes to one to be freed, with others.
  try {
    if (!doneFolders_ && !workers_.empty()) {
      doneFolders_ = std::make_unique<DoneFolders>();
      doneFolders_->folders.reserve(2 * DoneFolders::kBatch);
    }
    if (doneFolders_) {
      for (std::shared_ptr<Folder>& below : folder->subfolders)
        doneFolders_->folders.push_back(std::move(below));
      if (doneFolders_->folders.size() >= DoneFolders::kBatch) Discard(std::move(doneFolders_));
    }
  } catch (const std::bad_alloc&) {
    // Freed here.
  }
  folder->subfolders.clear();
  folder->nextAsked = 0;
}

void WalkEngine::ExpectFiles(std::string_view pattern) {
  if (expected_ == pattern) return;
  expected_.assign(pattern);
  std::lock_guard<SpinLock> lock(lock_);
  filePattern_ = expected_;
}

void WalkEngine::Discard(std::unique_ptr<Garbage> garbage) {
  if (workers_.empty()) return;
  std::unique_lock<SpinLock> lock(lock_);
  if (garbage_.size() >= kMostGarbage || stop_) return;
  try {
    garbage_.push_back(std::move(garbage));
  } catch (const std::bad_alloc&) {
    lock.unlock();
    return;  // freed here
  }
  if (idle_ > 0) work_.notify_one();
}

bool WalkEngine::FreeGarbage() {
  std::vector<std::unique_ptr<Garbage>> garbage;
  {
    std::lock_guard<SpinLock> lock(lock_);
    garbage.swap(garbage_);
  }
  return !garbage.empty();
}

WalkEngine::Counts WalkEngine::counts() const {
  std::lock_guard<SpinLock> lock(lock_);
  return counts_;
}

void WalkEngine::MadeRoom() {
  // Workers kept out by a full budget come back together once half of it is free: one wake-up
  // for many jobs rather than one for each, which the search's thread would pay for.
  if (!starved_ || untakenFolders_ + reading_ > settings_.maxFolders / 2 ||
      held_ + reserved_ > settings_.budget / 2)
    return;
  starved_ = false;
  work_.notify_all();
}

void WalkEngine::Work(unsigned index) {
  FolderReader reader;
  Finisher* const finisher = finishers_[index].get();
  std::unique_lock<SpinLock> lock(lock_);
  while (!stop_) {
    if (!garbage_.empty()) {
      std::unique_ptr<Garbage> garbage = std::move(garbage_.back());
      garbage_.pop_back();
      lock.unlock();
      garbage.reset();
      lock.lock();
      continue;
    }
    if (index >= active_) {
      parked_.wait(lock);  // until the machine has a core for it
      continue;
    }
    if (queue_.empty() || !Fits(**queue_.begin())) {
      if (!queue_.empty()) starved_ = true;
      ++idle_;
      work_.wait(lock);
      --idle_;
      continue;
    }
    Job* next = *queue_.begin();
    queue_.erase(queue_.begin());
    next->state = State::kBegun;
    if (next->IsFolder()) {
      ++counts_.readAhead;
      ReadAndFile(static_cast<Folder*>(next), reader, lock, finisher);
      continue;
    }
    auto* chunk = static_cast<Chunk*>(next);
    ++counts_.chunksAhead;
    const std::size_t share = Share(*chunk);
    // Rows take more of the budget than lookups (some 280 bytes an entry against 104): they are
    // made while the budget is less than half full, and the rest is left for the readings
    // ahead, which the walk needs next (the chunks after them are the search's to make rows
    // of, as alone).
    const bool rows = finisher && chunk->owner->rows_ && held_ + reserved_ <= settings_.budget / 2;
    reserved_ += share;
    ++busy_;
    lock.unlock();
    bool failed = false;
    std::size_t lookups = 0;
    try {
      LookUpChunk(*chunk, &lookups);
    } catch (const std::bad_alloc&) {
      failed = true;  // the search makes these lookups itself
    }
    if (!failed && rows) MakeRows(*chunk, *finisher);
    lock.lock();
    reserved_ -= share;
    --busy_;
    counts_.lookupsMade += lookups;
    chunk->failed = failed;
    if (failed) {
      FreeLookups(*chunk);
    }
    chunk->state = State::kDone;
    chunk->bytes = chunk->Bytes();
    Held(static_cast<std::ptrdiff_t>(chunk->bytes));
    if (awaited_ == chunk) done_.notify_all();
  }
}

void WalkEngine::ReadAndFile(Folder* folder, FolderReader& reader, std::unique_lock<SpinLock>& lock,
                             Finisher* finisher) {
  // The caller's own reading comes with no finisher; a worker's may have one.
  const bool byWorker = &reader != &callerReader_;
  const std::shared_ptr<Folder> keep = folder->shared_from_this();
  const int at = folder->parent ? folder->parent->forSubfolders.get() : folder->at;
  std::string filePattern;
  ++reading_;
  // A worker's reading takes a share of the budget; the caller's is its own (it takes it now).
  const std::size_t share = byWorker ? readShare_ : SIZE_MAX;
  if (byWorker) {
    reserved_ += share;
    ++busy_;
  }
  int error = 0;
  bool leftToSearch = false, tooBig = false;
  std::size_t lookups = 0;
  std::unique_ptr<FolderRead> read;
  std::vector<std::string> subfolders;
  std::unique_ptr<IgnoreStack> ignore;
  try {
    filePattern = filePattern_;
    lock.unlock();
    read = ReadOne(*folder, at, filePattern, reader, share, &error, &tooBig, &subfolders, &lookups,
                   &ignore);
    // Only a folder whose lookups were all made with its reading (its first kChunk entries are
    // all there is) is finished here; the lookups of a bigger one are made at its file pass.
    if (read && finisher && !tooBig && read->entries.size() <= kChunk) {
      std::string below;
      for (const Folder* up = folder; up->parent; up = up->parent.get())
        below.insert(0, up->name + '/');
      finisher->Finish(*read, below);
    }
  } catch (const std::bad_alloc&) {
    read.reset();
    leftToSearch = true;
  }
  // Out of descriptors or of its share is no fault of the folder: the search reads it itself,
  // as it would alone.
  if (error == EMFILE || error == ENFILE || tooBig) leftToSearch = true;
  // The subfolders are made before the lock is taken again, which is then held for moments only.
  std::vector<std::shared_ptr<Folder>> below;
  if (read && !leftToSearch && lock.owns_lock()) lock.unlock();
  if (read && !leftToSearch) {
    try {
      below.reserve(subfolders.size());
      for (std::string& name : subfolders) {
        auto sub = std::make_shared<Folder>();
        sub->parent = keep;
        sub->position.reserve(folder->position.size() + 1);
        sub->position = folder->position;
        sub->position.push_back(static_cast<std::uint32_t>(below.size()));
        sub->name = std::move(name);
        below.push_back(std::move(sub));
      }
    } catch (const std::bad_alloc&) {
      // What was not made is not read ahead; the search reads it when it gets there.
    }
  }
  if (!lock.owns_lock()) lock.lock();
  --reading_;
  if (byWorker) {
    reserved_ -= share;
    --busy_;
  }
  counts_.lookupsMade += lookups;
  if (folder->parent) OneLessToOpen(folder->parent.get());
  if (folder->dropped) {
    folder->state = State::kDropped;
    if (awaited_ == folder) done_.notify_all();
    MadeRoom();
    return;
  }
  folder->state = State::kDone;
  folder->leftToSearch = leftToSearch;
  folder->error = error;
  ++untakenFolders_;
  counts_.mostWaiting = std::max(counts_.mostWaiting, untakenFolders_);
  if (read && !leftToSearch) {
    folder->dev = read->ahead.folder.st_dev;
    folder->ino = read->ahead.folder.st_ino;
    folder->forSubfolders = std::move(read->fd);
    folder->ignore = std::move(ignore);  // before its subfolders are queued: their readers copy it
    try {
      for (const std::shared_ptr<Folder>& sub : below) {
        queue_.insert(sub.get());
        folder->subfolders.push_back(sub);
        ++folder->unopened;
      }
    } catch (const std::bad_alloc&) {
      // What was not filed is not read ahead; the search reads it when it gets there.
      for (const std::shared_ptr<Folder>& sub : below) {
        if (std::find(folder->subfolders.begin(), folder->subfolders.end(), sub) ==
            folder->subfolders.end())
          queue_.erase(sub.get());
      }
    }
    // One more worker for each new folder, as far as there are idle ones.
    for (std::size_t woken = 0; woken < folder->subfolders.size() && woken < idle_; ++woken)
      work_.notify_one();
    if (byWorker) {
      folder->bytes = read->Bytes();
      Held(static_cast<std::ptrdiff_t>(folder->bytes));
    }
    folder->read = std::move(read);
  }
  if (awaited_ == folder) done_.notify_all();
}

std::unique_ptr<FolderRead> WalkEngine::ReadOne(const Folder& folder, int at,
                                                const std::string& filePattern,
                                                FolderReader& reader, std::size_t share, int* error,
                                                bool* tooBig, std::vector<std::string>* subfolders,
                                                std::size_t* lookups,
                                                std::unique_ptr<IgnoreStack>* ignore) const {
  auto read = std::make_unique<FolderRead>();
  // Below the top, a link swapped in for a listed folder is refused when links are not followed.
  read->fd = OpenFolder(at, folder.name, folder.parent && !settings_.followLinks);
  if (read->fd.get() < 0 || !reader.Read(*read, share, tooBig)) {
    *error = errno;
    return nullptr;
  }
  FolderRead& r = *read;
  // Decided on what was opened: a folder that leads back to one above it, or lies on another
  // file system than the start's, is not entered by the search, nor read below here.
  const WalkRules* rules = settings_.rules.get();
  // Its subfolders are read ahead only where the search will list their subfolders too (below
  // the depth limit the search lists a folder's files alone, and opens it for that itself).
  const std::size_t depth = folder.position.size();
  bool below =
      depth < kMostLevelsAhead && (!rules || rules->Descends(static_cast<std::int32_t>(depth) + 1));
  const Folder* top = &folder;
  for (const Folder* up = folder.parent.get(); up; up = up->parent.get()) {
    if (up->dev == r.ahead.folder.st_dev && up->ino == r.ahead.folder.st_ino) below = false;
    top = up;
  }
  if (rules && top != &folder && !rules->OnVolume(r.ahead.folder.st_dev, top->dev)) below = false;
  // The ignore rules of the folder: its parent's, and its own read from what was opened.
  IgnoreStack* judge = nullptr;
  if (settings_.ignore) {
    if (!folder.parent) {
      *ignore = std::make_unique<IgnoreStack>(*settings_.ignore);
      (*ignore)->Start(r.fd.get());
    } else if (folder.parent->ignore) {
      *ignore = std::make_unique<IgnoreStack>(*folder.parent->ignore);
      unsigned present = 0;
      for (const Entry& entry : r.entries)
        present |= IgnoreStack::SourceBit(r.names.data() + entry.nameOffset);
      (*ignore)->Push(r.fd.get(), folder.name, present);
    }
    judge = ignore->get();
    if (!judge) below = false;
  }
  const Wildcard folders(settings_.folderPattern);
  // The lookups of a big folder's files past its first kChunk entries are made in chunks at its
  // file pass (Spread), where the search is about to use them; here those of the first chunk,
  // which the search would otherwise make itself, and those that tell its subfolders.
  const std::size_t count = r.entries.size();
  std::optional<Wildcard> files;
  if (!filePattern.empty()) files.emplace(filePattern, settings_.letterCase);
  auto look = [&](std::size_t index, const char* name, int flags, bool ownLookup) {
    std::vector<std::int32_t>& slots = ownLookup ? r.ahead.own : r.ahead.target;
    if (slots.empty()) slots.assign(count, -1);
    slots[index] = static_cast<std::int32_t>(r.ahead.made.size());
    Lookup& made = r.ahead.made.emplace_back();
    made.Make(r.fd.get(), name, flags);
    ++*lookups;
    return made;
  };
  // The folder's path below the walk's start, for rules that read paths.
  std::string path;
  if (below && rules && rules->HasPathRules()) {
    for (const Folder* up = &folder; up->parent; up = up->parent.get())
      path.insert(0, up->name + '/');
  }
  const std::size_t pathLength = path.size();
  // What the ignore rules leave out was left out before this is asked.
  auto subfolder = [&](const char* name) {
    if (!below || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
    if (rules && rules->Excluded(name, true)) return;
    if (rules && rules->HasPathRules()) {
      path.append(name);
      const bool out = rules->ExcludedPath(path, true);
      path.resize(pathLength);
      if (out) return;
    }
    if (folders.Matches(name)) subfolders->emplace_back(name);
  };
  // With ignore rules, every entry is judged here, on the worker: the search takes the verdicts
  // with the reading instead of asking its own rules about each entry.
  if (judge) r.ignored.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const Entry entry = r.entries[i];
    const char* name = r.names.data() + entry.nameOffset;
    bool link = entry.type == DT_LNK;
    bool folderEntry = entry.type == DT_DIR;
    if (NeedsOwnLookup(entry.type)) {
      const Lookup own = look(i, name, AT_SYMLINK_NOFOLLOW, true);
      if (own.error != 0) {
        if (judge) r.ignored[i] = kUnjudgedEntry;  // the search tells what it is, if anything
        continue;
      }
      link = S_ISLNK(own.mode);
      folderEntry = !link && S_ISDIR(own.mode);
    }
    // The rules judge the entry as it is (a link is no folder to them); what they leave out is
    // neither looked up nor read ahead.
    if (judge && !IsDotName(name) && judge->Ignored(name, folderEntry)) {
      r.ignored[i] = kIgnoredEntry;
      continue;
    }
    if (folderEntry) {
      subfolder(name);
      continue;
    }
    // A link is looked up to tell whether it leads to a folder; other entries for their record.
    const bool whole = files && i < kChunk && files->Matches(name);
    if (!link && !whole) continue;
    const int flags = PlannedLookup(link, false, whole, false, settings_.followLinks);
    if (flags < 0) continue;
    const Lookup target = look(i, name, flags, false);
    if (link && target.error == 0 && S_ISDIR(target.mode)) subfolder(name);
  }
  return read;
}

void WalkEngine::Drop(Folder* folder) {
  switch (folder->state) {
    case State::kQueued:
      queue_.erase(folder);
      folder->state = State::kDropped;
      ++counts_.cancelled;
      if (folder->parent) OneLessToOpen(folder->parent.get());
      break;
    case State::kBegun:
      folder->dropped = true;  // its reader finds it so
      break;
    case State::kDone:
      --untakenFolders_;
      folder->read.reset();
      folder->state = State::kDropped;
      if (folder->unopened == 0) folder->forSubfolders.reset();
      Held(-static_cast<std::ptrdiff_t>(std::exchange(folder->bytes, 0)));
      break;
    case State::kTaken:
    case State::kDropped:
      break;
  }
  for (auto& below : folder->subfolders) Drop(below.get());
  folder->subfolders.clear();
}

// The lookups of a file pass.

std::unique_ptr<WalkEngine::Lookups> WalkEngine::Spread(int fd, const FolderReading& reading,
                                                        const LookupsAhead* ahead,
                                                        std::string_view pattern,
                                                        const std::vector<std::uint8_t>* leftOut,
                                                        const std::string* below) {
  const std::size_t chunks = (reading.entries.size() + kChunk - 1) / kChunk;
  // The search takes the first chunk itself: no worker could have begun it.
  if (chunks < 2 || fd < 0 || !Helps(1, chunks)) return nullptr;
  Descriptor own(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (own.get() < 0) return nullptr;
  std::unique_ptr<Lookups> spread(
      new Lookups(shared_from_this(), std::move(own), reading, ahead, pattern, leftOut));
  if (below && settings_.newFinisher) {
    spread->below_ = *below;
    spread->rows_ = true;
  }
  spread->chunks_.reserve(chunks);
  for (std::size_t c = 0; c < chunks; ++c) {
    auto chunk = std::make_unique<Chunk>();
    chunk->owner = spread.get();
    chunk->first = c * kChunk;
    spread->chunks_.push_back(std::move(chunk));
  }
  std::lock_guard<SpinLock> lock(lock_);
  // The first is the search's own; the others in the listing's order, before every folder.
  spread->chunks_[0]->state = State::kTaken;
  for (std::size_t c = 1; c < chunks; ++c) {
    spread->chunks_[c]->order = nextOrder_++;
    queue_.insert(spread->chunks_[c].get());
  }
  work_.notify_all();
  return spread;
}

WalkEngine::Lookups::Lookups(std::shared_ptr<WalkEngine> engine, Descriptor fd,
                             const FolderReading& reading, const LookupsAhead* ahead,
                             std::string_view pattern, const std::vector<std::uint8_t>* leftOut)
    : keep_(std::move(engine)),
      engine_(*keep_),
      fd_(std::move(fd)),
      reading_(reading),
      ahead_(ahead),
      pattern_(pattern, engine_.settings_.letterCase),
      leftOut_(leftOut) {}

WalkEngine::Lookups::~Lookups() {
  std::unique_lock<SpinLock> lock(engine_.lock_);
  for (const std::unique_ptr<Chunk>& chunk : chunks_) {
    if (chunk->state == State::kQueued) {
      engine_.queue_.erase(chunk.get());
      chunk->state = State::kDropped;
      ++engine_.counts_.cancelled;
    }
    while (chunk->state == State::kBegun) {
      engine_.awaited_ = chunk.get();
      engine_.done_.wait(lock);
    }
    if (chunk->state == State::kDone)
      engine_.Held(-static_cast<std::ptrdiff_t>(std::exchange(chunk->bytes, 0)));
  }
  engine_.awaited_ = nullptr;
}

void WalkEngine::LookUpChunk(Chunk& chunk, std::size_t* lookups) const {
  const Lookups& of = *chunk.owner;
  const FolderReading& reading = of.reading_;
  chunk.target.assign(kChunk, NoLookup());
  const std::size_t end = std::min(chunk.first + kChunk, reading.entries.size());
  const auto look = [&](Lookup& made, const char* name, int flags) {
    made.Make(of.fd_.get(), name, flags);
    ++*lookups;
  };
  // What the find's records of a file pass need of each match, in the same order; what was made
  // when the folder was read is not made again.
  for (std::size_t i = chunk.first; i < end; ++i) {
    const Entry entry = reading.entries[i];
    const char* name = reading.names.data() + entry.nameOffset;
    if (entry.type == DT_DIR || !of.pattern_.Matches(name)) continue;
    if (of.leftOut_ && (*of.leftOut_)[i] != 0) continue;
    bool link = entry.type == DT_LNK;
    if (NeedsOwnLookup(entry.type)) {
      const Lookup* own = of.ahead_ ? of.ahead_->Find(i, AT_SYMLINK_NOFOLLOW, true) : nullptr;
      if (!own) {
        if (chunk.own.empty()) chunk.own.assign(kChunk, NoLookup());
        Lookup& made = chunk.own[i - chunk.first];
        look(made, name, AT_SYMLINK_NOFOLLOW);
        own = &made;
      }
      if (own->error != 0) continue;
      link = S_ISLNK(own->mode);
      if (!link && S_ISDIR(own->mode)) continue;
    }
    const int flags = PlannedLookup(link, false, true, false, settings_.followLinks);
    if (flags < 0) continue;
    if (of.ahead_ && of.ahead_->Find(i, flags, false)) continue;
    look(chunk.target[i - chunk.first], name, flags);
  }
}

void WalkEngine::MakeRows(Chunk& chunk, Finisher& finisher) const {
  const Lookups& of = *chunk.owner;
  const FolderReading& reading = of.reading_;
  const std::size_t end = std::min(chunk.first + kChunk, reading.entries.size());
  try {
    // The chunk as a reading of its own, with every lookup its records take: the finisher makes
    // its rows as it makes a small folder's.
    FolderRead piece;
    piece.entries.reserve(end - chunk.first);
    for (std::size_t i = chunk.first; i < end; ++i) {
      Entry entry = reading.entries[i];
      const char* name = reading.names.data() + entry.nameOffset;
      entry.nameOffset = static_cast<std::uint32_t>(piece.names.size());
      piece.names.append(name, std::strlen(name) + 1);
      piece.entries.push_back(entry);
    }
    LookupsAhead& lookups = piece.ahead;
    const auto take = [&](const std::vector<Lookup>& made, bool own) {
      std::vector<std::int32_t>& slots = own ? lookups.own : lookups.target;
      slots.assign(end - chunk.first, -1);
      const std::vector<std::int32_t>* before =
          of.ahead_ ? &(own ? of.ahead_->own : of.ahead_->target) : nullptr;
      for (std::size_t i = chunk.first; i < end; ++i) {
        const Lookup* found = nullptr;
        if (i - chunk.first < made.size() && made[i - chunk.first].flags != -1)
          found = &made[i - chunk.first];
        else if (before && i < before->size() && (*before)[i] >= 0)
          found = &of.ahead_->made[static_cast<std::size_t>((*before)[i])];
        if (!found) continue;
        slots[i - chunk.first] = static_cast<std::int32_t>(lookups.made.size());
        lookups.made.push_back(*found);
      }
    };
    take(chunk.target, false);
    take(chunk.own, true);
    finisher.Finish(piece, of.below_, readShare_);
    if (!piece.rowsMade) return;
    chunk.rows = std::move(piece.rows);
    chunk.rows.shrink_to_fit();
    chunk.rowResults = piece.rowResults;
    chunk.firstRow = chunk.first + piece.firstGiven;
    chunk.rowsMade = true;
    // The search looks at the chunk's entries up to the first record of the rows alone (the rows
    // hold the rest): the other lookups would only hold the budget that readings ahead need.
    const std::size_t asked = chunk.firstRow - chunk.first + 1;
    for (std::vector<Lookup>* made : {&chunk.target, &chunk.own}) {
      if (made->size() <= asked) continue;
      made->resize(asked);
      made->shrink_to_fit();
    }
  } catch (const std::bad_alloc&) {
    // No rows: the search makes them.
  }
}

bool WalkEngine::Lookups::Reach(std::size_t index) {
  std::unique_lock<SpinLock> lock(engine_.lock_);
  // The chunks passed give their memory back.
  for (std::size_t c = current_ == SIZE_MAX ? 0 : current_; c < index; ++c) {
    Chunk& passed = *chunks_[c];
    if (passed.state == State::kDone) {
      engine_.Held(-static_cast<std::ptrdiff_t>(std::exchange(passed.bytes, 0)));
      FreeLookups(passed);
      passed.state = State::kTaken;
    } else if (passed.state == State::kQueued) {
      engine_.queue_.erase(&passed);  // asked for out of order: the search made them
      passed.state = State::kTaken;
    }
  }
  Chunk& chunk = *chunks_[index];
  if (chunk.state == State::kQueued) {
    engine_.queue_.erase(&chunk);  // no worker began it: the search does it itself
    chunk.state = State::kTaken;
    ++engine_.counts_.chunksByCaller;
    return false;
  }
  while (chunk.state == State::kBegun) {
    engine_.awaited_ = &chunk;
    engine_.done_.wait(lock);
  }
  engine_.awaited_ = nullptr;
  return chunk.state == State::kDone && !chunk.failed;
}

const Lookup* WalkEngine::Lookups::Find(std::size_t index, int flags, bool own) {
  const std::size_t chunk = index / kChunk;
  if (chunk >= chunks_.size()) return nullptr;
  if (chunk != current_) {
    usable_ = Reach(chunk) ? chunks_[chunk].get() : nullptr;
    current_ = chunk;
  }
  if (!usable_) return nullptr;
  const std::vector<Lookup>& made = own ? usable_->own : usable_->target;
  const std::size_t at = index - usable_->first;
  if (at >= made.size() || made[at].flags != flags) return nullptr;
  return &made[at];
}

bool WalkEngine::Lookups::Rows(std::size_t index, std::string_view* rows,
                               std::size_t* results) const {
  if (index / kChunk != current_ || !usable_ || !usable_->rowsMade || usable_->firstRow != index)
    return false;
  *rows = usable_->rows;
  *results = usable_->rowResults;
  return true;
}

}  // namespace vantor::platform::posix
