// The operating system's narrow find interface (first / next / close) and the find record as the
// platform fills it.
#pragma once

#include <cstdint>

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
  std::uint32_t dwReserved0 = 0;
  std::uint32_t dwReserved1 = 0;
  char cFileName[260] = {};
  char cAlternateFileName[14] = {};
};

inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeHidden = 0x2;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;  // a link, on folders

// The path separator of this platform, in the role that "\" has on Windows.
#ifdef _WIN32
inline constexpr char16_t kPathSeparator = u'\\';
#else
inline constexpr char16_t kPathSeparator = u'/';
#endif

// What a listing will be used for. Only the directory bit (and the link bit) of the records of a
// folder listing is read, so a platform may leave the rest of those records unfilled.
enum class FindPurpose { kFolders, kFiles };

// Identity of a folder, for telling when a link leads back to a folder being searched.
struct FolderId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FolderId&, const FolderId&) = default;
};

// A find handle: greater than zero names an open listing, anything else means nothing to list.
using FindHandle = std::intptr_t;
inline constexpr FindHandle kInvalidFindHandle = -1;

class FindApi {
 public:
  virtual ~FindApi() = default;
  // Lists the entries of the folder that match the pattern's last component; fills `data` with
  // the first one.
  virtual FindHandle FindFirst(const char* pattern, FindDataA* data, FindPurpose purpose) = 0;
  // Fills `data` with the next entry; greater than zero when there was one.
  virtual std::int32_t FindNext(FindHandle handle, FindDataA* data) = 0;
  virtual void FindClose(FindHandle handle) = 0;
  // The identity of the folder a path leads to (following links), or false when it has none.
  virtual bool IdentifyFolder(const char* path, FolderId* id) = 0;
};

// The real find interface of this operating system.
FindApi& SystemFind();

// Owns an open find handle and closes it exactly once.
class FindOwner {
 public:
  explicit FindOwner(FindApi& api) noexcept : api_(api) {}
  FindOwner(const FindOwner&) = delete;
  FindOwner& operator=(const FindOwner&) = delete;
  ~FindOwner() { Close(); }

  FindHandle get() const noexcept { return handle_; }
  bool open() const noexcept { return handle_ > 0; }
  FindHandle First(const char* pattern, FindDataA* data, FindPurpose purpose) {
    Close();
    handle_ = api_.FindFirst(pattern, data, purpose);
    return handle_;
  }
  std::int32_t Next(FindDataA* data) { return api_.FindNext(handle_, data); }
  void Close() noexcept {
    if (handle_ > 0) api_.FindClose(handle_);
    handle_ = kInvalidFindHandle;
  }

 private:
  FindApi& api_;
  FindHandle handle_ = kInvalidFindHandle;
};

}  // namespace vantor::platform
