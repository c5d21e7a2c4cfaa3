// The library's entry points: load entry, class object, unload check and registration.
#include <windows.h>
// (first: the headers below need it)

#include <olectl.h>

#include <string>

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
  HRESULT hr = UnRegisterTypeLib(LIBID_Vantor, 5, 0, 0x409, SYS_WIN32);
  const LONG clsid =
      RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(CLSID_Search)).c_str());
  const LONG progId = RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
  auto gone = [](LONG status) { return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND; };
  if (!gone(clsid) || !gone(progId)) return SELFREG_E_CLASS;
  return hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_LIBNOTREGISTERED ? S_OK : hr;
}
