// The operating system's narrow find interface (first / next / close) and the find record as the
// platform fills it: the seam between a search and the platform, private to the library (a client
// sets SearchOptions, from which the search derives the FindOptions).
//
// Parts of this file:
// - FindDataA and the attribute bits: the record as the platform's narrow find fills it.
// - Listing and FindHandle: one open listing of one folder, and the owner that closes it.
// - Find: the find state of one search, which opens the listings; FindOptions tune it.
// - FindApi: where a search gets its Find from; SystemFind() is this platform's.
//
// Rules. Every listing is owned by its caller through a FindHandle and closed when that owner
// lets go; listings do not lean on one another, so they may be closed in any order and on any way
// out. A Find keeps the state of one search (buffers, the error hook) and is used on one thread at
// a time; nothing of it lives in per-thread or global variables. The parent of a folder is handed
// to First explicitly, so that an implementation can open the folder relative to it instead of
// by a path that grows with the depth.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <vantor/letter_case.h>

namespace vantor::platform {

struct FileTime {
  std::uint32_t dwLowDateTime = 0;
  std::uint32_t dwHighDateTime = 0;
};

// Laid out like the platform's narrow find record.
struct FindDataA {
  std::uint32_t dwFileAttributes = 0;
  FileTime ftCreationTime;
  FileTime ftLastAccessTime;
  FileTime ftLastWriteTime;
  std::uint32_t nFileSizeHigh = 0;
  std::uint32_t nFileSizeLow = 0;
  // On POSIX the entry's file type as a d_type value (DT_REG, DT_DIR, DT_LNK, DT_FIFO, DT_SOCK,
  // DT_CHR, DT_BLK): of what a followed link leads to, of the link itself when links are not
  // followed. The Windows find leaves it as the platform gives it.
  std::uint32_t dwReserved0 = 0;
  std::uint32_t dwReserved1 = 0;
  char cFileName[260] = {};
  char cAlternateFileName[14] = {};
};

inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeHidden = 0x2;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;  // a link

// The path separator of this platform, in the role that "\" has on Windows.
#ifdef _WIN32
inline constexpr char16_t kPathSeparator = u'\\';
#else
inline constexpr char16_t kPathSeparator = u'/';
#endif

// True for a character that separates folders in a path on this platform (Windows takes "/"
// as well as "\").
constexpr bool IsPathSeparator(char16_t c) noexcept {
#ifdef _WIN32
  return c == u'\\' || c == u'/';
#else
  return c == u'/';
#endif
}

// How the letters of a file-name pattern match those of a name (platform/wildcard.h).
using vantor::LetterCase;

// What a listing will be used for. Only the directory bit (and the link bit) of the records of a
// folder listing is read, so a platform may leave the rest of those records unfilled, and after
// the first record leave out entries that it knows are no folders; the same holds for a file
// listing whose records are wanted for their names alone (kNames), where an entry that the
// listing tells is no folder needs no lookup at all.
enum class FindPurpose : std::uint8_t { kFolders, kFiles, kNames };

// Identity of a folder, for telling when a link leads back to a folder being searched.
struct FolderId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FolderId&, const FolderId&) = default;
};

// One open listing of one folder: the entries that match its pattern, handed out in turn.
class Listing {
 public:
  virtual ~Listing() = default;  // closes the listing
  // Fills `data` with the next matching entry; false when there is none.
  virtual bool Next(FindDataA* data) = 0;
  // The identity of the listed folder; false when it has none.
  virtual bool Identify(FolderId* id) = 0;
  // The identity of the folder that the entry `name` of the listed folder leads to, following
  // links; false when it leads to no folder.
  virtual bool IdentifyEntry(const char* name, FolderId* id) = 0;
  // The open descriptor of the listed folder, as the listing opened it (POSIX), valid while the
  // listing is; -1 when there is none.
  virtual int FolderDescriptor() { return -1; }
  // The rows of the file pass that this listing serves, made ahead from the very reading it lists
  // (FileRows): the record just given (by First or Next) and those after it, made into rows,
  // valid while the listing is open; every record of the reading, or those of one piece of a
  // big one, after which Next goes on. False when there are none; then the caller makes the
  // rows from the records. Asked after each record.
  virtual bool TakeRows(std::string_view* rows, std::size_t* results) {
    static_cast<void>(rows);
    static_cast<void>(results);
    return false;
  }
};

// Makes the rows of a folder's file pass on another thread (native only): the search's steps of
// its file pass and its sink's rows, run ahead of the search by a find that reads folders ahead.
class FileRowMaker {
 public:
  virtual ~FileRowMaker() = default;
  // The rows that follow are of the folder `folder` (narrow, as the search names it, ending with
  // its separator).
  virtual void StartFolder(std::string_view folder) = 0;
  // Appends the rows of the record that the file pass's listing gives next, counting its results;
  // false when the search must make this folder's rows itself (a step would report a failure).
  // Throws std::bad_alloc when memory runs out.
  virtual bool Add(const FindDataA& record, std::string& rows, std::size_t& results) = 0;
};
class FileRows {
 public:
  virtual ~FileRows() = default;
  // The last part of the file pass's pattern, as the listings match it.
  virtual const std::string& pattern() const noexcept = 0;
  // Whether the file pass's records are wanted for their names only (FindPurpose::kNames).
  virtual bool namesOnly() const noexcept = 0;
  // A maker for one thread; null when none can be made.
  virtual std::unique_ptr<FileRowMaker> NewMaker() const = 0;
};

