#include "component/com_support.h"

#include <new>
#include <string>
#include <utility>

#include "platform/win32/module_path_win32.h"

namespace vantor::com {

std::atomic<long> liveObjects{0};
std::atomic<long> serverLocks{0};

namespace {

// The type library is loaded on first use and let go when the library may unload, so that each
// load of the library takes and returns its own reference. The platform keeps one type library
// object per file, which a host that loads the component again and again would otherwise pile
// references on. The lock is shared by every lookup and held alone to load or let go.
SRWLOCK libraryLock = SRWLOCK_INIT;
ITypeLib* library = nullptr;  // under libraryLock

// The lock held shared or alone, let go once.
using SharedHold = Owner<ClosedBy<SRWLOCK*, ReleaseSRWLockShared>>;
using ExclusiveHold = Owner<ClosedBy<SRWLOCK*, ReleaseSRWLockExclusive>>;
SharedHold HoldShared(SRWLOCK& lock) noexcept {
  AcquireSRWLockShared(&lock);
  return SharedHold(&lock);
}
ExclusiveHold HoldExclusive(SRWLOCK& lock) noexcept {
  AcquireSRWLockExclusive(&lock);
  return ExclusiveHold(&lock);
}

}  // namespace

HRESULT TypeInfoOf(REFGUID guid, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  {
    const SharedHold shared = HoldShared(libraryLock);
    if (library) return library->GetTypeInfoOfGuid(guid, info);
  }
  const std::wstring path = platform::ModulePath();
  Com<ITypeLib> loaded;
  if (path.empty() || FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, loaded.put())))
    return TYPE_E_CANTLOADLIBRARY;
  {
    const ExclusiveHold alone = HoldExclusive(libraryLock);
    if (library)
      loaded.reset();  // another thread was first
    else
      library = loaded.release();
  }
  const SharedHold shared = HoldShared(libraryLock);
  return library ? library->GetTypeInfoOfGuid(guid, info) : TYPE_E_CANTLOADLIBRARY;
}

void ReleaseTypeLibrary() noexcept {
  Com<ITypeLib> held;  // let go outside the lock
  const ExclusiveHold alone = HoldExclusive(libraryLock);
  held.reset(std::exchange(library, nullptr));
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
