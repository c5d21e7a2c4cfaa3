// The find interface on Windows: the platform's own narrow find functions. A listing owns its
// find handle and remembers the folder part of its pattern, so that the identity of the folder
// and of its entries can be asked by path.

#include <windows.h>
// (first: the headers below need it)

#include <new>
#include <string>
#include <string_view>

#include "platform/find.h"
#include "runtime/owner.h"

namespace vantor::platform {

static_assert(sizeof(FindDataA) == sizeof(WIN32_FIND_DATAA), "FindDataA must match the platform");

namespace {

// INVALID_HANDLE_VALUE (-1) is what these functions give for none.
using FindHandleOwner = Owner<ClosedBy<HANDLE, ::FindClose, -1>>;
using FileHandleOwner = Owner<ClosedBy<HANDLE, ::CloseHandle, -1>>;

// The platform's find ran out of memory: that is no empty folder, but a failure the search
// reports (error 7), not a listing lost unseen.
void ThrowIfOutOfMemory(DWORD error) {
  if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) throw std::bad_alloc();
}

bool IdentifyPath(const std::string& path, FolderId* id) {
  const FileHandleOwner folder(
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder.get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  *id = {info.dwVolumeSerialNumber,
         (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return true;
}

class Win32Listing final : public Listing {
 public:
  Win32Listing(FindHandleOwner handle, std::string folder)
      : handle_(std::move(handle)), folder_(std::move(folder)) {}

  bool Next(FindDataA* data) override {
    if (FindNextFileA(handle_.get(), reinterpret_cast<WIN32_FIND_DATAA*>(data))) return true;
    ThrowIfOutOfMemory(GetLastError());
    return false;
  }
  bool Identify(FolderId* id) override { return IdentifyPath(folder_.empty() ? "." : folder_, id); }
  bool IdentifyEntry(const char* name, FolderId* id) override {
    return IdentifyPath(folder_ + name, id);
  }

 private:
  FindHandleOwner handle_;
  std::string folder_;  // the pattern's folder part, with its separator
};

class Win32Find final : public Find {
 public:
  explicit Win32Find(const FindOptions& options) : options_(options) {}

  FindHandle First(std::string_view pattern, FindDataA* data, FindPurpose, Listing*,
                   FindHandle previous) override {
    previous.reset();  // each listing is read afresh by the platform
    const std::string_view text(pattern);
    const std::size_t cut = text.find_last_of("\\/");
    std::string folder(cut == std::string_view::npos ? std::string_view()
                                                     : text.substr(0, cut + 1));
    FindHandleOwner handle(
        FindFirstFileA(std::string(pattern).c_str(), reinterpret_cast<WIN32_FIND_DATAA*>(data)));
    if (!handle) {
      const DWORD error = GetLastError();
      ThrowIfOutOfMemory(error);
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES && options_.onError)
        options_.onError(folder, static_cast<int>(error));
      return nullptr;
    }
    return std::make_unique<Win32Listing>(std::move(handle), std::move(folder));
  }

 private:
  FindOptions options_;
};

class Win32FindApi final : public FindApi {
 public:
  std::unique_ptr<Find> NewFind(const FindOptions& options) override {
    return std::make_unique<Win32Find>(options);
  }
};

}  // namespace

unsigned CoresAvailable() noexcept {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

// The Windows find lists on the search's thread alone.
unsigned MostFindJobs() noexcept { return 1; }

FindApi& SystemFind() {
  static Win32FindApi find;
  return find;
}

}  // namespace vantor::platform
