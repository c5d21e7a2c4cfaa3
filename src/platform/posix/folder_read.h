// One reading of one folder on POSIX, shared by the find (which hands the entries out in turn)
// and the walk engine (which reads folders on other threads before the search asks for them).
//
// Parts: Entry, Lookup and LookupsAhead (the fstatat calls made for a folder's entries right after
// it was read), FolderRead (what the engine hands over for one folder), OpenFolder and
// FolderReader (the system calls). Descriptors are owned by posix::Descriptor (descriptor.h).
//
// A FolderRead belongs to one thread at a time: the engine fills it on a worker and hands it
// over whole; nothing in it is shared.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/descriptor.h"

namespace vantor::platform::posix {

struct Entry {
  std::uint32_t nameOffset;
  unsigned char type;  // d_type
};

// The result of one lookup of an entry (statx, with the flags of fstatat), as far as a find record
// and a folder identity need it.
struct Lookup {
  int flags = 0;  // as given to fstatat
  int error = 0;  // 0 when it succeeded, else its errno
  mode_t mode = 0;
  off_t size = 0;
  timespec atim{}, mtim{}, ctim{};
  timespec btim{0, -1};  // the birth time; tv_nsec -1 where the file system records none
  dev_t dev = 0;
  ino_t ino = 0;

  // Looks up the entry `name` of the open folder `fd`.
  void Make(int fd, const char* name, int lookupFlags) noexcept;
  void Load(struct stat* st) const noexcept;
};

// The lookup of Lookup::Make into `st` (the fields that a Lookup holds; the others are left as
// they were) and `birth` (tv_nsec -1: none recorded). False (errno set) when it failed.
bool LookUp(int fd, const char* name, int flags, struct stat* st, timespec* birth) noexcept;

// The lookups made right after a folder was read, by entry: own[i] without following a link
// (made for entries of unknown type), target[i] as the find's records ask for it; indices into
// `made`, -1 for none. Both are empty when nothing was looked up.
struct LookupsAhead {
  std::vector<std::int32_t> own, target;
  std::vector<Lookup> made;
  struct stat folder {};  // the folder's own, taken just before it was read

  // The lookup made for entry `index` with `flags`, or null.
  const Lookup* Find(std::size_t index, int flags, bool ownLookup) const noexcept {
    const std::vector<std::int32_t>& slots = ownLookup ? own : target;
    if (index >= slots.size() || slots[index] < 0) return nullptr;
    const Lookup& found = made[static_cast<std::size_t>(slots[index])];
    return found.flags == flags ? &found : nullptr;
  }
  bool empty() const noexcept { return made.empty(); }
};

// The entries of one folder as one reading gave them: what the find lists from, whichever thread
// read it.
struct FolderReading {
  std::time_t readAt = 0;  // the file systems' clock (coarse) just before the read, in seconds
  std::string names;       // each name ended by a NUL
  std::vector<Entry> entries;
};

// One folder as the walk engine read it.
// The verdicts of ignore rules on a folder's entries, by entry.
inline constexpr std::uint8_t kIgnoredEntry = 1, kUnjudgedEntry = 2;

struct FolderRead : FolderReading {
  Descriptor fd;  // open on it, and read from
  LookupsAhead ahead;
  std::chrono::steady_clock::time_point madeAt{};  // just before the read, on the worker
  // With ignore files: what the folder's rules say of each entry (kIgnoredEntry, kUnjudgedEntry
  // for one whose kind could not be told, 0 to keep); empty when its rules are unknown.
  std::vector<std::uint8_t> ignored;
  // The file pass's rows, made from this reading by the worker that read it (when `rowsMade`),
  // and how many results they hold.
  std::string rows;
  std::size_t rowResults = 0;
  std::size_t firstGiven = 0;  // the entry of the first record among them
  bool rowsMade = false;
  // The memory it holds, as the engine's budget counts it.
  std::size_t Bytes() const noexcept {
    return names.capacity() + entries.capacity() * sizeof(Entry) + rows.capacity() +
           ahead.made.capacity() * sizeof(Lookup) +
           (ahead.own.capacity() + ahead.target.capacity()) * sizeof(std::int32_t) +
           ignored.capacity();
  }
};

// Opens `path` (a folder) relative to `at`. A path longer than the platform's limit is opened a
// part at a time, each part relative to the folder before it. With `noFollow`, a link as any
// part is refused (ELOOP) rather than followed; slashes after it do not make it followed.
Descriptor OpenFolder(int at, std::string_view path, bool noFollow = false);

// The size of the buffer that ReadEntries reads into.
inline constexpr std::size_t kEntryBufferSize = 1 << 16;

// Reads the entries of the open folder `fd`, from where its reading stands to its end, into
// `folder` (whose entries it replaces), with getdents64 into `buffer` (kEntryBufferSize bytes),
// which leaves the descriptor open and needs no stream of its own. False (errno set) when a read
// fails. The one function that reads a folder, on any thread.
// With `mostBytes`, a reading whose names and entries would take more stops there, false with
// `*tooBig` set.
bool ReadFolder(int fd, char* buffer, FolderReading& folder, std::size_t mostBytes = SIZE_MAX,
                bool* tooBig = nullptr);

// Reads folders on one thread, with a buffer of its own for getdents64.
class FolderReader {
 public:
  // Reads every entry of the open folder `folder.fd`, which has not been read from, and its own
  // lookup. False (errno set) when it could not.
  // With `mostBytes`, as ReadFolder.
  bool Read(FolderRead& folder, std::size_t mostBytes = SIZE_MAX, bool* tooBig = nullptr);

 private:
  std::unique_ptr<char[]> buffer_;
};

}  // namespace vantor::platform::posix
