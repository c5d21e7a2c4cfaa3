// A host that uses Vantor.dll through its application manifest alone (manifest_client.exe.manifest
// beside it names the assembly "Vantor"; the DLL and its Vantor.manifest lie in the same folder),
// with nothing registered. Prints one line per check and "RESULT OK" when all hold.
#include <windows.h>
// (first: the headers below need it)

#include <cstdio>
#include <string>

#include "component/interfaces.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "OK" : "FAIL:", what);
  if (!ok) ++failures;
}

// The files of the program's own folder matching a pattern, found by a Search made from `clsid`.
LONG Count(REFCLSID clsid, const wchar_t* pattern) {
  _Search* search = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__Search,
                              reinterpret_cast<void**>(&search))))
    return -1;
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  folder.erase(folder.find_last_of(L'\\'));
  BSTR folderText = SysAllocString(folder.c_str()), patternText = SysAllocString(pattern);
  LONG count = -1;
  _Files* files = nullptr;
  if (SUCCEEDED(search->SearchFiles(folderText, patternText, VARIANT_FALSE)) &&
      SUCCEEDED(search->get_Files(&files))) {
    files->get_Count(&count);
    files->Release();
  }
  SysFreeString(folderText);
  SysFreeString(patternText);
  search->Release();
  return count;
}

}  // namespace

int main() {
  CoInitialize(nullptr);
  CLSID byName{};
  Check(CLSIDFromProgID(L"Vantor.Search", &byName) == S_OK, "the ProgID is known");
  Check(Count(byName, L"Vantor.manifest") == 1, "a Search made by ProgID finds the manifest");
  Check(Count(CLSID_Search, L"*.dll") == 1, "a Search made by class identity finds the DLL");
  CoUninitialize();
  if (failures == 0) std::printf("RESULT OK\n");
  return failures;
}