// The owner of an open listing; an empty one means that there is nothing to list.
using FindHandle = std::unique_ptr<Listing>;

class WalkRules;  // walk_rules.h

struct FindOptions {
  // A link is listed as what it leads to (a link to a folder as a folder with the link bit);
  // when false, as itself: an entry with the link bit that is no folder.
  bool followLinks = true;
  // With links followed, a link that leads nowhere is listed as itself (an entry with the link
  // bit, its own size and times) instead of being left out. (Native build only.)
  bool brokenLinks = false;
  // Told of every folder that could not be opened or read (once, though its two passes meet it;
  // the folder a search starts in too, when it is missing), and of every entry that could not be
  // looked up for a reason other than being gone (its path as the pattern names it, and the
  // system's error number: ENOMEM when memory ran out). A pattern that matches nothing is no
  // error.
  std::function<void(std::string_view path, int error)> onError;
  // Threads that read folders and look up entries for a recursive walk, the search's own among
  // them; 0: as many as the cores available to the process; at most MostFindJobs(). With more
  // than one, folders are read ahead of the walk on the others, in its order; what the search
  // receives is the same. (Native build only; the Windows find lists on the search's thread.)
  unsigned jobs = 0;
  // Which folders the walk enters, for a find that reads ahead of it; null: every folder.
  std::shared_ptr<const WalkRules> rules;
  // The native build's own (the Windows find reads patterns as the platform does):
  // How the letters of a pattern match those of a name.
  LetterCase letterCase = LetterCase::kAsciiIgnored;
  // The records of folders in a file listing are filled like those of files (their times), for a
  // search that lists folders as results.
  bool folderRecords = false;
  // Every lookup of an entry's metadata is made when the search reaches the entry, none ahead of
  // it on other threads: for a search whose results change the tree (commands run on them), where
  // a file that grows in place after a lookup ahead would be judged by its old size. Folders are
  // still read ahead, and served only when provably unchanged since.
  bool lookupsWhenReached = false;
  // Nothing runs between the passes of a folder that may change it (no callback of the walk's,
  // no command on a result): a reading made or proven to be the folder's for one listing serves
  // the next listing of the same folder without another proof, when no other listing was asked
  // for in between. (Native build only.)
  bool provenOncePerPass = false;
  // The entries that the ignore files of the listed folders leave out are not listed (the
  // native build's: platform/posix/ignore_stack.h), nor looked up; the rules of a folder are
  // read from its descriptor when it is opened. The walk lists each folder relative to its
  // parent's listing (First's `parent`), so the find knows the folders above it.
  bool ignoreFiles = false;
  // When given, a find that reads folders ahead may make their file passes' rows too, for
  // Listing::TakeRows. (Native build only.)
  std::shared_ptr<const FileRows> rows;
};

// The find state of one search.
class Find {
 public:
  virtual ~Find() = default;
  // Lists the entries of the folder that `pattern`'s folder part names that match its last
  // component, and fills `data` with the first; an empty handle when there is none. Running out
  // of memory is no empty folder: it throws std::bad_alloc (after telling onError).
  // `parent`, when given, is an open listing of the folder that holds the listed one (the pattern
  // then names the folder as the parent's folder followed by one name). `previous`, when given,
  // is a listing that has just ended; if it listed the same folder, its entries may serve again
  // as long as the folder has provably not changed since they were read. Both are listings of
  // this find, of folders that the pattern's folder starts with (a find may tell them by where
  // their folder ends in the pattern and by its last name, without reading the whole path: a
  // walk thousands of levels deep would otherwise read its path again at every level).
  // `pattern` is followed by a NUL in memory.
  virtual FindHandle First(std::string_view pattern, FindDataA* data, FindPurpose purpose,
                           Listing* parent = nullptr, FindHandle previous = nullptr) = 0;
  // True when Listing::Identify tells the folder that the listing opened (from its open
  // descriptor), so that decisions about a folder can be taken from what was opened; false when
  // a listing names its folder by path only, and an entry's identity must be asked before.
  virtual bool IdentifiesWhatItOpens() const noexcept { return false; }
};

class FindApi {
 public:
  virtual ~FindApi() = default;
  // A new find state for one search.
  virtual std::unique_ptr<Find> NewFind(const FindOptions& options) = 0;
};

// The real find interface of this operating system.
FindApi& SystemFind();

// The cores this process may run on, and the most threads a find reads folders with (more would
// only take turns on the cores, and take threads from the rest of the machine).
inline constexpr unsigned kJobsPerCore = 4;
unsigned CoresAvailable() noexcept;
unsigned MostFindJobs() noexcept;

}  // namespace vantor::platform
