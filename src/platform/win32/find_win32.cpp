// The find interface on Windows: the platform's own narrow find functions.

#include <windows.h>
// (first: the headers below need it)

#include "platform/find.h"

namespace vantor::platform {

static_assert(sizeof(FindDataA) == sizeof(WIN32_FIND_DATAA), "FindDataA must match the platform");

namespace {

class Win32Find final : public FindApi {
 public:
  FindHandle FindFirst(const char* pattern, FindDataA* data, FindPurpose) override {
    HANDLE handle = FindFirstFileA(pattern, reinterpret_cast<WIN32_FIND_DATAA*>(data));
    return reinterpret_cast<FindHandle>(handle);
  }
  std::int32_t FindNext(FindHandle handle, FindDataA* data) override {
    return FindNextFileA(reinterpret_cast<HANDLE>(handle),
                         reinterpret_cast<WIN32_FIND_DATAA*>(data));
  }
  void FindClose(FindHandle handle) override { ::FindClose(reinterpret_cast<HANDLE>(handle)); }

  bool IdentifyFolder(const char* path, FolderId* id) override {
    HANDLE folder = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(folder, &info) != 0;
    CloseHandle(folder);
    if (!known) return false;
    *id = {info.dwVolumeSerialNumber,
           (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return true;
  }
};

}  // namespace

FindApi& SystemFind() {
  static Win32Find find;
  return find;
}

}  // namespace vantor::platform
