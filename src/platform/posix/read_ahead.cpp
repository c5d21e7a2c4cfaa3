#include "platform/posix/read_ahead.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>

#include "platform/posix/find_record.h"
#include "platform/wildcard.h"

namespace vantor::platform::posix {

class ReadAhead::Folder : public std::enable_shared_from_this<Folder> {
 public:
  enum class State { kWaiting, kReading, kRead, kTaken, kDropped };

  std::shared_ptr<Folder> parent;       // null at the root
  std::vector<std::uint32_t> position;  // its place among its parent's subfolders, at each level
  std::string name;                     // in its parent; at the root, the path to open
  int at = AT_FDCWD;                    // what the root is opened relative to
  State state = State::kWaiting;
  bool dropped = false;  // while it was being read: the reading is thrown away
  // The reading was given up for want of memory or descriptors: the search reads it itself.
  bool leftToSearch = false;
  int error = 0;                     // errno, when it could not be opened or read
  std::unique_ptr<FolderRead> read;  // once read, until taken
  dev_t dev = 0;                     // its identity, once read
  ino_t ino = 0;
  Descriptor forSubfolders;  // open while subfolders are still to be opened relative to it
  // The ignore rules of its descent, its own on top; set once it is read, then only copied.
  std::unique_ptr<IgnoreStack> ignore;
  std::size_t unopened = 0;  // subfolders not yet opened, being read or waiting
  std::vector<std::shared_ptr<Folder>> subfolders;  // in listing order
  std::size_t nextAsked = 0;                        // those before it were asked for or passed over
};

namespace {

// A parent has one subfolder fewer to open (opened, or never to be): its descriptor goes with the
// last one, unless its reading still waits to be taken with it.
void OneLessToOpen(ReadAhead::Folder* parent) {
  if (--parent->unopened == 0 && parent->state != ReadAhead::Folder::State::kRead)
    parent->forSubfolders.reset();
}

}  // namespace

bool ReadAhead::Earlier::operator()(const Folder* a, const Folder* b) const noexcept {
  return a->position < b->position;  // the walk's order: a folder before what lies below it
}

ReadAhead::ReadAhead(Settings settings)
    : settings_(std::move(settings)),
      filePattern_(settings_.filePattern),
      expected_(settings_.filePattern) {
  Pace(std::chrono::steady_clock::now());
  for (unsigned i = 0; i < settings_.workers; ++i) {
    try {
      workers_.emplace_back([this, i] { Work(i); });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for; the caller's thread reads what they do not
    }
  }
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<SpinLock> lock(lock_);
    stop_ = true;
  }
  work_.notify_all();
  parked_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  std::lock_guard<SpinLock> lock(lock_);
  if (root_) Drop(root_.get());
}

ReadAhead::Folder* ReadAhead::Root(std::string folder, int at) {
  auto root = std::make_shared<Folder>();
  root->name = std::move(folder);
  root->at = at;
  std::lock_guard<SpinLock> lock(lock_);
  if (root_) Drop(root_.get());
  root_ = std::move(root);
  return root_.get();
}

// Once a folder is taken, its subfolders, what was asked of them and their own taking belong to
// the caller's thread (the workers filed them before it was taken, under the lock); the lock is
// needed only where something of the window changes.

