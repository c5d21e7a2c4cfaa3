// The find interface on POSIX: a folder is read once with readdir, in the order the file system
// gives, and its matching entries are handed out one by one. Links are followed; stat runs only
// for what the purpose of the listing needs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/find.h"
#include "platform/wildcard.h"

namespace vantor::platform {

namespace {

struct Entry {
  std::uint32_t nameOffset;
  unsigned char type;  // d_type
};

class Listing {
 public:
  ~Listing() {
    if (dir_) closedir(dir_);
  }

  bool Open(std::string_view folder, std::string_view pattern, FindPurpose purpose) {
    purpose_ = purpose;
    std::string path = folder.empty() ? std::string(".") : std::string(folder);
    dir_ = opendir(path.c_str());
    if (!dir_) return false;
    while (dirent* entry = readdir(dir_)) {
      std::string_view name(entry->d_name);
      if (!WildcardMatch(pattern, name)) continue;
      entries_.push_back({static_cast<std::uint32_t>(names_.size()), entry->d_type});
      names_.append(name.data(), name.size() + 1);
    }
    // A folder listing is read during a descent that may run thousands of levels deep: it keeps
    // no descriptor open. A file listing keeps its folder open for fstatat.
    if (purpose_ == FindPurpose::kFolders) {
      closedir(dir_);
      dir_ = nullptr;
      folder_ = std::move(path);
      if (!folder_.empty() && folder_.back() != '/') folder_.push_back('/');
    }
    return true;
  }

  // Fills the record with the next entry that still exists; false when there is none.
  bool Next(FindDataA* data) {
    while (next_ < entries_.size()) {
      const Entry& entry = entries_[next_++];
      if (Fill(entry, data)) return true;
    }
    return false;
  }

 private:
  bool StatEntry(const char* name, int flags, struct stat* st) {
    if (dir_) return fstatat(dirfd(dir_), name, st, flags) == 0;
    std::string path = folder_ + name;
    return fstatat(AT_FDCWD, path.c_str(), st, flags) == 0;
  }

  bool Fill(const Entry& entry, FindDataA* data) {
    const char* name = names_.data() + entry.nameOffset;
    *data = FindDataA();
    std::size_t length = std::strlen(name);
    if (length >= sizeof data->cFileName) length = sizeof data->cFileName - 1;
    std::memcpy(data->cFileName, name, length);
    const std::uint32_t hidden = name[0] == '.' ? kAttributeHidden : 0;

    bool link = entry.type == DT_LNK;
    if (entry.type == DT_DIR) {
      data->dwFileAttributes = kAttributeDirectory | hidden;
      return true;
    }
    if (entry.type == DT_UNKNOWN) {
      struct stat own;
      if (!StatEntry(name, AT_SYMLINK_NOFOLLOW, &own)) return false;
      link = S_ISLNK(own.st_mode);
      if (!link && S_ISDIR(own.st_mode)) {
        data->dwFileAttributes = kAttributeDirectory | hidden;
        return true;
      }
      if (!link && purpose_ == FindPurpose::kFolders) {
        data->dwFileAttributes = kAttributeArchive | hidden;
        return true;
      }
    } else if (!link && purpose_ == FindPurpose::kFolders) {
      data->dwFileAttributes = kAttributeArchive | hidden;
      return true;
    }

    struct stat st;
    if (!StatEntry(name, 0, &st)) return false;  // a broken link, or gone since the listing
    if (S_ISDIR(st.st_mode)) {
      data->dwFileAttributes = kAttributeDirectory | (link ? kAttributeReparsePoint : 0) | hidden;
      return true;
    }
    data->dwFileAttributes = kAttributeArchive | hidden |
                             ((st.st_mode & 0222) == 0 ? kAttributeReadOnly : 0);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<std::uint32_t>(size >> 32);
    data->nFileSizeLow = static_cast<std::uint32_t>(size);
    // POSIX keeps no creation time here; the earlier of the change and write times stands in.
    const timespec& created =
        (st.st_ctim.tv_sec < st.st_mtim.tv_sec ||
         (st.st_ctim.tv_sec == st.st_mtim.tv_sec && st.st_ctim.tv_nsec < st.st_mtim.tv_nsec))
            ? st.st_ctim
            : st.st_mtim;
    data->ftCreationTime = ToFileTime(created);
    data->ftLastAccessTime = ToFileTime(st.st_atim);
    data->ftLastWriteTime = ToFileTime(st.st_mtim);
    return true;
  }

  static FileTime ToFileTime(const timespec& time) {
    constexpr std::int64_t kSeconds1601To1970 = 11644473600;
    constexpr std::int64_t kTicksPerSecond = 10000000;
    constexpr std::int64_t kLastSecond = INT64_MAX / kTicksPerSecond - kSeconds1601To1970 - 1;
    std::uint64_t ticks;
    if (time.tv_sec < -kSeconds1601To1970) {
      ticks = 0;  // before 1601: the earliest file time
    } else if (time.tv_sec > kLastSecond) {
      ticks = std::uint64_t{1} << 63;  // beyond what a file time can hold
    } else {
      ticks = static_cast<std::uint64_t>((time.tv_sec + kSeconds1601To1970) * kTicksPerSecond +
                                         time.tv_nsec / 100);
    }
    return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
  }

  FindPurpose purpose_ = FindPurpose::kFiles;
  DIR* dir_ = nullptr;
  std::string folder_;  // for folder listings, which keep no descriptor open
  std::string names_;
  std::vector<Entry> entries_;
  std::size_t next_ = 0;
};

class PosixFind final : public FindApi {
 public:
  FindHandle FindFirst(const char* pattern, FindDataA* data, FindPurpose purpose) override {
    try {
      std::string_view text(pattern);
      std::size_t slash = text.rfind('/');
      std::string_view folder = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash + 1);
      std::string_view names = text.substr(folder.size());
      if (names.empty()) return kInvalidFindHandle;
      auto listing = std::make_unique<Listing>();
      if (!listing->Open(folder, names, purpose) || !listing->Next(data)) return kInvalidFindHandle;
      return reinterpret_cast<FindHandle>(listing.release());
    } catch (const std::bad_alloc&) {
      return kInvalidFindHandle;
    }
  }

  std::int32_t FindNext(FindHandle handle, FindDataA* data) override {
    if (handle <= 0) return 0;
    try {
      return reinterpret_cast<Listing*>(handle)->Next(data) ? 1 : 0;
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }

  void FindClose(FindHandle handle) override {
    if (handle > 0) delete reinterpret_cast<Listing*>(handle);
  }

  bool IdentifyFolder(const char* path, FolderId* id) override {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    *id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
  }
};

}  // namespace

FindApi& SystemFind() {
  static PosixFind find;
  return find;
}

}  // namespace vantor::platform
