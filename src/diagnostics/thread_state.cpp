/*
 * Finds or lazily creates the calling thread's diagnostics state in a platform thread slot,
 * handing the slot Release as the object's deleter.
 */
#include "diagnostics/thread_state.h"

#include <new>

#include "diagnostics/report_error.h"
#include "platform/thread_slot.h"

namespace vantor {

namespace {

void Release(void* state) noexcept { delete static_cast<ThreadState*>(state); }

}  // namespace

ThreadState* ExistingThreadState() noexcept {
  return static_cast<ThreadState*>(platform::ThreadValue());
}

ThreadState* CurrentThreadState() noexcept {
  if (ThreadState* state = ExistingThreadState()) return state;
  KeepNameForShortReports();
  auto* state = new (std::nothrow) ThreadState();
  if (!state) return nullptr;
  // A state the slot did not take could not be found by later calls, so it is deleted here.
  if (!platform::SetThreadValue(state, Release)) {
    delete state;
    return nullptr;
  }
  return state;
}

}  // namespace vantor
