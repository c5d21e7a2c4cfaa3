// Vantor.dll in a host's worker threads: a thread that used the component must end, also when it
// was the component's last user and the library is unloaded under it, and the library must stay
// mapped while a client still holds its class object.
//
// A thread that does not end within the time limit most likely hangs inside the loader with its
// lock held; then nothing else in the process can load or unload a library any more, so the test
// says so and ends the process at once.
#include <cstdio>
#include <string>
#include <thread>

#include "com_test_support.h"

namespace vantor::wintest {
namespace {

constexpr DWORD kThreadLimitMs = 15000;

// How the worker gets hold of the component and lets go of it.
enum class Route {
  kActivation,  // CoCreateInstance; CoUninitialize releases the library
  kFreeUnused,  // CoCreateInstance, then CoFreeUnusedLibrariesEx
  kOwnLoad,     // LoadLibrary, DllGetClassObject, FreeLibrary
};

struct Work {
  DWORD apartment;
  Route route;
  const TempTree* tree;
  bool searched = false;
  HRESULT result = E_FAIL;  // of the first call that failed, or of the last one
};

HRESULT SearchOnce(IClassFactory* factory, const TempTree& tree, bool* searched) {
  Com<_Search> search;
  HRESULT hr = factory ? factory->CreateInstance(nullptr, IID__Search, search.put_void())
                       : CoCreateInstance(CLSID_Search, nullptr, CLSCTX_INPROC_SERVER, IID__Search,
                                          search.put_void());
  if (FAILED(hr)) return hr;
  Bstr path = NewText(tree.root()), pattern = NewText(L"*.txt");
  hr = search->SearchFiles(path.get(), pattern.get(), VARIANT_TRUE);
  if (FAILED(hr)) return hr;
  Com<_Files> files;
  hr = search->get_Files(files.put());
  LONG count = 0;
  if (SUCCEEDED(hr)) hr = files->get_Count(&count);
  *searched = SUCCEEDED(hr) && count == 2;
  return hr;
}

DWORD WINAPI Worker(void* argument) {
  Work& work = *static_cast<Work*>(argument);
  if (FAILED(CoInitializeEx(nullptr, work.apartment))) return 1;
  if (work.route == Route::kOwnLoad) {
    HMODULE module = LoadLibraryW(DllPath().c_str());
    if (module) {
      auto getClassObject =
          Export<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(module, "DllGetClassObject");
      Com<IClassFactory> factory;
      if (getClassObject &&
          SUCCEEDED(getClassObject(CLSID_Search, IID_IClassFactory, factory.put_void())))
        work.result = SearchOnce(factory.get(), *work.tree, &work.searched);
      factory.reset();
      FreeLibrary(module);
    }
  } else {
    work.result = SearchOnce(nullptr, *work.tree, &work.searched);
    if (work.route == Route::kFreeUnused) CoFreeUnusedLibrariesEx(0, 0);
  }
  CoUninitialize();
  return 0;
}

// Runs the workers at once and waits for all of them.
void RunWorkers(std::vector<Work>& works, bool unloads) {
  std::vector<HANDLE> threads;
  for (Work& work : works) {
    HANDLE thread = CreateThread(nullptr, 0, Worker, &work, 0, nullptr);
    ASSERT_TRUE(thread);
    threads.push_back(thread);
  }
  const DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(),
                                              TRUE, kThreadLimitMs);
  if (waited == WAIT_TIMEOUT) {
    std::printf("FAIL: a worker thread did not end within %lu ms\n", kThreadLimitMs);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  for (HANDLE thread : threads) CloseHandle(thread);
  for (const Work& work : works) EXPECT_TRUE(work.searched) << std::hex << work.result;
  // The threads were the component's only users: the library is gone.
  if (unloads) {
    EXPECT_EQ(GetModuleHandleW(L"Vantor.dll"), nullptr);
  }
}

struct Case {
  const char* name;
  DWORD apartment;
  Route route;
  int threads;
  // An apartment-model object made from the multithreaded apartment lives in a host apartment
  // that the platform keeps until the process ends, and the library with it: those cases run in
  // a process of their own (the names that start with "HostApartment").
  bool unloads;
};

class WorkerThreads : public ::testing::TestWithParam<Case> {};

TEST_P(WorkerThreads, EndAndLetTheLibraryGo) {
  TempTree tree;
  tree.Folder(L"sub");
  tree.File(L"a.txt", 1, 0);
  tree.File(L"sub\\b.txt", 1, 0);
  const Case& c = GetParam();
  std::vector<Work> works;
  for (int i = 0; i < c.threads; ++i) works.push_back(Work{c.apartment, c.route, &tree});
  RunWorkers(works, c.unloads);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, WorkerThreads,
    ::testing::Values(Case{"Sta", COINIT_APARTMENTTHREADED, Route::kActivation, 1, true},
                      Case{"StaFreeUnused", COINIT_APARTMENTTHREADED, Route::kFreeUnused, 1, true},
                      Case{"StaOwnLoad", COINIT_APARTMENTTHREADED, Route::kOwnLoad, 1, true},
                      Case{"MtaOwnLoad", COINIT_MULTITHREADED, Route::kOwnLoad, 1, true},
                      Case{"EightSta", COINIT_APARTMENTTHREADED, Route::kActivation, 8, true},
                      Case{"EightMtaOwnLoad", COINIT_MULTITHREADED, Route::kOwnLoad, 8, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    HostApartment, WorkerThreads,
    ::testing::Values(Case{"Mta", COINIT_MULTITHREADED, Route::kActivation, 1, false},
                      Case{"MtaFreeUnused", COINIT_MULTITHREADED, Route::kFreeUnused, 1, false},
                      Case{"EightMta", COINIT_MULTITHREADED, Route::kActivation, 8, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A client's reference to the class object and its locks keep the library mapped; an unlock
// without a lock leaves no debt behind.
TEST(ClassObject, KeepsTheLibraryWhileHeldOrLocked) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  {
    Com<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_Search, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.put_void()),
              S_OK);
    CoFreeUnusedLibrariesEx(0, 0);
    HMODULE module = GetModuleHandleW(L"Vantor.dll");
    ASSERT_NE(module, nullptr) << "unloaded under a held class object";
    auto canUnload = Export<HRESULT(WINAPI*)()>(module, "DllCanUnloadNow");
    ASSERT_TRUE(canUnload);
    {
      Com<_Search> search;
      EXPECT_EQ(factory->CreateInstance(nullptr, IID__Search, search.put_void()), S_OK);
    }
    EXPECT_EQ(canUnload(), S_FALSE);

    EXPECT_EQ(factory->LockServer(FALSE), S_OK);  // unbalanced
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    Com<IClassFactory> second;
    ASSERT_EQ(factory->QueryInterface(IID_IClassFactory, second.put_void()), S_OK);
    factory.reset();
    second.reset();
    EXPECT_EQ(canUnload(), S_FALSE) << "a lock must hold the library";
    CoFreeUnusedLibrariesEx(0, 0);
    ASSERT_EQ(GetModuleHandleW(L"Vantor.dll"), module) << "unloaded while locked";
    ASSERT_EQ(CoGetClassObject(CLSID_Search, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.put_void()),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    factory.reset();
    EXPECT_EQ(canUnload(), S_OK);
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_EQ(GetModuleHandleW(L"Vantor.dll"), nullptr);
  }
  CoUninitialize();
}

// A library that unloads lets go of the type library its objects dispatch through: the platform
// keeps one object for each type library file, so a host that loads and unloads the component
// again and again would otherwise hold one more reference on it with every cycle.
TEST(Unloading, LetsGoOfTheTypeLibrary) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  {
    Com<ITypeLib> ours;
    ASSERT_EQ(LoadTypeLibEx(DllPath().c_str(), REGKIND_NONE, ours.put()), S_OK);
    TempTree tree;
    tree.File(L"a.txt", 1, 0);
    for (int cycle = 0; cycle < 3; ++cycle) {
      {
        Com<IDispatch> search;
        ASSERT_EQ(CoCreateInstance(CLSID_Search, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   search.put_void()),
                  S_OK);
        LPOLESTR name = const_cast<LPOLESTR>(L"SearchFiles");
        DISPID id = 0;
        ASSERT_EQ(search->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
      }
      CoFreeUnusedLibrariesEx(0, 0);
      ASSERT_EQ(GetModuleHandleW(L"Vantor.dll"), nullptr) << "cycle " << cycle;
      ours->AddRef();
      EXPECT_EQ(ours->Release(), 1u) << "references left behind after cycle " << cycle;
    }
  }
  CoUninitialize();
}

// The dual interfaces through the platform's marshaler: the calls a client makes on a Search it
// reached from another apartment. Empty when all went as it should, else what went wrong.
std::string ThroughProxy(_Search* search, const TempTree& tree) {
  auto failed = [](const char* what, HRESULT hr) {
    char text[80];
    std::snprintf(text, sizeof text, "%s: 0x%08lX", what, static_cast<unsigned long>(hr));
    return std::string(text);
  };
  Bstr path = NewText(tree.root()), pattern = NewText(L"*.txt");
  HRESULT hr = search->SearchFiles(path.get(), pattern.get(), VARIANT_TRUE);
  if (FAILED(hr)) return failed("SearchFiles", hr);
  Com<_Files> files;
  if (FAILED(hr = search->get_Files(files.put()))) return failed("Files", hr);
  VARIANT first;
  V_VT(&first) = VT_I4;
  V_I4(&first) = 1;
  Com<_File> file;
  if (FAILED(hr = files->get_Item(first, file.put()))) return failed("Item(1)", hr);
  Bstr name;
  if (FAILED(hr = file->get_FileName(name.put()))) return failed("FileName", hr);
  if (TextOf(name) != L"b.txt") return "Item(1) is " + Narrow(TextOf(name));

  Bstr added = NewText(L"added");
  BSTR key = SysAllocString(L"Key");
  Com<_File> made;
  hr = files->Add(added.get(), &key, made.put());
  SysFreeString(key);
  if (FAILED(hr)) return failed("Add with a key", hr);
  Bstr lookup = NewText(L"KEY");
  VARIANT byKey;
  V_VT(&byKey) = VT_BSTR;
  V_BSTR(&byKey) = lookup.get();
  Com<_File> found;
  if (FAILED(hr = files->get_Item(byKey, found.put()))) return failed("Item(key)", hr);
  Bstr full;
  found->get_FileNameFull(full.put());
  if (TextOf(full) != L"added") return "Item(key) is " + Narrow(TextOf(full));

  Com<IUnknown> enumerator;
  if (FAILED(hr = files->get_NewEnum(enumerator.put()))) return failed("NewEnum", hr);
  Com<IEnumVARIANT> walk;
  if (FAILED(hr = enumerator->QueryInterface(IID_IEnumVARIANT, walk.put_void())))
    return failed("IEnumVARIANT", hr);
  VARIANT items[4];
  ULONG fetched = 0;
  hr = walk->Next(4, items, &fetched);
  for (ULONG i = 0; i < fetched; ++i) VariantClear(&items[i]);
  if (fetched != 3) return failed("Next gave the wrong count", hr);
  return {};
}

TEST(HostApartment, AMultithreadedClientCallsThroughTheMarshaler) {
  TempTree tree;
  tree.Folder(L"sub");
  tree.File(L"sub\\b.txt", 1, 0);
  tree.File(L"a.txt", 1, 0);
  std::string outcome = "did not run";
  std::thread client([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      Com<_Search> search;
      const HRESULT hr = CoCreateInstance(CLSID_Search, nullptr, CLSCTX_INPROC_SERVER, IID__Search,
                                          search.put_void());
      outcome = SUCCEEDED(hr) ? ThroughProxy(search.get(), tree) : "CoCreateInstance failed";
    }
    CoUninitialize();
  });
  client.join();
  EXPECT_EQ(outcome, "");
}

TEST(OtherApartments, ASearchHandedFromOneApartmentToAnother) {
  TempTree tree;
  tree.Folder(L"sub");
  tree.File(L"sub\\b.txt", 1, 0);
  tree.File(L"a.txt", 1, 0);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  IStream* stream = nullptr;
  HRESULT marshalled = E_FAIL;
  std::thread owner([&] {  // makes the Search and serves its calls until the client is done
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      Com<_Search> search;
      if (SUCCEEDED(CoCreateInstance(CLSID_Search, nullptr, CLSCTX_INPROC_SERVER, IID__Search,
                                     search.put_void())))
        marshalled = CoMarshalInterThreadInterfaceInStream(IID__Search, search.get(), &stream);
      SetEvent(ready);
      while (MsgWaitForMultipleObjects(1, &done, FALSE, kThreadLimitMs, QS_ALLINPUT) ==
             WAIT_OBJECT_0 + 1) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      }
    }
    CoUninitialize();
  });
  std::string outcome = "did not run";
  std::thread client([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    WaitForSingleObject(ready, kThreadLimitMs);
    if (FAILED(marshalled)) {
      outcome = "CoMarshalInterThreadInterfaceInStream failed";
    } else {
      Com<_Search> search;
      const HRESULT hr = CoGetInterfaceAndReleaseStream(stream, IID__Search, search.put_void());
      outcome = SUCCEEDED(hr) ? ThroughProxy(search.get(), tree) : "unmarshalling failed";
    }
    CoUninitialize();
    SetEvent(done);
  });
  client.join();
  owner.join();
  CloseHandle(ready);
  CloseHandle(done);
  EXPECT_EQ(outcome, "");
}

}  // namespace
}  // namespace vantor::wintest
