// The find interface on POSIX: a folder is read once, in the order the file system gives, and its
// matching entries are handed out one by one. Links are followed (unless the options say not);
// stat runs only for what the purpose of the listing needs.
//
// Parts: Descriptor (owner of a file descriptor), FolderEntries (one read of one folder),
// OpenFolder (a path of any length, a part at a time), DescriptorPool and FolderNode (the open
// folders of one search), PosixListing (one open listing), PosixFind (the state of one search)
// and PosixFindApi.
//
// The search lists each folder twice (every entry for its subfolder pass, then the matches of its
// pattern for its file pass, with the subtree walked in between) and opens each subfolder while
// its parent's listing is open. So:
// - A folder is opened relative to the descriptor of a listing it is handed (its parent's, or the
//   previous listing of the same folder), never by a path that grows with the depth; no path the
//   kernel is given is longer than the platform's limit, whatever the depth.
// - The file pass takes the descriptor and the entries of the folder pass that just ended. The
//   entries serve again only when the folder provably has not changed since they were read: its
//   change and write times, asked when the file pass begins, are older than the moment of the
//   read by more than the coarsest tick of a file-system clock. A change after the read would have
//   stamped a time no older than the read. Otherwise the folder is read again through the same
//   descriptor. File systems that may not stamp a folder's times (network, FUSE, union) are
//   always read again. (A modification time alone, compared before and after, would miss a change
//   within the same tick of a coarse clock.)
// - A listing owns its entries and shares its folder (a FolderNode: the descriptor, the path
//   relative to its parent, its identity) with the listings opened relative to it; no listing
//   depends on another being open, so they may be closed in any order.
// - A tree deeper than the process may hold descriptors: the folder that opened longest ago gives
//   its descriptor up and opens it again, relative to its parent, when it is next needed.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/find.h"
#include "platform/posix/folder_read.h"
#include "platform/posix/read_ahead.h"
#include "platform/wildcard.h"

namespace vantor::platform {

namespace {

using posix::Descriptor;
using posix::Entry;
using posix::FolderRead;
using posix::kEntryBufferSize;
using posix::Lookup;
using posix::LookupsAhead;
using posix::OpenFolder;
using posix::ReadAhead;
using posix::ReadEntries;

// The read-ahead's window: folders read and not yet listed by the search, and their entries.
constexpr std::size_t kReadAheadFolders = 256;
constexpr std::size_t kReadAheadEntries = std::size_t{1} << 17;

// The coarsest tick of the clocks that stamp folders on the file systems trusted below (FAT keeps
// two seconds; the others are finer).
constexpr std::time_t kCoarsestTickSeconds = 2;

class FolderNode;

// One folder as it was read.
struct FolderEntries {
  std::string folder;  // as the pattern named it, ending with "/" (or empty: the current folder)
  std::shared_ptr<FolderNode> node;
  std::time_t readAt = 0;  // the file systems' clock (coarse) just before the read, in seconds
  bool read = false;       // the descriptor has been read from (and is no longer at the start)
  std::string names;       // each name ended by a NUL
  std::vector<Entry> entries;
  LookupsAhead ahead;  // made by the read-ahead right after the read; used where they fit
};

FileTime ToFileTime(const timespec& time) {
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

// The folders of one search that hold a descriptor, in the order they took it. When the process
// runs out of descriptors (a tree deeper than its limit), the one that took it longest ago gives
// it up; it is opened again from its parent when it is next needed.
// The pool keeps to half of the process's limit, so that the rest of the program (its output,
// the system log) still finds descriptors while a deep tree is searched.
class DescriptorPool {
 public:
  DescriptorPool() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      capacity = std::max<std::size_t>(8, static_cast<std::size_t>(limit.rlim_cur / 2));
  }
  std::list<FolderNode*> holders;
  std::size_t capacity = 4096;  // descriptors the folders of one search hold at most
  bool GiveOneUp(const FolderNode* keep);
};

// A folder the search has opened, shared by the listings of it and by the folders opened below it
// (so that none of them depends on another being open).
class FolderNode {
 public:
  // Opens `path` relative to `parent` (or to the current folder); null (errno set) when it could
  // not.
  static std::shared_ptr<FolderNode> Open(std::shared_ptr<DescriptorPool> pool,
                                          std::shared_ptr<FolderNode> parent,
                                          std::string_view path) {
    auto node = std::make_shared<FolderNode>(std::move(pool), std::move(parent), path);
    return node->Fd() >= 0 ? node : nullptr;
  }