ReadAhead::Folder* ReadAhead::Child(Folder* parent, std::string_view name) {
  if (parent->state != Folder::State::kTaken) return nullptr;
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

namespace {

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

}  // namespace

void ReadAhead::Pace(std::chrono::steady_clock::time_point now) {
  if (now < nextPace_) return;
  nextPace_ = now + kPaceInterval;
  // The cores no other program keeps busy, the search's own thread left out: workers beyond
  // them would only take turns with the search on the cores it needs.
  const unsigned runnable = RunnableThreads();
  const unsigned ours = 1 + static_cast<unsigned>(reading_);
  const unsigned others = runnable > ours ? runnable - ours : 0;
  const unsigned free = settings_.cores > others + 1 ? settings_.cores - others - 1 : 0;
  const unsigned active =
      settings_.cores == 0 ? settings_.workers : std::min<unsigned>(free, settings_.workers);
  if (active > active_) parked_.notify_all();
  active_ = active;
}

bool ReadAhead::Helps() {
  // The pace and `active_` change on the caller's thread alone: it reads them without the lock.
  const auto now = std::chrono::steady_clock::now();
  if (now >= nextPace_) {
    std::lock_guard<SpinLock> lock(lock_);
    Pace(now);
  }
  return active_ > 0;
}

unsigned ReadAhead::Working() {
  std::lock_guard<SpinLock> lock(lock_);
  Pace(std::chrono::steady_clock::now());
  return active_;
}

std::unique_ptr<FolderRead> ReadAhead::Take(Folder* folder, int* error) {
  *error = 0;
  std::unique_lock<SpinLock> lock(lock_);
  Pace(std::chrono::steady_clock::now());
  if (folder->state == Folder::State::kWaiting) {
    waiting_.erase(folder);
    folder->state = Folder::State::kReading;
    ++counts_.readByCaller;
    ReadAndFile(folder, callerReader_, lock);
  }
  // A worker reads it now. A reading takes microseconds; one that has not ended within
  // kLongestWait has a worker that lost its core (a busy machine): the search reads the folder
  // itself rather than wait for a thread that the system does not run.
  const auto giveUpAt = std::chrono::steady_clock::now() + settings_.longestWait;
  while (folder->state == Folder::State::kReading) {
    awaited_ = folder;
    if (read_.wait_until(lock, giveUpAt) == std::cv_status::timeout &&
        folder->state == Folder::State::kReading) {
      awaited_ = nullptr;
      Drop(folder);
      return nullptr;
    }
  }
  awaited_ = nullptr;
  if (folder->state != Folder::State::kRead) return nullptr;  // taken or dropped before
  folder->state = Folder::State::kTaken;
  --untakenFolders_;
  std::unique_ptr<FolderRead> taken = std::move(folder->read);
  if (taken) untakenEntries_ -= taken->entries.size();
  MadeRoom();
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

void ReadAhead::Done(Folder* folder) {
  // Usually every subfolder was taken and is done, but a subfolder the search read itself (the
  // machine busy, or a worker that did not come) may still be in a worker's hands.
  if (!folder->subfolders.empty()) {
    std::lock_guard<SpinLock> lock(lock_);
    for (auto& below : folder->subfolders) Drop(below.get());
  }
  folder->subfolders.clear();
  folder->nextAsked = 0;
}

void ReadAhead::ExpectFiles(std::string_view pattern) {
  if (expected_ == pattern) return;
  expected_.assign(pattern);
  std::lock_guard<SpinLock> lock(lock_);
  filePattern_ = expected_;
}

ReadAhead::Counts ReadAhead::counts() const {
  std::lock_guard<SpinLock> lock(lock_);
  return counts_;
}

void ReadAhead::MadeRoom() {
  // Workers kept out by a full window come back together once half of it is free: one wake-up
  // for many folders rather than one for each, which the search's thread would pay for.
  if (!starved_ || untakenFolders_ + reading_ > settings_.maxFolders / 2 ||
      untakenEntries_ > settings_.maxEntries / 2)
    return;
  starved_ = false;
  work_.notify_all();
}

bool ReadAhead::Room() const noexcept {
  return untakenFolders_ + reading_ < settings_.maxFolders &&
         untakenEntries_ < settings_.maxEntries;
}

void ReadAhead::Work(unsigned index) {
  FolderReader reader;
  std::unique_lock<SpinLock> lock(lock_);
  while (!stop_) {
    if (index >= active_) {
      parked_.wait(lock);  // until the machine has a core for it
      continue;
    }
    if (waiting_.empty() || !Room()) {
      if (!waiting_.empty()) starved_ = true;
      ++idle_;
      work_.wait(lock);
      --idle_;
      continue;
    }
    Folder* next = *waiting_.begin();
    waiting_.erase(waiting_.begin());
    next->state = Folder::State::kReading;
    ++counts_.readAhead;
    ReadAndFile(next, reader, lock);
  }
}

void ReadAhead::ReadAndFile(Folder* folder, FolderReader& reader,
                            std::unique_lock<SpinLock>& lock) {
  const std::shared_ptr<Folder> keep = folder->shared_from_this();
  const int at = folder->parent ? folder->parent->forSubfolders.get() : folder->at;
  std::string filePattern;
  ++reading_;
  int error = 0;
  bool leftToSearch = false;
  std::unique_ptr<FolderRead> read;
  std::vector<std::string> subfolders;
  std::unique_ptr<IgnoreStack> ignore;
  try {
    filePattern = filePattern_;
    lock.unlock();
    read = ReadOne(*folder, at, filePattern, reader, &error, &subfolders, &ignore);
  } catch (const std::bad_alloc&) {
    read.reset();
    leftToSearch = true;
  }
  // Out of descriptors is no fault of the folder: the search reads it itself, as it would alone.
  if (error == EMFILE || error == ENFILE) leftToSearch = true;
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
  if (folder->parent) OneLessToOpen(folder->parent.get());
  if (folder->dropped) {
    folder->state = Folder::State::kDropped;
    if (awaited_ == folder) read_.notify_one();
    return;
  }
  folder->state = Folder::State::kRead;
  folder->leftToSearch = leftToSearch;
  folder->error = error;
  ++untakenFolders_;
  counts_.mostWaiting = std::max(counts_.mostWaiting, untakenFolders_);
  if (read) {
    folder->dev = read->ahead.folder.st_dev;
    folder->ino = read->ahead.folder.st_ino;
    folder->forSubfolders = std::move(read->fd);
    folder->ignore = std::move(ignore);  // before its subfolders wait: their readers copy it
    untakenEntries_ += read->entries.size();
    try {
      for (const std::shared_ptr<Folder>& sub : below) {
        waiting_.insert(sub.get());
        folder->subfolders.push_back(sub);
        ++folder->unopened;
      }
    } catch (const std::bad_alloc&) {
      // What was not filed is not read ahead; the search reads it when it gets there.
      for (const std::shared_ptr<Folder>& sub : below) {
        if (std::find(folder->subfolders.begin(), folder->subfolders.end(), sub) ==
            folder->subfolders.end())
          waiting_.erase(sub.get());
      }
    }
    // One more worker for each new folder, as far as there are idle ones.
    for (std::size_t woken = 0; woken < folder->subfolders.size() && woken < idle_; ++woken)
      work_.notify_one();
  }
  folder->read = std::move(read);
  if (awaited_ == folder) read_.notify_one();
}

std::unique_ptr<FolderRead> ReadAhead::ReadOne(const Folder& folder, int at,
                                               const std::string& filePattern, FolderReader& reader,
                                               int* error, std::vector<std::string>* subfolders,
                                               std::unique_ptr<IgnoreStack>* ignore) const {
  auto read = std::make_unique<FolderRead>();
  // Below the top, a link swapped in for a listed folder is refused when links are not followed.
  read->fd = OpenFolder(at, folder.name, folder.parent && !settings_.followLinks);
  if (read->fd.get() < 0 || !reader.Read(*read)) {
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
  std::optional<Wildcard> files;
  if (!filePattern.empty()) files.emplace(filePattern, settings_.letterCase);
  const std::size_t count = r.entries.size();
  auto look = [&](std::size_t index, const char* name, int flags, bool ownLookup) {
    std::vector<std::int32_t>& slots = ownLookup ? r.ahead.own : r.ahead.target;
    if (slots.empty()) slots.assign(count, -1);
    slots[index] = static_cast<std::int32_t>(r.ahead.made.size());
    Lookup& made = r.ahead.made.emplace_back();
    made.Make(r.fd.get(), name, flags);
    return made;
  };
  // The folder's path below the walk's start, for rules that read paths.
  std::string path;
  if (below && rules && rules->HasPathRules()) {
    for (const Folder* up = &folder; up->parent; up = up->parent.get())
      path.insert(0, up->name + '/');
  }
  const std::size_t pathLength = path.size();
  auto subfolder = [&](const char* name) {
    if (!below || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
    if (rules && rules->Excluded(name, true)) return;
    if (judge && judge->Ignored(name, true)) return;
    if (rules && rules->HasPathRules()) {
      path.append(name);
      const bool out = rules->ExcludedPath(path, true);
      path.resize(pathLength);
      if (out) return;
    }
    if (folders.Matches(name)) subfolders->emplace_back(name);
  };
  for (std::size_t i = 0; i < count; ++i) {
    const Entry entry = r.entries[i];
    const char* name = r.names.data() + entry.nameOffset;
    if (entry.type == DT_DIR) {
      subfolder(name);
      continue;
    }
    bool link = entry.type == DT_LNK;
    if (entry.type == DT_UNKNOWN) {
      const Lookup own = look(i, name, AT_SYMLINK_NOFOLLOW, true);
      if (own.error != 0) continue;
      link = S_ISLNK(own.mode);
      if (!link && S_ISDIR(own.mode)) {
        subfolder(name);
        continue;
      }
    }
    // What the rules leave out is not looked up (a link is no folder to them).
    if (judge && judge->Ignored(name, false)) continue;
    const int flags = RecordLookupFlags(link, files && files->Matches(name), settings_.followLinks);
    if (flags < 0) continue;
    const Lookup target = look(i, name, flags, false);
    if (link && target.error == 0 && S_ISDIR(target.mode)) subfolder(name);
  }
  return read;
}

void ReadAhead::Drop(Folder* folder) {
  switch (folder->state) {
    case Folder::State::kWaiting:
      waiting_.erase(folder);
      folder->state = Folder::State::kDropped;
      if (folder->parent) OneLessToOpen(folder->parent.get());
      break;
    case Folder::State::kReading:
      folder->dropped = true;  // its reader finds it so
      break;
    case Folder::State::kRead:
      --untakenFolders_;
      if (folder->read) untakenEntries_ -= folder->read->entries.size();
      folder->read.reset();
      folder->state = Folder::State::kDropped;
      if (folder->unopened == 0) folder->forSubfolders.reset();
      MadeRoom();
      break;
    case Folder::State::kTaken:
    case Folder::State::kDropped:
      break;
  }
  for (auto& below : folder->subfolders) Drop(below.get());
  folder->subfolders.clear();
}

}  // namespace vantor::platform::posix
