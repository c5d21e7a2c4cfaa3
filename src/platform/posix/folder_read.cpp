/*
 * Opens folders, looks up entries and reads whole listings through Linux system calls.
 * FolderReader::Read takes the open folder's own stat first, then has ReadFolder gather the
 * entries into one string of names and an array of offsets and types. Lookup keeps what LookUp
 * found, or its errno, so that it can be loaded into a struct stat later.
 */
#include "platform/posix/folder_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace vantor::platform::posix {

// Sets just the stat fields assigned below, so a caller must not read others, such as st_nlink,
// from st. On failure neither output is written.
bool LookUp(int fd, const char* name, int flags, struct stat* st, timespec* birth) noexcept {
  struct statx found;
  if (statx(fd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &found) != 0) return false;
  const auto time = [](const statx_timestamp& t) { return timespec{t.tv_sec, t.tv_nsec}; };
  st->st_mode = found.stx_mode;
  st->st_size = static_cast<off_t>(found.stx_size);
  st->st_atim = time(found.stx_atime);
  st->st_mtim = time(found.stx_mtime);
  st->st_ctim = time(found.stx_ctime);
  // statx reports the device in two halves; joined, they can be compared with the st_dev that
  // fstat gives.
  st->st_dev = makedev(found.stx_dev_major, found.stx_dev_minor);
  st->st_ino = found.stx_ino;
  *birth = (found.stx_mask & STATX_BTIME) ? time(found.stx_btime) : timespec{0, -1};
  return true;
}

// After a failure only flags and error are new, so error has to be checked before the other fields
// are used.
void Lookup::Make(int fd, const char* name, int lookupFlags) noexcept {
  flags = lookupFlags;
  struct stat st;
  if (!LookUp(fd, name, lookupFlags, &st, &btim)) {
    error = errno;
    return;
  }
  error = 0;
  mode = st.st_mode;
  size = st.st_size;
  atim = st.st_atim;
  mtim = st.st_mtim;
  ctim = st.st_ctim;
  dev = st.st_dev;
  ino = st.st_ino;
}

// Meaningful only after a Make that left error at 0. The birth time has no place in st and is read
// from btim.
void Lookup::Load(struct stat* st) const noexcept {
  st->st_mode = mode;
  st->st_size = size;
  st->st_atim = atim;
  st->st_mtim = mtim;
  st->st_ctim = ctim;
  st->st_dev = dev;
  st->st_ino = ino;
}

Descriptor OpenFolder(int at, std::string_view path, bool noFollow) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // A trailing slash would make the kernel follow a link in the last part.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // openat refuses an empty path, while "." opens the starting folder itself.
  if (path.empty()) path = ".";
  if (noFollow && path.find('/') != std::string_view::npos) {
    // Every part is opened alone, a link refused wherever it stands: the kernel would follow a
    // link in any part but the last.
    Descriptor current;
    if (path.front() == '/') {
      current = Descriptor(open("/", kFlags));
      if (current.get() < 0) return current;
    }
    // Empty parts are skipped: "a//b" opens a, finds nothing between the slashes, then opens b
    // relative to a.
    for (std::size_t from = 0; from < path.size();) {
      std::size_t to = path.find('/', from);
      if (to == std::string_view::npos) to = path.size();
      if (to > from) {
        const std::string part(path.substr(from, to - from));
        Descriptor next(
            openat(current.get() >= 0 ? current.get() : at, part.c_str(), kFlags | O_NOFOLLOW));
        if (next.get() < 0) return next;
        current = std::move(next);
      }
      from = to + 1;
    }
    return current;
  }
  Descriptor current;
  // The kernel takes at most PATH_MAX bytes including the terminator, so a longer path is opened
  // in pieces cut at a slash. With PATH_MAX 4096, a 5000-byte path whose last usable slash is at
  // 4090 opens 4090 bytes here and leaves 909 for the final open.
  while (path.size() >= PATH_MAX) {
    std::size_t cut = path.rfind('/', PATH_MAX - 1);
    if (cut == std::string_view::npos || cut == 0) {
      errno = ENAMETOOLONG;  // one name longer than any file system keeps
      return Descriptor();
    }
    const std::string part(path.substr(0, cut));
    Descriptor next(openat(current.get() >= 0 ? current.get() : at, part.c_str(), kFlags));
    if (next.get() < 0) return next;
    current = std::move(next);
    while (cut < path.size() && path[cut] == '/') ++cut;
    path.remove_prefix(cut);
    if (path.empty()) return current;
  }
  const std::string rest(path);
  // With noFollow the path has a single part by now, so O_NOFOLLOW covers all of it.
  return Descriptor(openat(current.get() >= 0 ? current.get() : at, rest.c_str(),
                           kFlags | (noFollow ? O_NOFOLLOW : 0)));
}

// Reads on from the descriptor's current position, without rewinding. A false return can leave a
// partial listing in folder, and tooBig is only ever set, so the caller clears it beforehand.
bool ReadFolder(int fd, char* buffer, FolderReading& folder, std::size_t mostBytes, bool* tooBig) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  folder.readAt = now.tv_sec;
  std::string& names = folder.names;
  std::vector<Entry>& entries = folder.entries;
  names.clear();
  entries.clear();
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, kEntryBufferSize);
    if (got < 0) return false;
    if (got == 0) return true;
    // Checked before a buffer is added, so a listing can pass the limit by one buffer's worth and
    // still succeed if that buffer was the last.
    if (names.size() + entries.size() * sizeof(Entry) > mostBytes) {
      if (tooBig) *tooBig = true;
      return false;
    }
    if (entries.empty()) {
      // What the first buffer holds is all that most folders hold: room for just that (a deep
      // walk keeps a reading a level), growing as usual when more comes.
      std::size_t count = 0, bytes = 0;
      for (ssize_t at = 0; at < got; ++count) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        bytes += std::strlen(entry->d_name) + 1;
        at += entry->d_reclen;
      }
      entries.reserve(count);
      names.reserve(bytes);
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      const std::size_t length = std::strlen(entry->d_name);
      // Offsets stay valid when names grows and moves, as pointers would not. Names "x" and "ab"
      // get offsets 0 and 2, and the next one 5.
      entries.push_back({static_cast<std::uint32_t>(names.size()), entry->d_type});
      names.append(entry->d_name, length + 1);
      at += entry->d_reclen;
    }
  }
}

bool FolderReader::Read(FolderRead& folder, std::size_t mostBytes, bool* tooBig) {
  // The buffer is made once and reused by later reads, so one reader cannot serve two reads at the
  // same time.
  if (!buffer_) buffer_.reset(new char[kEntryBufferSize]);
  if (fstat(folder.fd.get(), &folder.ahead.folder) != 0) return false;
  folder.madeAt = std::chrono::steady_clock::now();
  return ReadFolder(folder.fd.get(), buffer_.get(), folder, mostBytes, tooBig);
}

}  // namespace vantor::platform::posix
