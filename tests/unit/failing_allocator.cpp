/*
 * Replaces the global operator new and delete so that a test can make one chosen allocation throw.
 * FailAllocationAfter arms a per-thread countdown that Allocate runs down, so other threads'
 * allocations neither use it up nor fail.
 */
#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long countdown = -1;
thread_local bool failed = false;
}  // namespace

namespace vantor::testing {
void FailAllocationAfter(long count) {
  countdown = count;
  failed = false;
}
bool AllocationFailed() { return failed; }
bool CanFailAllocations() { return VANTOR_REPLACE_NEW != 0; }
}  // namespace vantor::testing

// Sanitizers bring operator new of their own; there the hook stays off.
#if VANTOR_REPLACE_NEW

namespace {
void* Allocate(std::size_t size) {
  // With a count of 2, two allocations pass (2, 1) and the third finds 0 and throws. That leaves
  // -1, so the hook is off again and later allocations succeed.
  if (countdown >= 0 && countdown-- == 0) {
    failed = true;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhaustion here, so at least one byte is
  // requested.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
