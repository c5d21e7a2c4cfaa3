// Under Wine: SearchFiles through the interface table against the platform's floor, a walk in
// the same two-pass order with FindFirstFileA / FindNextFileA that builds nothing.
// Usage: wine_bench vantor|floor DLL FOLDER PATTERN   (prints seconds and files found)
#include <windows.h>
// (first: the headers below need it)

#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "component/interfaces.h"

namespace {

// Floor adds to it as it recurses; the other mode overwrites it with the collection's count, so
// one printf serves both.
long long found = 0;

// `folder` must end in a backslash, since patterns and subfolder names are appended directly. The
// first pass descends into subfolders, the second counts this folder's own matches, so deeper
// files are counted first.
void Floor(const std::string& folder, const std::string& pattern) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "*.*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      // strcmp is non-zero for different names, so this skips the folder itself and its parent,
      // which would otherwise make the recursion endless.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && std::strcmp(data.cFileName, ".") &&
          std::strcmp(data.cFileName, ".."))
        Floor(folder + data.cFileName + "\\", pattern);
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }
  find = FindFirstFileA((folder + pattern).c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      // The pattern can match folders too; only files count.
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++found;
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }
}

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // The cast comes before the division to keep the fraction: 25,000,000 ticks at 10,000,000 a
  // second give 2.5.
  return static_cast<double>(b.QuadPart - a.QuadPart) / frequency.QuadPart;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: wine_bench vantor|floor DLL FOLDER PATTERN\n");
    return 2;
  }
  const std::string mode = argv[1], folder = argv[3], pattern = argv[4];
  CoInitialize(nullptr);
  LARGE_INTEGER start, end;
  if (mode == "floor") {
    QueryPerformanceCounter(&start);
    Floor(folder.back() == '\\' ? folder : folder + "\\", pattern);
    QueryPerformanceCounter(&end);
  } else {
    // Any mode other than "floor" comes here. The class object is requested straight from the
    // DLL's export, so the class need not be registered.
    HMODULE dll = LoadLibraryA(argv[2]);
    auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
        GetProcAddress(dll, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    _Search* search = nullptr;
    // The tests stop at the first failure, so `factory` is used only after it has been obtained.
    if (!getClassObject ||
        FAILED(
            getClassObject(CLSID_Search, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
        FAILED(factory->CreateInstance(nullptr, IID__Search, reinterpret_cast<void**>(&search)))) {
      std::fprintf(stderr, "cannot create a Search\n");
      return 1;
    }
    // Widens char by char without a code page conversion; ASCII arguments come through unchanged.
    std::wstring widePath(folder.begin(), folder.end()),
        widePattern(pattern.begin(), pattern.end());
    // Allocated before the clock starts, and freed below by this caller.
    BSTR path = SysAllocString(widePath.c_str()), names = SysAllocString(widePattern.c_str());
    QueryPerformanceCounter(&start);
    search->SearchFiles(path, names, VARIANT_TRUE);
    QueryPerformanceCounter(&end);
    // Fetching the collection and its count falls outside the measured time.
    _Files* files = nullptr;
    search->get_Files(&files);
    LONG count = 0;
    files->get_Count(&count);
    found = count;
    files->Release();
    search->Release();
    factory->Release();
    SysFreeString(path);
    SysFreeString(names);
  }
  std::printf("%.4f %lld\n", Seconds(start, end), found);
  CoUninitialize();
  return 0;
}
