/*
 * Turns the stat data of one folder entry into a find record with file attributes, a split size
 * and file times. RecordLookupFlags picks the lookup, StartRecord resets the record and writes the
 * name, and FillRecord adds the rest. StartRecord has to run first, because it wipes the whole
 * record and returns the hidden bit that FillRecord merges in.
 */
#include "platform/posix/find_record.h"

#include <dirent.h>
#include <fcntl.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace vantor::platform::posix {

FileTime ToFileTime(const timespec& time) {
  constexpr std::int64_t kSeconds1601To1970 = 11644473600;
  constexpr std::int64_t kTicksPerSecond = 10000000;
  // The division rounds down and one more second comes off, so the scaled sum plus up to 9999999
  // ticks from tv_nsec stays within INT64_MAX.
  constexpr std::int64_t kLastSecond = INT64_MAX / kTicksPerSecond - kSeconds1601To1970 - 1;
  std::uint64_t ticks;
  if (time.tv_sec < -kSeconds1601To1970) {
    ticks = 0;  // before 1601: the earliest file time
  } else if (time.tv_sec > kLastSecond) {
    ticks = std::uint64_t{1} << 63;  // beyond what a file time can hold
  } else {
    // Second 0 with 500 ns gives 116444736000000000 + 5 ticks.
    ticks = static_cast<std::uint64_t>((time.tv_sec + kSeconds1601To1970) * kTicksPerSecond +
                                       time.tv_nsec / 100);
  }
  return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

int RecordLookupFlags(bool link, bool whole, bool followLinks) noexcept {
  if (link) return followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
  return whole ? 0 : -1;
}

std::uint32_t StartRecord(const char* name, FindDataA* data) noexcept {
  *data = FindDataA();
  std::size_t length = std::strlen(name);
  // An overlong name is cut one byte short of the field; no terminator is copied, so the freshly
  // reset record has to supply it.
  if (length >= sizeof data->cFileName) length = sizeof data->cFileName - 1;
  std::memcpy(data->cFileName, name, length);
  return name[0] == '.' ? kAttributeHidden : 0;
}

void FillRecord(const struct stat& st, const timespec& birth, bool link, bool followed,
                bool folderRecord, std::uint32_t hidden, FindDataA* data) noexcept {
  data->dwReserved0 = IFTODT(st.st_mode);
  if (S_ISDIR(st.st_mode)) {
    data->dwFileAttributes = kAttributeDirectory | (link ? kAttributeReparsePoint : 0) | hidden;
    if (!folderRecord) return;
  } else {
    // Read-only means that nobody has a write bit: mode 0444 counts, 0464 does not.
    data->dwFileAttributes = kAttributeArchive | hidden | (followed ? 0 : kAttributeReparsePoint) |
                             ((st.st_mode & 0222) == 0 ? kAttributeReadOnly : 0);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A size of 5368709120 splits into high 1 and low 1073741824.
    data->nFileSizeHigh = static_cast<std::uint32_t>(size >> 32);
    data->nFileSizeLow = static_cast<std::uint32_t>(size);
  }
  // The birth time where the file system records one; elsewhere the earlier of the change and
  // write times stands in.
  const timespec& created =
      birth.tv_nsec >= 0 ? birth
      : (st.st_ctim.tv_sec < st.st_mtim.tv_sec ||
         (st.st_ctim.tv_sec == st.st_mtim.tv_sec && st.st_ctim.tv_nsec < st.st_mtim.tv_nsec))
          ? st.st_ctim
          : st.st_mtim;
  data->ftCreationTime = ToFileTime(created);
  data->ftLastAccessTime = ToFileTime(st.st_atim);
  data->ftLastWriteTime = ToFileTime(st.st_mtim);
}

}  // namespace vantor::platform::posix
