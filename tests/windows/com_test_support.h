// Helpers for the clients that test Vantor.dll under Wine.
#pragma once

#include <windows.h>
// (first: the headers below need it)

#include <gtest/gtest.h>
#include <oaidl.h>
#include <ocidl.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "component/interfaces.h"
#include "component/owners.h"

namespace vantor::wintest {

// The identities the tests expect, written out here rather than taken from the component's table:
// inside this namespace they hide the component's declarations of the same names, so that every
// check compares the component against these.
inline constexpr GUID LIBID_Vantor = {
    0x626DB773, 0xBAA0, 0x4AFD, {0xB1, 0x02, 0xAF, 0x5C, 0x1B, 0x7C, 0xE8, 0x97}};
inline constexpr IID IID__Search = {
    0x41FCF3C2, 0x1259, 0x41EA, {0xBF, 0x3E, 0x10, 0x5D, 0xB8, 0x53, 0x83, 0x66}};
inline constexpr CLSID CLSID_Search = {
    0xFEEC5E15, 0x8B2D, 0x4E41, {0xA1, 0x6C, 0x89, 0xA5, 0x06, 0x9A, 0x17, 0xB1}};
inline constexpr IID IID__Files = {
    0x5C1B70B1, 0x8255, 0x48C4, {0x9F, 0xD4, 0x54, 0xA2, 0xEC, 0x43, 0xEC, 0xC2}};
inline constexpr CLSID CLSID_Files = {
    0x7E61FF7C, 0xDE54, 0x455C, {0x92, 0x2D, 0x03, 0xE6, 0x88, 0xCB, 0x0B, 0xF0}};
inline constexpr IID IID__File = {
    0x7305CAAC, 0x4370, 0x4798, {0xAE, 0xF0, 0x65, 0x94, 0x33, 0xE0, 0x18, 0xB5}};
inline constexpr CLSID CLSID_File = {
    0x82F73015, 0xC5EF, 0x445B, {0x8B, 0x3B, 0x96, 0x9A, 0x20, 0x4D, 0x2E, 0x87}};

using com::Bstr;
using com::Com;

// A text to hand to the component, and the text a BSTR holds.
inline Bstr NewText(const std::wstring& text) {
  return Bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}
inline std::wstring TextOf(const Bstr& text) {
  return text ? std::wstring(text.get(), SysStringLen(text.get())) : std::wstring();
}

// The folder of the running test program, where Vantor.dll lies too.
inline std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring full(path, length);
  return full.substr(0, full.find_last_of(L"\\/") + 1);
}
inline std::wstring DllPath() { return ProgramFolder() + L"Vantor.dll"; }

// An exported function of a loaded module as its own type, null when it is not exported. (Through
// the one function type that may be cast to any other without a warning.)
template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// A folder tree made by the test under the temporary folder, removed afterwards.
class TempTree {
 public:
  TempTree() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = std::wstring(temp) + L"vantor-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter_++);
    CreateDirectoryW(root_.c_str(), nullptr);
  }
  ~TempTree() { Remove(root_); }
  const std::wstring& root() const { return root_; }
  std::wstring Path(const std::wstring& relative) const { return root_ + L"\\" + relative; }
  void Folder(const std::wstring& relative) const {
    CreateDirectoryW(Path(relative).c_str(), nullptr);
  }
  // A file of `size` bytes whose write time is `written` (a file time).
  void File(const std::wstring& relative, DWORD size, ULONGLONG written) const {
    HANDLE h = CreateFileW(Path(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string bytes(size, 'x');
    DWORD done = 0;
    if (size) WriteFile(h, bytes.data(), size, &done, nullptr);
    FILETIME time{static_cast<DWORD>(written), static_cast<DWORD>(written >> 32)};
    SetFileTime(h, nullptr, nullptr, &time);
    CloseHandle(h);
  }

 private:
  static void Remove(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring child = path + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) Remove(child);
          RemoveDirectoryW(child.c_str());
        } else {
          SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileW(child.c_str());
        }
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
  }
  std::wstring root_;
  static inline int counter_ = 0;
};

// The whole-second date-time value of a file time, in UTC.
inline double DateOfFileTime(ULONGLONG time) {
  FILETIME ft{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  SYSTEMTIME st;
  FileTimeToSystemTime(&ft, &st);
  st.wMilliseconds = 0;
  double date = 0;
  SystemTimeToVariantTime(&st, &date);
  return date;
}

inline std::string Narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}

}  // namespace vantor::wintest
