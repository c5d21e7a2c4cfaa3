// The find interface on POSIX: a folder is read once, in the order the file system gives, and its
// matching entries are handed out one by one. Links are followed; stat runs only for what the
// purpose of the listing needs.
//
// The search lists each folder twice in a row (every entry for its subfolder pass, then the
// matches of its pattern for its file pass, with the subtree walked in between) and opens each
// subfolder while its parent's listing is open. Both are served cheaply: a folder listing keeps
// its folder open for the subfolders to be opened relative to it, and when it closes it hands its
// entries and its descriptor to the file pass of the same folder that follows.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/find.h"
#include "platform/wildcard.h"

namespace vantor::platform {

namespace {

// Folder listings that keep their descriptor open; deeper ones open by the whole path.
constexpr std::size_t kMaxOpenFolders = 128;

struct Entry {
  std::uint32_t nameOffset;
  unsigned char type;  // d_type
};

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// One folder as it was read: its entries and, while it is worth keeping, its descriptor.
struct FolderEntries {
  std::string folder;  // as the pattern named it, ending with "/" (or empty: the current folder)
  std::string names;   // each name ended by a NUL
  std::vector<Entry> entries;
  Descriptor fd;
};

// The entries a folder pass closed last on this thread, for the file pass that follows it.
thread_local FolderEntries lastFolderListing;

class Listing;
// The folder listings open on this thread, outermost first.
thread_local std::vector<Listing*> openFolders;

// Reads every entry of an open folder with getdents64, which leaves the descriptor open and
// needs no stream of its own.
bool ReadFolder(int fd, FolderEntries& out) {
  thread_local std::unique_ptr<char[]> buffer(new char[1 << 16]);
  for (;;) {
    const ssize_t got = getdents64(fd, buffer.get(), 1 << 16);
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
      const std::size_t length = std::strlen(entry->d_name);
      out.entries.push_back({static_cast<std::uint32_t>(out.names.size()), entry->d_type});
      out.names.append(entry->d_name, length + 1);
      at += entry->d_reclen;
    }
  }
}

class Listing {
 public:
  ~Listing() {
    if (!openFolders.empty() && openFolders.back() == this) openFolders.pop_back();
  }

  bool Open(std::string_view folder, std::string_view pattern, FindPurpose purpose,
            FolderEntries& kept) {
    purpose_ = purpose;
    pattern_.assign(pattern);
    if (purpose_ == FindPurpose::kFiles && kept.fd.get() >= 0 && kept.folder == folder) {
      listed_ = std::move(kept);  // read moments ago by the folder pass
      return true;
    }
    listed_.folder.assign(folder);
    listed_.fd = OpenFolder(folder);
    if (listed_.fd.get() < 0 || !ReadFolder(listed_.fd.get(), listed_)) return false;
    if (purpose_ == FindPurpose::kFolders) {
      if (openFolders.size() < kMaxOpenFolders) {
        openFolders.push_back(this);
      } else {
        listed_.fd.reset();  // deep in a descent: no descriptor kept a level
      }
    }
    return true;
  }

  // A folder pass hands its entries to the file pass that follows.
  void KeepForFilePass() {
    if (purpose_ != FindPurpose::kFolders) return;
    if (!openFolders.empty() && openFolders.back() == this) openFolders.pop_back();
    if (listed_.fd.get() < 0) return;  // the file pass reads afresh
    lastFolderListing = std::move(listed_);
  }

  // Fills the record with the next matching entry that still exists; false when there is none.
  bool Next(FindDataA* data) {
    while (next_ < listed_.entries.size()) {
      const Entry& entry = listed_.entries[next_++];
      const char* name = listed_.names.data() + entry.nameOffset;
      if (!WildcardMatch(pattern_, name)) continue;
      if (Fill(entry, name, data)) return true;
    }
    return false;
  }

  const std::string& folder() const { return listed_.folder; }
  int fd() const { return listed_.fd.get(); }

 private:
  // Relative to the open listing of the parent when there is one, else by the whole path.
  static Descriptor OpenFolder(std::string_view folder) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!openFolders.empty()) {
      const Listing* parent = openFolders.back();
      const std::string& base = parent->folder();
      if (parent->fd() >= 0 && folder.size() > base.size() + 1 &&
          folder.compare(0, base.size(), base) == 0 && folder.back() == '/') {
        const std::string name(folder.substr(base.size(), folder.size() - base.size() - 1));
        if (name.find('/') == std::string::npos && name != "." && name != "..")
          return Descriptor(openat(parent->fd(), name.c_str(), kFlags));
      }
    }
    const std::string path = folder.empty() ? std::string(".") : std::string(folder);
    return Descriptor(open(path.c_str(), kFlags));
  }

  bool StatEntry(const char* name, int flags, struct stat* st) const {
    return fstatat(listed_.fd.get(), name, st, flags) == 0;
  }

  bool Fill(const Entry& entry, const char* name, FindDataA* data) {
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
    }
    if (!link && purpose_ == FindPurpose::kFolders) {
      data->dwFileAttributes = kAttributeArchive | hidden;
      return true;
    }

    struct stat st;
    if (!StatEntry(name, 0, &st)) return false;  // a broken link, or gone since the listing
    if (S_ISDIR(st.st_mode)) {
      data->dwFileAttributes = kAttributeDirectory | (link ? kAttributeReparsePoint : 0) | hidden;
      return true;
    }
    data->dwFileAttributes =
        kAttributeArchive | hidden | ((st.st_mode & 0222) == 0 ? kAttributeReadOnly : 0);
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
  std::string pattern_;
  FolderEntries listed_;
  std::size_t next_ = 0;
};

class PosixFind final : public FindApi {
 public:
  FindHandle FindFirst(const char* pattern, FindDataA* data, FindPurpose purpose) override {
    // What the last folder pass left is good for this call only.
    FolderEntries kept = std::move(lastFolderListing);
    lastFolderListing = FolderEntries();
    try {
      std::string_view text(pattern);
      std::size_t slash = text.rfind('/');
      std::string_view folder =
          slash == std::string_view::npos ? std::string_view() : text.substr(0, slash + 1);
      std::string_view names = text.substr(folder.size());
      if (names.empty()) return kInvalidFindHandle;
      auto listing = std::make_unique<Listing>();
      if (!listing->Open(folder, names, purpose, kept) || !listing->Next(data))
        return kInvalidFindHandle;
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
    if (handle <= 0) return;
    auto* listing = reinterpret_cast<Listing*>(handle);
    listing->KeepForFilePass();
    delete listing;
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
