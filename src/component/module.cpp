// The library's entry points: load entry, class object, unload check and registration.
#include <windows.h>
// (first: the headers below need it)

#include <olectl.h>

#include <string>

#include "component/eager_setup.h"
#include "component/objects.h"
#include "component/registration.h"
#include "component/run_time_state.h"
#include "platform/win32/thread_slot_win32.h"

namespace vantor::com {

namespace {

std::atomic<long> classObjectReferences{0};

// Takes one off a count that never goes below zero; the count after it.
long DecrementAboveZero(std::atomic<long>& count) noexcept {
  long now = count.load();
  while (now > 0 && !count.compare_exchange_weak(now, now - 1)) {
  }
  return now > 0 ? now - 1 : 0;
}

class SearchFactory final
    : public Unknown<SearchFactory, Answers<IClassFactory, &IID_IUnknown, &IID_IClassFactory>> {
 public:
  // The class object lives as long as the library, but a client's reference to it, like a
  // lock, keeps the library loaded.
  ULONG AddRefObject() noexcept { return static_cast<ULONG>(++classObjectReferences); }
  ULONG ReleaseObject() noexcept {
    return static_cast<ULONG>(DecrementAboveZero(classObjectReferences));
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    // The objects live on this thread: their failures are thrown on it.
    SetUpThrowingOnThisThread();
    try {
      void*& out = Out(object);
      if (outer) throw StatusFailure{CLASS_E_NOAGGREGATION};
      Ref<Search> search = Search::Create();
      return static_cast<SearchObject*>(search.get())->QueryInterface(riid, &out);
    }
    VANTOR_CATCH_RETURN(IID_IClassFactory)
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    // An unlock without its lock is ignored rather than kept as a debt that a later lock pays.
    if (lock)
      ++serverLocks;
    else
      DecrementAboveZero(serverLocks);
    return S_OK;
  }
};

SearchFactory searchFactory;

}  // namespace

}  // namespace vantor::com

using namespace vantor::com;

// The per-thread state goes with its thread, and all of it with the library, the C++ run time's
// included: a host may load and unload the library any number of times. At process exit
// (`reserved` set) the other threads were stopped wherever they stood, so nothing is touched.
// What throwing needs is made while the library loads, not when memory runs out.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      if (!TakeRunTimeState()) return FALSE;
      SetUpThrowingInThisProcess();
      break;
    case DLL_THREAD_DETACH:
      vantor::platform::ReleaseThreadValue();
      ReleaseThreadRunTimeState();
      break;
    case DLL_PROCESS_DETACH:
      if (reserved) break;
      vantor::platform::ReleaseAllThreadValues();
      ReleaseRunTimeState();
      break;
  }
  return TRUE;
}

// Asked by the platform before it unloads the library: when the answer is yes, the type library
// is let go here, outside the loader's lock.
extern "C" HRESULT WINAPI DllCanUnloadNow() {
  if (liveObjects != 0 || serverLocks != 0 || classObjectReferences != 0) return S_FALSE;
  ReleaseTypeLibrary();
  return S_OK;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_Search)) return CLASS_E_CLASSNOTAVAILABLE;
  return searchFactory.QueryInterface(riid, object);
}

extern "C" HRESULT WINAPI DllRegisterServer() { return RegisterServer(Scope::kMachine); }

extern "C" HRESULT WINAPI DllUnregisterServer() { return UnregisterServer(Scope::kMachine); }

// regsvr32 /n /i:user (and /u /n /i:user) registers for the current user alone. Without a command
// line (regsvr32 /i, after DllRegisterServer) it registers machine-wide again.
extern "C" HRESULT WINAPI DllInstall(BOOL install, LPCWSTR commandLine) {
  Scope scope = Scope::kMachine;
  if (commandLine && *commandLine) {
    if (_wcsicmp(commandLine, L"user") != 0) return E_INVALIDARG;
    scope = Scope::kUser;
  }
  return install ? RegisterServer(scope) : UnregisterServer(scope);
}
