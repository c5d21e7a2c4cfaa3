// The registry entries of the component, written and removed here rather than by the platform's
// type-library registration, for three reasons:
// - the marshaler that carries the dual interfaces into another apartment looks the type library
//   up under locale 0, so that is where it is recorded (a lookup for any other locale falls back
//   to it as well);
// - the platform records the loader's "\\?\" form of the path; the plain path goes in;
// - the platform's removal fails for a library that is not registered, where removing nothing
//   must succeed.
//
// Layout, under the classes root:
//   CLSID\{Search}                 "Vantor.Search"; InprocServer32 (path, ThreadingModel
//                                  Apartment), ProgID, TypeLib, VERSION
//   Vantor.Search                  "Vantor.Search"; CLSID
//   TypeLib\{library}\5.0          "Vantor"; 0\win32 (or win64) the path, FLAGS 0, HELPDIR
//   Interface\{each interface}     its name; ProxyStubClsid(32) the type-library marshaler,
//                                  TypeLib with Version 5.0
//
// Beside a DLL of the other kind (32-bit and 64-bit), the two registry views may hold separate
// copies of a key or share one, and which keys they share differs between systems (Wine keeps
// its own copy of the Interface keys in each view, and one TypeLib key for both). Unregistration
// therefore removes this view's copy of everything, and then writes again in the other kind's view
// what it still needs and lost with it; the type library's key stays where it holds the other
// kind's entry, with HELPDIR naming that kind's folder.
#include "component/registration.h"

#include <olectl.h>

#include <string>

#include "component/interfaces.h"
#include "component/owners.h"
#include "platform/win32/module_path_win32.h"

