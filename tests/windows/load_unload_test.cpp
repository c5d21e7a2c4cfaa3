// Vantor.dll loaded and unloaded again and again in one host: every cycle must give back all it
// took, or a long-running host (a service that frees unused libraries now and then) runs out of
// thread-local slots, handles or heap and dies. Each cycle loads the library, searches, makes one
// member fail (an exception inside, error information out), lets go of everything and unloads
// it, on one thread or on eight at once (then all eight have used it when it goes). What the
// process holds is measured after some cycles, when the platform's own first-use costs are paid,
// and again at the end: the handles, the next free thread-local slot and the busy heap bytes
// must stay where they were.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "com_test_support.h"

namespace vantor::wintest {
namespace {

constexpr int kWarmUp = 100;  // cycles before the first measurement
// What the platform may keep of many cycles, at most: its heaps round and cache, and a lock of
// its own may make its semaphore the first time two threads meet at it. A library that keeps
// anything a cycle exceeds these hundreds of times over.
constexpr int kHandleSlack = 2;
constexpr SIZE_T kHeapSlack = 16 * 1024;

struct Footprint {
  int handles = 0;
  DWORD nextSlot = 0;
  SIZE_T heapBytes = 0;
};

// Under Wine GetProcessHandleCount answers 0: each handle value is asked about instead.
int HandleCount() {
  int count = 0;
  DWORD flags;
  for (ULONG_PTR value = 4; value < (1 << 16); value += 4)
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  return count;
}

// The lowest free thread-local slot: a library that keeps a slot a load makes it climb.
DWORD NextSlot() {
  const DWORD slot = TlsAlloc();
  TlsFree(slot);
  return slot;
}

SIZE_T BusyHeapBytes() {
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(static_cast<DWORD>(std::size(heaps)), heaps);
  SIZE_T busy = 0;
  for (DWORD i = 0; i < count && i < std::size(heaps); ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
    HeapUnlock(heaps[i]);
  }
  return busy;
}

Footprint Measure() { return {HandleCount(), NextSlot(), BusyHeapBytes()}; }

// Threads meet here, again and again: the last of `count` to arrive runs `completion`, then all
// go on. (Not std::barrier: the mingw-w64 run time's, built on its atomic waits without a futex,
// now and then leaves one thread asleep after its phase has ended, which hangs the test.)
class Barrier {
 public:
  explicit Barrier(int count, std::function<void()> completion = {})
      : count_(count), completion_(std::move(completion)) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const unsigned phase = phase_;
    if (++arrived_ == count_) {
      if (completion_) completion_();
      arrived_ = 0;
      ++phase_;
      lock.unlock();
      ended_.notify_all();
      return;
    }
    ended_.wait(lock, [&] { return phase_ != phase; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  const int count_;
  int arrived_ = 0;
  unsigned phase_ = 0;
  std::function<void()> completion_;
};

enum class Route {
  kOwnLoad,     // LoadLibrary, DllGetClassObject, DllCanUnloadNow, FreeLibrary
  kFreeUnused,  // CoCreateInstance, then CoFreeUnusedLibrariesEx(0, 0)
};

using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using CanUnloadNow = HRESULT(WINAPI*)();

// One search of the tree, and one call that fails; false when anything went otherwise.
bool Use(IClassFactory* factory, BSTR path, BSTR pattern) {
  Com<_Search> search;
  HRESULT hr = factory ? factory->CreateInstance(nullptr, IID__Search, search.put_void())
                       : CoCreateInstance(CLSID_Search, nullptr, CLSCTX_INPROC_SERVER, IID__Search,
                                          search.put_void());
  if (FAILED(hr)) return false;
  Com<_Files> files;
  LONG count = 0;
  if (search->SearchFiles(path, pattern, VARIANT_TRUE) != S_OK ||
      search->get_Files(files.put()) != S_OK || files->get_Count(&count) != S_OK || count != 3)
    return false;
  VARIANT position;
  VariantInit(&position);
  V_VT(&position) = VT_I4;
  V_I4(&position) = 99;
  Com<_File> file;
  return files->get_Item(position, file.put()) == static_cast<HRESULT>(0x800A0009);
}

// One thread's part of a cycle: takes the library and uses it, then, once every thread has let go
// of its objects (the library can be unloaded only then), lets go of the library.
bool Cycle(Route route, BSTR path, BSTR pattern, Barrier& released) {
  if (route == Route::kFreeUnused) {
    const bool used = Use(nullptr, path, pattern);
    released.ArriveAndWait();
    CoFreeUnusedLibrariesEx(0, 0);
    return used;
  }
  HMODULE module = LoadLibraryW(DllPath().c_str());
  auto getClassObject = Export<GetClassObject>(module, "DllGetClassObject");
  auto canUnloadNow = Export<CanUnloadNow>(module, "DllCanUnloadNow");
  Com<IClassFactory> factory;
  const bool used =
      getClassObject && canUnloadNow &&
      SUCCEEDED(getClassObject(CLSID_Search, IID_IClassFactory, factory.put_void())) &&
      Use(factory.get(), path, pattern);
  factory.reset();
  released.ArriveAndWait();
  if (canUnloadNow) canUnloadNow();
  if (module) FreeLibrary(module);
  return used;
}

struct Case {
  const char* name;
  Route route;
  int threads;
  int cycles;  // the library loaded and unloaded this often, by every thread each time
};

class LoadUnload : public testing::TestWithParam<Case> {};

TEST_P(LoadUnload, LeavesNothingBehind) {
  const Case& c = GetParam();
  TempTree tree;
  tree.Folder(L"sub");
  for (const wchar_t* name : {L"a.txt", L"sub\\b.txt", L"sub\\c.txt"}) tree.File(name, 1, 0);
  Bstr path = NewText(tree.root()), pattern = NewText(L"*.txt");

  Footprint before, after;
  int failedCycles = 0, stillLoaded = 0;
  // After each cycle, with every thread done with the library: it must be gone. (Measured while
  // the threads still run: each holds handles of its own.)
  auto cycleEnd = [&, cycle = 0]() mutable noexcept {
    if (GetModuleHandleW(L"Vantor.dll")) ++stillLoaded;
    ++cycle;
    if (cycle == kWarmUp) before = Measure();
    if (cycle == c.cycles) after = Measure();
  };
  Barrier done(c.threads, cycleEnd);
  Barrier released(c.threads);
  std::vector<int> failures(c.threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < c.threads; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      for (int i = 0; i < c.cycles; ++i) {
        if (!Cycle(c.route, path.get(), pattern.get(), released)) ++failures[t];
        done.ArriveAndWait();
      }
      CoUninitialize();
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int f : failures) failedCycles += f;
  EXPECT_EQ(failedCycles, 0) << "cycles whose search or failing call went otherwise";
  EXPECT_EQ(stillLoaded, 0) << "cycles after which the library stayed loaded";
  EXPECT_LE(after.handles, before.handles + kHandleSlack)
      << "handles after " << kWarmUp << " cycles: " << before.handles
      << ", at the end: " << after.handles;
  EXPECT_EQ(after.nextSlot, before.nextSlot) << "the next free thread-local slot";
  EXPECT_LE(after.heapBytes, before.heapBytes + kHeapSlack)
      << "busy heap bytes after " << kWarmUp << " cycles: " << before.heapBytes
      << ", at the end: " << after.heapBytes;
}

INSTANTIATE_TEST_SUITE_P(Cycles, LoadUnload,
                         testing::Values(Case{"OwnLoadOneThread", Route::kOwnLoad, 1, 5000},
                                         Case{"OwnLoadEightThreads", Route::kOwnLoad, 8, 400},
                                         Case{"FreeUnusedOneThread", Route::kFreeUnused, 1, 2000},
                                         Case{"FreeUnusedEightThreads", Route::kFreeUnused, 8,
                                              400}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace vantor::wintest
