// What the C++ run time keeps for the library, held so that unloading it gives all of it back.
//
// A host may load and unload the library any number of times (a service that frees unused
// libraries now and then), so every slot, handle and block the run time takes for it must go
// with it:
// - The run time's record of a thread's exceptions (the exception being handled, the count of
//   those in flight) is asked for through __cxa_get_globals. The run time's own version keeps it
//   in emulated thread storage, which takes a thread-local slot and a lock for each load and never
//   gives them back. The library's version below replaces it (the linker then takes none of the
//   run time's): one slot taken while the library loads, one record a thread on the process heap,
//   linked in a list, released when the thread ends and, for the threads still running, when the
//   library is unloaded.
// - A function's static object that is made on first use is made under a lock, which the run
//   time's version makes with a semaphore that it never closes. The library's version below
//   replaces it: one lock of the system's (statically initialised, nothing to close), taken again
//   by the thread that holds it, since one static's making may need another's.
// - The emergency pool, the memory from which an exception is made when the heap has none, is
//   taken while the library loads; __gnu_cxx::__freeres gives it back.
// - The 32-bit run time registers the library's unwind tables with its unwinder while the library
//   loads; the unwinder's lock is a semaphore made then and never closed. The library defines the
//   run time's import of CreateSemaphoreW itself, so that every semaphore the run time makes
//   passes through it: the run time's locks that close theirs (made through
//   __gthr_win32_mutex_init_function, which the link sends here first) are let be, any other is
//   kept and closed at unload, when nothing of the library runs any more. (The unwinder takes its
//   lock once more when the tables are taken back after that, alone, so the semaphore, which
//   only a second taker waits on, is not touched.)
//
// A first exception on a thread asks for its record; when the heap has no room left, one of a
// few records set aside here stands in, so that throwing never fails for want of it.
#include <windows.h>
// (first: the headers below need it)

#include <atomic>
#include <cstdlib>

#include "component/run_time_state.h"

// The run time's record of a thread's exceptions, as the C++ ABI lays it out.
struct __cxa_eh_globals {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};

namespace __gnu_cxx {
void __freeres() noexcept;  // libstdc++: gives the emergency pool back
}  // namespace __gnu_cxx

namespace vantor::com {
namespace {

struct Record {
  __cxa_eh_globals globals;
  Record* previous;
  Record* next;
  bool spare;  // one of those set aside, not from the heap
};

// Plain data only: nothing here has a destructor that could run at an awkward time.
DWORD slot = TLS_OUT_OF_INDEXES;  // set while the library loads, before any other thread is in it
SRWLOCK listLock = SRWLOCK_INIT;
Record* records = nullptr;  // under listLock
constexpr int kSpares = 16;
Record spares[kSpares];
std::atomic<bool> spareTaken[kSpares];
// For a thread that throws after the slot is given back (a destructor run at unload).
__cxa_eh_globals lastResort;

Record* NewRecord() noexcept {
  if (void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Record)))
    return static_cast<Record*>(block);
  for (int i = 0; i < kSpares; ++i) {
    if (!spareTaken[i].exchange(true)) {
      spares[i] = Record{{nullptr, 0}, nullptr, nullptr, true};
      return &spares[i];
    }
  }
  return nullptr;
}

void DeleteRecord(Record* record) noexcept {
  if (!record->spare) {
    HeapFree(GetProcessHeap(), 0, record);
    return;
  }
  spareTaken[record - spares].store(false);
}

void Unlink(Record* record) noexcept {
  if (record->previous) record->previous->next = record->next;
  if (record->next) record->next->previous = record->previous;
  if (records == record) records = record->next;
}

// The lock under which statics are made; the thread that holds it may take it again.
SRWLOCK staticsLock = SRWLOCK_INIT;
std::atomic<DWORD> staticsOwner{0};
int staticsDepth = 0;  // under staticsLock

void LockStatics() noexcept {
  const DWORD me = GetCurrentThreadId();
  if (staticsOwner.load(std::memory_order_relaxed) != me) {
    AcquireSRWLockExclusive(&staticsLock);
    staticsOwner.store(me, std::memory_order_relaxed);
  }
  ++staticsDepth;
}

void UnlockStatics() noexcept {
  if (--staticsDepth > 0) return;
  staticsOwner.store(0, std::memory_order_relaxed);
  ReleaseSRWLockExclusive(&staticsLock);
}

// A static's guard, as the C++ ABI lays it out: its first byte tells that the object is made.
// The second tells that it is being made, which the thread that makes it must not find again.
std::atomic<unsigned char>& Made(long long* guard) noexcept {
  return *reinterpret_cast<std::atomic<unsigned char>*>(guard);
}
unsigned char& BeingMade(long long* guard) noexcept {
  return reinterpret_cast<unsigned char*>(guard)[1];
}

