// A host that runs out of memory while it searches. Each round takes the whole address space
// (reserved, so that no heap can grow) and fills the heaps with small blocks, gives back a few of
// them, and calls SearchFiles through the interface table, so that nothing of the platform's
// dispatch asks for memory first. Then it frees everything and reads Files.Count. The rounds run
// on a thread older than the library, on the thread that loads it, and on one that starts after.
// The host must live through every round; what the event log gets is for the script that runs
// this to read. Prints the number of files in the tree (FILES n), one ROUND line a round (the
// thread, how many blocks went back, the call's result, the count, the second creation's result),
// then RESULT OK.
#include <cstdio>
#include <cstdlib>

#include "com_test_support.h"

namespace vantor::wintest {
namespace {

// Address space reservations; static, since nothing may be asked of a heap to hold them. (Only
// a 32-bit host can take all of its address space: under Wine a reservation costs memory in
// proportion to its size.)
void* reservations[1 << 14];
std::size_t reservationCount = 0;

void ReserveAll() {
  for (SIZE_T size = SIZE_T{1} << 30; size >= 1 << 16; size /= 2) {
    while (reservationCount < std::size(reservations)) {
      void* at = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
      if (!at) break;
      reservations[reservationCount++] = at;
    }
  }
}

void ReleaseAll() {
  while (reservationCount > 0) VirtualFree(reservations[--reservationCount], 0, MEM_RELEASE);
}

constexpr std::size_t kLarge = 4096;

// Blocks of one heap, each holding the one taken before it.
struct Blocks {
  void* (*take)(std::size_t);
  void (*give)(void*);
  void* newest = nullptr;

  void Fill(std::size_t size) {
    while (void* block = take(size)) {
      *static_cast<void**>(block) = newest;
      newest = block;
    }
  }
  bool GiveOne() {
    if (!newest) return false;
    void* block = newest;
    newest = *static_cast<void**>(block);
    give(block);
    return true;
  }
  void GiveAll() {
    while (GiveOne()) {
    }
  }
};

void* ProcessHeapTake(std::size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void ProcessHeapGive(void* block) { HeapFree(GetProcessHeap(), 0, block); }

// One thread's rounds: how many of the large blocks go back before the call, none, then more and
// more (first a round with memory enough, for what the search finds). With the memory gone, a
// Search is created too, which may fail but must not end the host either.
struct Rounds {
  const char* thread;
  IClassFactory* factory;
  BSTR path, pattern;
  HANDLE start;  // set when the thread may begin; none: at once
  int failures = 0;
  bool finished = false;

  void Run() {
    if (start) WaitForSingleObject(start, INFINITE);
    CoInitialize(nullptr);
    // Large blocks first, then smaller ones into what is left between them.
    Blocks crtLarge{std::malloc, std::free}, crt{std::malloc, std::free};
    Blocks processLarge{ProcessHeapTake, ProcessHeapGive},
        process{ProcessHeapTake, ProcessHeapGive};
    for (int given = -1; given < 40; ++given) {
      Com<_Search> search, another;
      if (FAILED(factory->CreateInstance(nullptr, IID__Search, search.put_void()))) {
        std::printf("ROUND %s %d FAIL: no search\n", thread, given);
        ++failures;
        break;
      }
      HRESULT created = S_OK;
      if (given >= 0) {
        ReserveAll();
        crtLarge.Fill(kLarge);
        processLarge.Fill(kLarge);
        for (const std::size_t size : {256, 32, 8}) {
          crt.Fill(size);
          process.Fill(size);
        }
        if (given == 0) created = factory->CreateInstance(nullptr, IID__Search, another.put_void());
        for (int i = 0; i < given; ++i) {
          crtLarge.GiveOne();
          processLarge.GiveOne();
        }
      }
      const HRESULT searched = search->SearchFiles(path, pattern, VARIANT_TRUE);
      for (Blocks* blocks : {&crtLarge, &crt, &processLarge, &process}) blocks->GiveAll();
      ReleaseAll();

      Com<_Files> files;
      LONG count = -1;
      const HRESULT read = search->get_Files(files.put());
      if (SUCCEEDED(read)) files->get_Count(&count);
      // The call either ran (its failures went to the event log) or failed with error 7; the
      // round with memory enough finds every file.
      const bool ok = (searched == S_OK || searched == static_cast<HRESULT>(0x800A0007)) &&
                      read == S_OK && count >= 0 && (given >= 0 || count == 2500) &&
                      (created == S_OK || created == E_OUTOFMEMORY ||
                       created == static_cast<HRESULT>(0x800A0007));
      std::printf("ROUND %s %d 0x%08lX %ld 0x%08lX%s\n", thread, given,
                  static_cast<unsigned long>(searched), static_cast<long>(count),
                  static_cast<unsigned long>(created), ok ? "" : " FAIL");
      std::fflush(stdout);
      if (!ok) ++failures;
    }
    CoUninitialize();
    finished = true;
  }
  static DWORD WINAPI Start(void* rounds) {
    static_cast<Rounds*>(rounds)->Run();
    return 0;
  }
};

// A fault gives the address space back first, so that the platform's debugger can start and
// show where it happened. (Not a stack overflow: a handler on what is left of the stack hangs.)
LONG WINAPI OnFault(EXCEPTION_POINTERS* e) {
  const DWORD code = e->ExceptionRecord->ExceptionCode;
  if (code == EXCEPTION_ACCESS_VIOLATION) ReleaseAll();
  return EXCEPTION_CONTINUE_SEARCH;
}

int Run() {
  AddVectoredExceptionHandler(1, OnFault);
  TempTree tree;
  tree.Folder(L"sub");
  for (int i = 0; i < 2000; ++i) {
    tree.File(L"sub\\file" + std::to_wstring(i) + L".txt", 0, 0);
    if (i % 4 == 0) tree.File(L"top" + std::to_wstring(i) + L".txt", 0, 0);
  }
  Bstr path = NewText(tree.root()), pattern = NewText(L"*");
  std::printf("FILES 2500\n");
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A thread older than the library, the thread that loads it, and one that starts after.
  Rounds older{"older", nullptr, path.get(), pattern.get(), go};
  HANDLE olderThread = CreateThread(nullptr, 0, Rounds::Start, &older, 0, nullptr);

  HMODULE library = LoadLibraryW(DllPath().c_str());
  auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(library, "DllGetClassObject")));
  Com<IClassFactory> factory;
  if (!getClassObject ||
      FAILED(getClassObject(CLSID_Search, IID_IClassFactory, factory.put_void()))) {
    std::printf("RESULT FAIL: no class object\n");
    return 1;
  }
  Rounds loading{"loading", factory.get(), path.get(), pattern.get(), nullptr};
  loading.Run();
  older.factory = factory.get();
  SetEvent(go);
  WaitForSingleObject(olderThread, INFINITE);
  Rounds newer{"newer", factory.get(), path.get(), pattern.get(), nullptr};
  HANDLE newerThread = CreateThread(nullptr, 0, Rounds::Start, &newer, 0, nullptr);
  WaitForSingleObject(newerThread, INFINITE);
  const int failures = loading.failures + older.failures + newer.failures + !loading.finished +
                       !older.finished + !newer.finished;
  std::printf(failures ? "RESULT FAIL\n" : "RESULT OK\n");
  return failures;
}

}  // namespace
}  // namespace vantor::wintest

int main() { return vantor::wintest::Run(); }