namespace vantor::com {

namespace {

using surface::kProgId;
constexpr const wchar_t* kVersion = surface::kVersionText;
using surface::kTypeLibraryMarshaler;

std::wstring GuidText(REFGUID guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

std::wstring TypeLibKey() { return L"TypeLib\\" + GuidText(LIBID_Vantor); }
std::wstring ClassKey() { return L"CLSID\\" + GuidText(CLSID_Search); }
std::wstring InterfaceKey(const surface::Interface& entry) {
  return L"Interface\\" + GuidText(entry.iid);
}

// Sets one text value (nullptr: the key's default value), making the key as needed; `view`
// picks a registry view.
bool SetValue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value,
              REGSAM view = 0) {
  KeyOwner handle;
  if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, handle.put(),
                      nullptr) != ERROR_SUCCESS)
    return false;
  return RegSetValueExW(handle.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// Removes a key with everything below it; a key that is not there is removed already.
bool RemoveTree(HKEY root, const std::wstring& key) {
  const LONG status = RegDeleteTreeW(root, key.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// The key under which a scope's Software\Classes lies.
HKEY ScopeBase(Scope scope) {
  return scope == Scope::kUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// The classes root of a scope: the machine's classes root itself, or the user's classes key,
// made if the user has none yet (then held by `owner`). Null when it cannot be opened.
HKEY OpenClasses(Scope scope, KeyOwner& owner) {
  if (scope == Scope::kMachine) return HKEY_CLASSES_ROOT;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, owner.put(), nullptr) != ERROR_SUCCESS)
    return nullptr;
  return owner.get();
}

// The registry view of the DLL of the other kind (32-bit beside 64-bit), and its type library's
// entry.
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
constexpr const wchar_t* kOtherPlatform = sizeof(void*) == 8 ? L"win32" : L"win64";

std::wstring ScopeClasses(const std::wstring& key) { return L"Software\\Classes\\" + key; }

bool InOtherView(Scope scope, const std::wstring& key) {
  KeyOwner handle;
  return RegOpenKeyExW(ScopeBase(scope), ScopeClasses(key).c_str(), 0, KEY_READ | kOtherView,
                       handle.put()) == ERROR_SUCCESS;
}

// The in-process server that the other kind has registered in its view of the scope's registry,
// empty when there is none. Where there is one view only, this kind's own entry is gone by now.
std::wstring OtherKindServer(Scope scope) {
  const std::wstring key = ScopeClasses(ClassKey() + L"\\InprocServer32");
  KeyOwner handle;
  if (RegOpenKeyExW(ScopeBase(scope), key.c_str(), 0, KEY_QUERY_VALUE | kOtherView, handle.put()) !=
      ERROR_SUCCESS)
    return {};
  wchar_t path[MAX_PATH + 1] = {};
  DWORD bytes = sizeof(path) - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(handle.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path),
                       &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || !path[0])
    return L"\\";  // registered, in a folder that cannot be read
  return path;
}

// Writes again, in the other kind's view, a key of the same content for both kinds that it lost
// with this view's copy (where the views share the key): its default value, and one named value.
bool RestoreForOtherKind(Scope scope, const std::wstring& key, const std::wstring& value,
                         const wchar_t* name = nullptr, const std::wstring& namedValue = {}) {
  if (InOtherView(scope, key)) return true;
  const HKEY base = ScopeBase(scope);
  return SetValue(base, ScopeClasses(key), nullptr, value, kOtherView) &&
         (!name || SetValue(base, ScopeClasses(key), name, namedValue, kOtherView));
}

// Removes a key that nothing is left below; one that still holds keys stays.
bool RemoveIfEmpty(HKEY root, const std::wstring& key) {
  KeyOwner handle;
  const LONG opened = RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, handle.put());
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return false;
  DWORD subkeys = 0;
  if (RegQueryInfoKeyW(handle.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  handle.reset();
  if (subkeys != 0) return true;
  const LONG status = RegDeleteKeyW(root, key.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace

HRESULT RegisterServer(Scope scope) noexcept {
  try {
    KeyOwner owner;
    const HKEY classes = OpenClasses(scope, owner);
    if (!classes) return SELFREG_E_CLASS;
    const std::wstring path = platform::ModulePath();
    if (path.empty()) return SELFREG_E_CLASS;
    // The library must describe itself before anything points to it.
    Com<ITypeLib> library;
    const HRESULT loaded = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put());
    if (FAILED(loaded)) return loaded;

    const std::wstring libraryId = GuidText(LIBID_Vantor);
    const std::wstring version = TypeLibKey() + L"\\" + kVersion;
    const std::wstring folder = path.substr(0, path.find_last_of(L"\\/"));
    bool ok = SetValue(classes, version, nullptr, surface::kLibraryName) &&
              SetValue(classes, version + L"\\0\\" + surface::kPlatform, nullptr, path) &&
              SetValue(classes, version + L"\\FLAGS", nullptr, L"0") &&
              SetValue(classes, version + L"\\HELPDIR", nullptr, folder);
    for (const surface::Interface* entry : surface::kInterfaces) {
      const std::wstring key = InterfaceKey(*entry);
      ok = ok && SetValue(classes, key, nullptr, entry->name) &&
           SetValue(classes, key + L"\\ProxyStubClsid", nullptr, kTypeLibraryMarshaler) &&
           SetValue(classes, key + L"\\ProxyStubClsid32", nullptr, kTypeLibraryMarshaler) &&
           SetValue(classes, key + L"\\TypeLib", nullptr, libraryId) &&
           SetValue(classes, key + L"\\TypeLib", L"Version", kVersion);
    }
    if (!ok) return SELFREG_E_TYPELIB;

    const std::wstring clsid = ClassKey();
    ok = SetValue(classes, clsid, nullptr, kProgId) &&
         SetValue(classes, clsid + L"\\InprocServer32", nullptr, path) &&
         SetValue(classes, clsid + L"\\InprocServer32", L"ThreadingModel",
                  surface::kThreadingModel) &&
         SetValue(classes, clsid + L"\\ProgID", nullptr, kProgId) &&
         SetValue(classes, clsid + L"\\TypeLib", nullptr, libraryId) &&
         SetValue(classes, clsid + L"\\VERSION", nullptr, kVersion) &&
         SetValue(classes, kProgId, nullptr, kProgId) &&
         SetValue(classes, std::wstring(kProgId) + L"\\CLSID", nullptr, GuidText(CLSID_Search));
    return ok ? S_OK : SELFREG_E_CLASS;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT UnregisterServer(Scope scope) noexcept {
  try {
    KeyOwner owner;
    const HKEY classes = OpenClasses(scope, owner);
    if (!classes) return SELFREG_E_CLASS;
    // Each removal is tried, whatever happened to the one before.
    bool classesGone = RemoveTree(classes, ClassKey());
    classesGone = RemoveTree(classes, kProgId) && classesGone;
    bool libraryGone = true;
    for (const surface::Interface* entry : surface::kInterfaces)
      libraryGone = RemoveTree(classes, InterfaceKey(*entry)) && libraryGone;
    const std::wstring version = TypeLibKey() + L"\\" + kVersion;
    libraryGone = RemoveTree(classes, version + L"\\0\\" + surface::kPlatform) && libraryGone;

    const std::wstring otherServer = OtherKindServer(scope);
    KeyOwner otherEntry;
    const bool otherEntryHere =
        RegOpenKeyExW(classes, (version + L"\\0\\" + kOtherPlatform).c_str(), 0, KEY_READ,
                      otherEntry.put()) == ERROR_SUCCESS;
    otherEntry.reset();
    if (!otherServer.empty()) {
      const std::wstring libraryId = GuidText(LIBID_Vantor);
      classesGone =
          RestoreForOtherKind(scope, kProgId, kProgId) &&
          RestoreForOtherKind(scope, std::wstring(kProgId) + L"\\CLSID", GuidText(CLSID_Search)) &&
          classesGone;
      for (const surface::Interface* entry : surface::kInterfaces) {
        const std::wstring key = InterfaceKey(*entry);
        libraryGone =
            RestoreForOtherKind(scope, key, entry->name) &&
            RestoreForOtherKind(scope, key + L"\\ProxyStubClsid", kTypeLibraryMarshaler) &&
            RestoreForOtherKind(scope, key + L"\\ProxyStubClsid32", kTypeLibraryMarshaler) &&
            RestoreForOtherKind(scope, key + L"\\TypeLib", libraryId, L"Version", kVersion) &&
            libraryGone;
      }
    }
    if (!otherServer.empty() && otherEntryHere) {
      // The library's key here serves the other kind: its help folder is that kind's now.
      const std::wstring folder = otherServer.substr(0, otherServer.find_last_of(L"\\/"));
      libraryGone = SetValue(classes, version + L"\\HELPDIR", nullptr, folder) && libraryGone;
    } else {
      libraryGone = RemoveTree(classes, version) && libraryGone;
      libraryGone = RemoveIfEmpty(classes, TypeLibKey()) && libraryGone;
    }
    if (!classesGone) return SELFREG_E_CLASS;
    return libraryGone ? S_OK : SELFREG_E_TYPELIB;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace vantor::com