#if defined(__i386__)
// Semaphores of the run time that nothing else closes.
constexpr int kUnclosed = 4;
std::atomic<HANDLE> unclosed[kUnclosed];
// Set while a lock of the run time that closes its own semaphore makes it (the library's
// constructors run on the loading thread alone).
bool makingClosedLock = false;

HANDLE WINAPI RunTimeCreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum,
                                     LPCWSTR name) {
  HANDLE made = CreateSemaphoreExW(attributes, initial, maximum, name, 0, SEMAPHORE_ALL_ACCESS);
  if (made && !makingClosedLock) {
    for (std::atomic<HANDLE>& place : unclosed) {
      HANDLE empty = nullptr;
      if (place.compare_exchange_strong(empty, made)) break;
    }
  }
  return made;
}

void CloseUnclosedSemaphores() noexcept {
  for (std::atomic<HANDLE>& place : unclosed)
    if (HANDLE semaphore = place.exchange(nullptr)) CloseHandle(semaphore);
}
#else
void CloseUnclosedSemaphores() noexcept {}
#endif

}  // namespace

bool TakeRunTimeState() noexcept {
  slot = TlsAlloc();
  return slot != TLS_OUT_OF_INDEXES;
}

void ReleaseThreadRunTimeState() noexcept {
  if (slot == TLS_OUT_OF_INDEXES) return;
  auto* record = static_cast<Record*>(TlsGetValue(slot));
  if (!record) return;
  TlsSetValue(slot, nullptr);
  AcquireSRWLockExclusive(&listLock);
  Unlink(record);
  ReleaseSRWLockExclusive(&listLock);
  DeleteRecord(record);
}

void ReleaseRunTimeState() noexcept {
  if (slot != TLS_OUT_OF_INDEXES) {
    AcquireSRWLockExclusive(&listLock);
    Record* record = records;
    records = nullptr;
    ReleaseSRWLockExclusive(&listLock);
    while (record) {
      Record* next = record->next;
      DeleteRecord(record);
      record = next;
    }
    TlsFree(slot);
    slot = TLS_OUT_OF_INDEXES;
  }
  __gnu_cxx::__freeres();
  CloseUnclosedSemaphores();
}

}  // namespace vantor::com

using namespace vantor::com;

#if defined(__i386__)
// The import that the run time's code calls through (an address constant: it is used before any
// constructor runs).
using CreateSemaphoreFunction = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR);
extern "C" const CreateSemaphoreFunction runTimeCreateSemaphore __asm__(
    "__imp__CreateSemaphoreW@16");
extern "C" __attribute__((used)) const CreateSemaphoreFunction runTimeCreateSemaphore =
    RunTimeCreateSemaphore;

struct __gthread_mutex_t;
extern "C" void __real___gthr_win32_mutex_init_function(__gthread_mutex_t* mutex);
extern "C" void __wrap___gthr_win32_mutex_init_function(__gthread_mutex_t* mutex) {
  makingClosedLock = true;
  __real___gthr_win32_mutex_init_function(mutex);
  makingClosedLock = false;
}
#endif

// True: the caller makes the object, then calls __cxa_guard_release (or __cxa_guard_abort when
// making it threw); the lock is held until then.
extern "C" int __cxa_guard_acquire(long long* guard) noexcept {
  if (Made(guard).load(std::memory_order_acquire)) return 0;
  LockStatics();
  if (Made(guard).load(std::memory_order_relaxed)) {
    UnlockStatics();
    return 0;
  }
  if (BeingMade(guard)) std::abort();  // the object's making needs the object itself
  BeingMade(guard) = 1;
  return 1;
}

extern "C" void __cxa_guard_release(long long* guard) noexcept {
  BeingMade(guard) = 0;
  Made(guard).store(1, std::memory_order_release);
  UnlockStatics();
}

extern "C" void __cxa_guard_abort(long long* guard) noexcept {
  BeingMade(guard) = 0;
  UnlockStatics();
}

extern "C" __cxa_eh_globals* __cxa_get_globals_fast() noexcept {
  if (slot == TLS_OUT_OF_INDEXES) return &lastResort;
  // TlsGetValue sets the thread's last error; a caller that throws may be about to read it.
  const DWORD lastError = GetLastError();
  auto* record = static_cast<Record*>(TlsGetValue(slot));
  SetLastError(lastError);
  return record ? &record->globals : nullptr;
}

extern "C" __cxa_eh_globals* __cxa_get_globals() noexcept {
  if (__cxa_eh_globals* globals = __cxa_get_globals_fast()) return globals;
  Record* record = NewRecord();
  if (!record) std::abort();  // the run time's own version ends the process the same way
  const DWORD lastError = GetLastError();
  TlsSetValue(slot, record);
  SetLastError(lastError);
  AcquireSRWLockExclusive(&listLock);
  record->next = records;
  if (records) records->previous = record;
  records = record;
  ReleaseSRWLockExclusive(&listLock);
  return &record->globals;
}