  // The folder `path` of `parent` that the read-ahead opened as `fd`, which is `st`.
  static std::shared_ptr<FolderNode> Adopt(std::shared_ptr<DescriptorPool> pool,
                                           std::shared_ptr<FolderNode> parent,
                                           std::string_view path, Descriptor fd,
                                           const struct stat& st) {
    auto node = std::make_shared<FolderNode>(std::move(pool), std::move(parent), path);
    node->known_ = true;
    node->device_ = st.st_dev;
    node->inode_ = st.st_ino;
    if (node->pool_->holders.size() >= node->pool_->capacity)
      node->pool_->GiveOneUp(node->parent_.get());
    node->at_ = node->pool_->holders.insert(node->pool_->holders.end(), node.get());
    node->held_ = true;
    node->fd_ = std::move(fd);
    return node;
  }

  FolderNode(std::shared_ptr<DescriptorPool> pool, std::shared_ptr<FolderNode> parent,
             std::string_view path)
      : pool_(std::move(pool)), parent_(std::move(parent)), path_(path) {}
  ~FolderNode() {
    if (held_) pool_->holders.erase(at_);
  }

  // The folder's descriptor, opened again if it was given up; -1 (errno set) when it cannot be,
  // or when what the path now leads to is another folder.
  int Fd() {
    if (fd_.get() >= 0) return fd_.get();
    const int at = parent_ ? parent_->Fd() : AT_FDCWD;
    if (parent_ && at < 0) return -1;
    if (pool_->holders.size() >= pool_->capacity) pool_->GiveOneUp(parent_.get());
    Descriptor fd;
    for (;;) {
      fd = OpenFolder(at, path_);
      if (fd.get() >= 0 || (errno != EMFILE && errno != ENFILE)) break;
      if (!pool_->GiveOneUp(parent_.get())) break;
    }
    if (fd.get() < 0) return -1;
    if (known_) {
      struct stat st;
      if (fstat(fd.get(), &st) != 0) return -1;
      if (st.st_dev != device_ || st.st_ino != inode_) {
        errno = ESTALE;  // moved away while its descriptor was given up
        return -1;
      }
    }
    if (!held_) at_ = pool_->holders.insert(pool_->holders.end(), this);
    held_ = true;
    fd_ = std::move(fd);
    return fd_.get();
  }

  // Which folder this is; false when it cannot be told.
  bool Identify(FolderId* id) {
    if (!known_) {
      struct stat st;
      const int fd = Fd();
      if (fd < 0 || fstat(fd, &st) != 0) return false;
      device_ = st.st_dev;
      inode_ = st.st_ino;
      known_ = true;
    }
    *id = {static_cast<std::uint64_t>(device_), static_cast<std::uint64_t>(inode_)};
    return true;
  }

  void GiveUp() {
    FolderId remembered;  // to tell another folder from this one when it is opened again
    Identify(&remembered);
    fd_ = Descriptor();
    pool_->holders.erase(at_);
    held_ = false;
  }

 private:
  std::shared_ptr<DescriptorPool> pool_;
  std::shared_ptr<FolderNode> parent_;  // null: `path_` is relative to the current folder
  std::string path_;                    // relative to the parent
  Descriptor fd_;                       // closed while given up
  bool known_ = false;                  // device_ and inode_ are the folder's
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool held_ = false;  // fd_ is open and at_ is its place among the pool's holders
  std::list<FolderNode*>::iterator at_;
};

bool DescriptorPool::GiveOneUp(const FolderNode* keep) {
  for (FolderNode* holder : holders) {
    if (holder == keep) continue;
    holder->GiveUp();
    return true;
  }
  return false;
}

class PosixListing final : public Listing {
 public:
  PosixListing(std::shared_ptr<const FindOptions> options, FindPurpose purpose,
               std::string_view pattern)
      : options_(std::move(options)), purpose_(purpose), pattern_(pattern, options_->letterCase) {}

  bool Next(FindDataA* data) override {
    while (next_ < listed_.entries.size()) {
      const std::size_t index = next_++;
      const Entry& entry = listed_.entries[index];
      const char* name = listed_.names.data() + entry.nameOffset;
      if (!pattern_.Matches(name)) continue;
      if (Fill(index, entry, name, data)) return true;
    }
    return false;
  }

  bool Identify(FolderId* id) override { return listed_.node->Identify(id); }

