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

namespace {

// Error information for the client, with the description given as it stands (no copy).
HRESULT ToClient(std::int32_t number, const char16_t* description, REFIID iid) noexcept {
  Com<ICreateErrorInfo> create;
  Com<IErrorInfo> info;
  if (SUCCEEDED(CreateErrorInfo(create.put()))) {
    create->SetGUID(iid);
    create->SetSource(const_cast<LPOLESTR>(L"Vantor"));
    create->SetDescription(reinterpret_cast<LPOLESTR>(const_cast<char16_t*>(description)));
    create->QueryInterface(IID_IErrorInfo, info.put_void());  // null when it fails
  }
  SetErrorInfo(0, info.get());  // none at all rather than an older one
  if (number < 0) return static_cast<HRESULT>(number);
  return static_cast<HRESULT>(0x800A0000u | (static_cast<std::uint32_t>(number) & 0xFFFF));
}

}  // namespace

HRESULT StatusToClient(HRESULT status) noexcept {
  SetErrorInfo(0, nullptr);
  return status;
}

HRESULT FailureToClient(REFIID iid) noexcept {
  try {
    throw;
  } catch (const StatusFailure& failure) {
    return StatusToClient(failure.status);
  } catch (const Error& error) {
    return ToClient(error.number(), error.description().c_str(), iid);
  } catch (const std::bad_alloc&) {
    return ToClient(errors::kOutOfMemory, u"Out of memory", iid);
  } catch (...) {
    return ToClient(errors::kInternalError, u"Internal error", iid);
  }
}

}  // namespace vantor::com
