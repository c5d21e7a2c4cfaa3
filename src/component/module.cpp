// The library's entry points: load entry, class object, unload check and registration.
#include <windows.h>
// (first: the headers below need it)

#include <olectl.h>

#include <string>
#include <vector>

#include "component/objects.h"

namespace vantor::com {

std::wstring ModulePath();

namespace {

class SearchFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The class object lives as long as the library; LockServer keeps the library loaded.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
      Ref<Search> search = Search::Create();
      return static_cast<SearchObject*>(search.get())->QueryInterface(riid, object);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      ++serverLocks;
    else
      --serverLocks;
    return S_OK;
  }
};

SearchFactory searchFactory;

std::wstring GuidText(REFGUID guid) {
  wchar_t text[64];
  StringFromGUID2(guid, text, 64);
  return text;
}

LONG SetValue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY handle = nullptr;
  LONG status =
      RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return status;
}

const wchar_t kProgId[] = L"Vantor.Search";
const SYSKIND kSysKind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
const wchar_t* const kPlatform = sizeof(void*) == 8 ? L"win64" : L"win32";

// Whether the DLL of the other kind (32-bit beside 64-bit) still has the class registered in its
// view of the registry. Where there is one view only, this kind's own entry is gone by now.
bool OtherKindRegistered() {
  const REGSAM otherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  const std::wstring key =
      L"Software\\Classes\\CLSID\\" + GuidText(CLSID_Search) + L"\\InprocServer32";
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | otherView, &handle) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(handle);
  return true;
}

// Removes this kind's entries (TypeLib\{id}\5.0\<locale>\win32 or win64) of every locale, and a
// locale's key once it holds nothing else.
bool RemoveTypeLibEntries() {
  const std::wstring version = L"TypeLib\\" + GuidText(LIBID_Vantor) + L"\\5.0";
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, version.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return true;
  std::vector<std::wstring> locales;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    if (wcsspn(name, L"0123456789abcdefABCDEF") == length) locales.emplace_back(name, length);
  }
  RegCloseKey(handle);
  bool ok = true;
  for (const std::wstring& locale : locales) {
    const std::wstring key = version + L"\\" + locale;
    const LONG status = RegDeleteKeyW(HKEY_CLASSES_ROOT, (key + L"\\" + kPlatform).c_str());
    ok = ok && (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());  // fails, as it should, while it holds more
  }
  return ok;
}

}  // namespace

}  // namespace vantor::com

using namespace vantor::com;

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" HRESULT WINAPI DllCanUnloadNow() {
  return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_Search)) return CLASS_E_CLASSNOTAVAILABLE;
  return searchFactory.QueryInterface(riid, object);
}

extern "C" HRESULT WINAPI DllRegisterServer() {
  const std::wstring path = ModulePath();
  if (path.empty()) return SELFREG_E_CLASS;
  ITypeLib* library = nullptr;
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_REGISTER, &library);
  if (FAILED(hr)) return hr;
  library->Release();

  const std::wstring clsid = L"CLSID\\" + GuidText(CLSID_Search);
  const LONG results[] = {
      SetValue(HKEY_CLASSES_ROOT, clsid, nullptr, kProgId),
      SetValue(HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32", nullptr, path),
      SetValue(HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment"),
      SetValue(HKEY_CLASSES_ROOT, clsid + L"\\ProgID", nullptr, kProgId),
      SetValue(HKEY_CLASSES_ROOT, clsid + L"\\TypeLib", nullptr, GuidText(LIBID_Vantor)),
      SetValue(HKEY_CLASSES_ROOT, clsid + L"\\VERSION", nullptr, L"5.0"),
      SetValue(HKEY_CLASSES_ROOT, kProgId, nullptr, kProgId),
      SetValue(HKEY_CLASSES_ROOT, std::wstring(kProgId) + L"\\CLSID", nullptr,
               GuidText(CLSID_Search)),
  };
  for (LONG status : results)
    if (status != ERROR_SUCCESS) return SELFREG_E_CLASS;
  return S_OK;
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
  const LONG clsid =
      RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(CLSID_Search)).c_str());
  auto gone = [](LONG status) { return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND; };
  HRESULT hr = S_OK;
  LONG progId = ERROR_SUCCESS;
  if (OtherKindRegistered()) {
    // The ProgID, the interfaces and the library's own key are shared by both registry views:
    // they stay for the DLL of the other kind, and only this kind's library entries go.
    if (!RemoveTypeLibEntries()) return SELFREG_E_TYPELIB;
  } else {
    hr = UnRegisterTypeLib(LIBID_Vantor, 5, 0, 0x409, kSysKind);
    progId = RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
  }
  if (!gone(clsid) || !gone(progId)) return SELFREG_E_CLASS;
  return hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_LIBNOTREGISTERED ? S_OK : hr;
}
