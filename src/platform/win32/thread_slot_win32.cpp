// The per-thread pointer on Windows: one slot of the system's thread-local storage, taken on first
// use. Each value sits in a node of one list, so that unloading the library can release the values
// of threads that are still running; the list's lock is taken only when a thread sets its value
// for the first time, when it ends, and at unload.
#include <windows.h>
// (first: the headers below need it)

#include <atomic>

#include "platform/thread_slot.h"
#include "platform/win32/thread_slot_win32.h"

namespace vantor::platform {

namespace {

struct Node {
  void* value;
  Node* previous;
  Node* next;
};

// Plain data only: nothing here has a destructor that could run at an awkward time.
constexpr DWORD kNoSlot = TLS_OUT_OF_INDEXES;
std::atomic<DWORD> slot{kNoSlot};  // taken by the first thread that stores a value
SRWLOCK listLock = SRWLOCK_INIT;
Node* nodes = nullptr;  // under listLock
std::atomic<ThreadValueRelease> releaseValue{nullptr};

DWORD Slot() noexcept { return slot.load(std::memory_order_acquire); }

DWORD TakeSlot() noexcept {
  if (Slot() != kNoSlot) return Slot();
  const DWORD fresh = TlsAlloc();
  if (fresh == kNoSlot) return kNoSlot;
  DWORD expected = kNoSlot;
  if (!slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel))
    TlsFree(fresh);  // another thread was first
  return Slot();
}

void Unlink(Node* node) noexcept {
  if (node->previous) node->previous->next = node->next;
  if (node->next) node->next->previous = node->previous;
  if (nodes == node) nodes = node->next;
}

}  // namespace

void* ThreadValue() noexcept {
  if (Slot() == kNoSlot) return nullptr;
  auto* node = static_cast<Node*>(TlsGetValue(Slot()));
  return node ? node->value : nullptr;
}

bool SetThreadValue(void* value, ThreadValueRelease release) noexcept {
  const DWORD index = TakeSlot();
  if (index == kNoSlot) return false;
  releaseValue.store(release, std::memory_order_relaxed);
  if (auto* node = static_cast<Node*>(TlsGetValue(index))) {
    node->value = value;
    return true;
  }
  auto* node = static_cast<Node*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Node)));
  if (!node) return false;
  *node = Node{value, nullptr, nullptr};
  if (!TlsSetValue(index, node)) {
    HeapFree(GetProcessHeap(), 0, node);
    return false;
  }
  AcquireSRWLockExclusive(&listLock);
  node->next = nodes;
  if (nodes) nodes->previous = node;
  nodes = node;
  ReleaseSRWLockExclusive(&listLock);
  return true;
}

void ReleaseThreadValue() noexcept {
  if (Slot() == kNoSlot) return;
  auto* node = static_cast<Node*>(TlsGetValue(Slot()));
  if (!node) return;
  TlsSetValue(Slot(), nullptr);
  AcquireSRWLockExclusive(&listLock);
  Unlink(node);
  ReleaseSRWLockExclusive(&listLock);
  if (node->value) releaseValue.load(std::memory_order_relaxed)(node->value);
  HeapFree(GetProcessHeap(), 0, node);
}

void ReleaseAllThreadValues() noexcept {
  if (Slot() == kNoSlot) return;
  AcquireSRWLockExclusive(&listLock);
  Node* node = nodes;
  nodes = nullptr;
  ReleaseSRWLockExclusive(&listLock);
  while (node) {
    Node* next = node->next;
    if (node->value) releaseValue.load(std::memory_order_relaxed)(node->value);
    HeapFree(GetProcessHeap(), 0, node);
    node = next;
  }
  TlsFree(Slot());
  slot.store(kNoSlot, std::memory_order_release);
}

}  // namespace vantor::platform