  bool IdentifyEntry(const char* name, FolderId* id) override {
    struct stat st;
    const int fd = listed_.node->Fd();
    if (fd < 0 || fstatat(fd, name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) return false;
    *id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
  }

  FolderEntries& listed() { return listed_; }
  // The folder in the read-ahead that this listing came from, for its subfolders; or null.
  ReadAhead::Folder* ahead() const { return ahead_; }
  void set_ahead(ReadAhead::Folder* folder) { ahead_ = folder; }

 private:
  // A lookup of the entry, its own (`own`: not following a link, to learn its type) or the one its
  // record is made from: the one made ahead when there is one, else made now.
  // `birth`, when given, receives the birth time (tv_nsec -1: none recorded).
  bool StatEntry(std::size_t index, const char* name, bool own, int flags, struct stat* st,
                 timespec* birth = nullptr) const {
    if (const Lookup* ahead = listed_.ahead.Find(index, flags, own)) {
      ahead->Load(st);
      if (birth) *birth = ahead->btim;
      if (ahead->error == 0) return true;
      errno = ahead->error;
    } else {
      const int fd = listed_.node->Fd();
      timespec born;
      if (fd >= 0 && posix::LookUp(fd, name, flags, st, birth ? birth : &born)) return true;
    }
    if (errno != ENOENT && options_->onError) options_->onError(listed_.folder + name, errno);
    return false;
  }

  bool Fill(std::size_t index, const Entry& entry, const char* name, FindDataA* data) {
    *data = FindDataA();
    std::size_t length = std::strlen(name);
    if (length >= sizeof data->cFileName) length = sizeof data->cFileName - 1;
    std::memcpy(data->cFileName, name, length);
    const std::uint32_t hidden = name[0] == '.' ? kAttributeHidden : 0;

    bool link = entry.type == DT_LNK;
    data->dwReserved0 = entry.type;
    // A search that lists folders as results wants their times too.
    const bool folderRecord = purpose_ == FindPurpose::kFiles && options_->folderRecords;
    if (entry.type == DT_DIR && !folderRecord) {
      data->dwFileAttributes = kAttributeDirectory | hidden;
      return true;
    }
    if (entry.type == DT_UNKNOWN) {
      struct stat own;
      if (!StatEntry(index, name, true, AT_SYMLINK_NOFOLLOW, &own)) return false;
      link = S_ISLNK(own.st_mode);
      data->dwReserved0 = IFTODT(own.st_mode);
      if (!link && S_ISDIR(own.st_mode) && !folderRecord) {
        data->dwFileAttributes = kAttributeDirectory | hidden;
        return true;
      }
    }
    if (!link && purpose_ == FindPurpose::kFolders) {
      data->dwFileAttributes = kAttributeArchive | hidden;
      return true;
    }

    struct stat st;
    timespec birth;
    const bool follow = !link || options_->followLinks;
    if (!StatEntry(index, name, false, follow ? 0 : AT_SYMLINK_NOFOLLOW, &st, &birth))
      return false;  // a broken link, or gone since the listing
    data->dwReserved0 = IFTODT(st.st_mode);
    if (S_ISDIR(st.st_mode)) {
      data->dwFileAttributes = kAttributeDirectory | (link ? kAttributeReparsePoint : 0) | hidden;
      if (!folderRecord) return true;
    } else {
      data->dwFileAttributes = kAttributeArchive | hidden | (follow ? 0 : kAttributeReparsePoint) |
                               ((st.st_mode & 0222) == 0 ? kAttributeReadOnly : 0);
      const auto size = static_cast<std::uint64_t>(st.st_size);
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
    return true;
  }

  std::shared_ptr<const FindOptions> options_;  // shared with the find, which may go first
  FindPurpose purpose_;
  Wildcard pattern_;  // the last component of the pattern
  FolderEntries listed_;
  std::size_t next_ = 0;  // the entry to look at next
  ReadAhead::Folder* ahead_ = nullptr;
};

// The state of one search: the options, the read buffer, what it learned of the devices.
class PosixFind final : public Find {
 public:
  explicit PosixFind(const FindOptions& options)
      : options_(std::make_shared<const FindOptions>(options)), jobs_(Jobs(options.jobs)) {}

  FindHandle First(const char* pattern, FindDataA* data, FindPurpose purpose, Listing* parent,
                   FindHandle previous) override {
    try {
      const std::string_view text(pattern);
      const std::size_t slash = text.rfind('/');
      const std::string_view folder =
          slash == std::string_view::npos ? std::string_view() : text.substr(0, slash + 1);
      const std::string_view names = text.substr(folder.size());
      if (names.empty()) return nullptr;
      auto listing = std::make_unique<PosixListing>(options_, purpose, names);
      FolderEntries& listed = listing->listed();
      // Only this file's own listings are handed back to it.
      auto* before = dynamic_cast<PosixListing*>(previous.get());
      auto* holder = dynamic_cast<PosixListing*>(parent);
      if (purpose == FindPurpose::kFolders && names == "*.*") {
        FindHandle served;
        if (FromReadAhead(folder, holder, listing, data, &served)) return served;
      } else if (ahead_ && purpose == FindPurpose::kFiles) {
        ahead_->ExpectFiles(names);
        // The walk is done with the subfolders of the folder whose pass just ended.
        if (before && before->ahead()) ahead_->Done(before->ahead());
      }
      if (before && before->listed().folder == folder && before->listed().node) {
        listed = std::move(before->listed());
        previous.reset();
        if (!Unchanged(listed) && !ReadAgain(listed)) return Failed(listed.folder);
      } else {
        listed.folder.assign(folder);
        // Relative to the listing whose folder is the longest start of this one.
        const FolderEntries* base = nullptr;
        for (PosixListing* candidate : {before, holder}) {
          if (!candidate || !candidate->listed().node) continue;
          const std::string& at = candidate->listed().folder;
          if (at.size() < folder.size() && folder.compare(0, at.size(), at) == 0 &&
              (at.empty() || at.back() == '/') && (!base || at.size() > base->folder.size()))
            base = &candidate->listed();
        }
        std::string_view rest = folder;
        if (base) {
          rest.remove_prefix(base->folder.size());
          while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        }
        listed.node = FolderNode::Open(pool_, base ? base->node : nullptr, rest);
        previous.reset();
        if (!listed.node || !Read(listed)) return Failed(listed.folder);
      }
      if (!listing->Next(data)) return nullptr;
      return listing;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

 private:
  FindHandle Failed(const std::string& folder) const {
    if (options_->onError)
      options_->onError(folder.empty() ? std::string_view(".") : folder, errno);
    return nullptr;
  }

  // Reads every entry of the open folder from its start. False (errno set) when it could not.
  bool Read(FolderEntries& folder) {
    if (!buffer_) buffer_.reset(new char[kEntryBufferSize]);
    folder.names.clear();
    folder.entries.clear();
    folder.ahead = LookupsAhead();
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    folder.readAt = now.tv_sec;
    const int fd = folder.node->Fd();
    if (fd < 0) return false;
    if (folder.read && lseek(fd, 0, SEEK_SET) != 0) return false;
    folder.read = true;
    return ReadEntries(fd, buffer_.get(), folder.names, folder.entries);
  }

  // True when the entries read before still are the folder's entries: its change and write
  // times are older than the read by more than a tick, so no change came after the read.
  bool Unchanged(const FolderEntries& folder) {
    struct stat now;
    const int fd = folder.node->Fd();
    if (fd < 0 || fstat(fd, &now) != 0) return false;
    const std::time_t settled = folder.readAt - kCoarsestTickSeconds;
    return now.st_mtim.tv_sec < settled && now.st_ctim.tv_sec < settled &&
           KeepsFolderTimes(fd, now.st_dev);
  }

  // Reads the folder again, for a file pass that cannot prove it unchanged. The lookups made
  // ahead stay when it holds the same entries as before and its times have not moved since they
  // were made (a file system whose folder times are not trusted, or a folder changed moments
  // before it was first read): they are then as recent as when the first reading serves.
  bool ReadAgain(FolderEntries& folder) {
    if (folder.ahead.empty()) return Read(folder);
    LookupsAhead ahead = std::move(folder.ahead);
    const std::string names = folder.names;
    const std::vector<Entry> entries = folder.entries;
    if (!Read(folder)) return false;
    struct stat now;
    const int fd = folder.node->Fd();
    const auto same = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (fd >= 0 && fstat(fd, &now) == 0 && same(now.st_mtim, ahead.folder.st_mtim) &&
        same(now.st_ctim, ahead.folder.st_ctim) && folder.names == names &&
        std::equal(folder.entries.begin(), folder.entries.end(), entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) {
                     return a.nameOffset == b.nameOffset && a.type == b.type;
                   }))
      folder.ahead = std::move(ahead);
    return true;
  }

  static unsigned Jobs(unsigned asked) {
    if (asked > 0) return asked;
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return std::max(1, CPU_COUNT(&cores));
    return std::max(1u, std::thread::hardware_concurrency());
  }

  // The read-ahead of a walk with more than one job, made at its first folder; else null.
  ReadAhead* Ahead() {
    if (ahead_ || jobs_ <= 1) return ahead_.get();
    ReadAhead::Settings settings;
    settings.workers = jobs_ - 1;
    settings.folderPattern = "*.*";
    settings.followLinks = options_->followLinks;
    // Each folder read ahead holds a descriptor: a small share of what the process may hold.
    settings.maxFolders = std::clamp<std::size_t>(pool_->capacity / 8, 1, kReadAheadFolders);
    settings.maxEntries = kReadAheadEntries;
    ahead_ = std::make_unique<ReadAhead>(std::move(settings));
    return ahead_.get();
  }

  // A folder pass served by the read-ahead: the walk's first folder, or the next subfolder of a
  // folder that it served. False when it has nothing for this folder (which is then read here,
  // as without it); else `*served` is the listing, or empty when the folder could not be read or
  // holds nothing.
  bool FromReadAhead(std::string_view folder, PosixListing* holder,
                     std::unique_ptr<PosixListing>& listing, FindDataA* data, FindHandle* served) {
    ReadAhead* ahead = Ahead();
    if (!ahead) return false;
    ReadAhead::Folder* wanted = nullptr;
    std::string_view name = folder;  // relative to the holder's folder
    if (!holder) {
      wanted = ahead->Root(std::string(folder), AT_FDCWD);
    } else if (holder->ahead() && holder->listed().node) {
      const std::string& up = holder->listed().folder;
      if (folder.size() < up.size() + 2 || folder.compare(0, up.size(), up) != 0 ||
          folder.back() != '/')
        return false;
      name = folder.substr(up.size(), folder.size() - up.size() - 1);
      if (name.find('/') != std::string_view::npos) return false;
      wanted = ahead->Child(holder->ahead(), name);
    }
    if (!wanted) return false;
    int error = 0;
    std::unique_ptr<FolderRead> read = ahead->Take(wanted, &error);
    if (!read) {
      if (error == 0) return false;
      errno = error;
      Failed(std::string(folder));
      return true;
    }
    FolderEntries& listed = listing->listed();
    listed.folder = std::move(read->folder);
    listed.node = FolderNode::Adopt(pool_, holder ? holder->listed().node : nullptr, name,
                                    std::move(read->fd), read->ahead.folder);
    listed.readAt = read->readAt;
    listed.read = true;
    listed.names = std::move(read->names);
    listed.entries = std::move(read->entries);
    listed.ahead = std::move(read->ahead);
    listing->set_ahead(wanted);
    if (listing->Next(data)) served->reset(listing.release());
    return true;
  }

  // Whether the file system of the open folder `fd` on `device` stamps its folders' times on
  // every change; asked once a device.
  bool KeepsFolderTimes(int fd, dev_t device) {
    for (const auto& [known, keeps] : devices_)
      if (known == device) return keeps;
    struct statfs info;
    const bool keeps = fstatfs(fd, &info) == 0 && StampsFolderTimes(info.f_type);
    devices_.emplace_back(device, keeps);
    return keeps;
  }

  static bool StampsFolderTimes(long type) {
    switch (type) {
      case EXT4_SUPER_MAGIC:  // also ext2 and ext3
      case TMPFS_MAGIC:
      case BTRFS_SUPER_MAGIC:
      case XFS_SUPER_MAGIC:
      case F2FS_SUPER_MAGIC:
      case 0x2fc12fc1:  // ZFS
        return true;
      default:
        return false;
    }
  }

  std::shared_ptr<const FindOptions> options_;
  std::shared_ptr<DescriptorPool> pool_ = std::make_shared<DescriptorPool>();
  std::unique_ptr<char[]> buffer_;               // for getdents64
  std::vector<std::pair<dev_t, bool>> devices_;  // which devices stamp folder times
  unsigned jobs_;                                // threads that read folders, this one among them
  std::unique_ptr<ReadAhead> ahead_;             // of a recursive walk with more than one job
};

class PosixFindApi final : public FindApi {
 public:
  std::unique_ptr<Find> NewFind(const FindOptions& options) override {
    return std::make_unique<PosixFind>(options);
  }
};

}  // namespace

FindApi& SystemFind() {
  static PosixFindApi find;
  return find;
}

}  // namespace vantor::platform
