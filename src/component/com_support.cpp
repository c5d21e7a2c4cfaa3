#include "component/com_support.h"

#include <new>
#include <string>

#include "platform/win32/module_path_win32.h"

namespace vantor::com {

std::atomic<long> liveObjects{0};
std::atomic<long> serverLocks{0};

ITypeLib* TypeLibrary() {
  // Loaded once for the process; the type library object is free-threaded.
  static ITypeLib* library = [] {
    ITypeLib* loaded = nullptr;
    const std::wstring path = platform::ModulePath();
    if (path.empty() || FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &loaded)))
      return (ITypeLib*)nullptr;
    return loaded;
  }();
  return library;
}

HRESULT TypeInfoOf(REFGUID guid, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  ITypeLib* library = TypeLibrary();
  if (!library) return TYPE_E_CANTLOADLIBRARY;
  return library->GetTypeInfoOfGuid(guid, info);
}

BSTR NewBstr(TextView text) {
  BSTR out = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                               static_cast<UINT>(text.size()));
  if (!out) throw std::bad_alloc();
  return out;
}

HRESULT ToClient(const Error& error, REFIID iid) noexcept {
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    create->SetGUID(iid);
    create->SetSource(const_cast<LPOLESTR>(L"Vantor"));
    std::wstring description(error.description().begin(), error.description().end());
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  const std::int32_t number = error.number();
  if (number < 0) return static_cast<HRESULT>(number);
  return static_cast<HRESULT>(0x800A0000u | (static_cast<std::uint32_t>(number) & 0xFFFF));
}

}  // namespace vantor::com
