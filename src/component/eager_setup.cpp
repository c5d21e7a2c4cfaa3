// What the C++ run time would set up lazily on the way out of memory, set up beforehand.
//
// Throwing needs things that the run time makes on first use, and each of them asks the heap; on
// the way out of memory that fails, and the host dies (a stack overflow, a write through a null
// pointer, an abort) instead of getting error 7:
// - The unwinder's tables and its one-time set-up, made by the first exception thrown in the
//   process: one is thrown and caught while the library loads.
// - The thread's exception state (run_time_state.cpp), whose first use on a thread asks the heap
//   for its record. It is made for the thread that loads the library and for each thread that
//   creates a Search (not for every thread that starts: a host's thread that never calls the
//   component must not fail for it).
// The lock of the emergency pool (the memory from which an exception is made when the heap has
// none left) needs nothing of the kind: with the win32 thread model, which the library is built
// with, its semaphore is made by a constructor of the run time while the library loads, and
// taking it asks the heap for nothing. (The posix model's thread library makes such a lock when it
// is first taken: on the way out of memory, from the empty heap, failing again and again until
// the stack is gone.)
#include "component/eager_setup.h"

#include <exception>

namespace vantor::com {

void SetUpThrowingOnThisThread() noexcept {
  // Reads the thread's exception state. The function is declared pure: unless its result is
  // kept, the call goes.
  volatile int uncaught = std::uncaught_exceptions();
  static_cast<void>(uncaught);
}

void SetUpThrowingInThisProcess() noexcept {
  try {
    throw 0;
  } catch (int) {
  }
  SetUpThrowingOnThisThread();
}

}  // namespace vantor::com
