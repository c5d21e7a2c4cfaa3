// What the C++ run time would set up lazily on the way out of memory, set up beforehand.
//
// Throwing needs things that the run time makes on first use, and each of them asks the heap; on
// the way out of memory that fails, and the host dies (a stack overflow, a write through a null
// pointer, an abort) instead of getting error 7:
// - The lock of the emergency pool, the memory from which an exception is made when the heap has
//   none left. The thread library sets a lock up when it is first taken; taken first at that
//   moment, it asks the empty heap, fails, throws, and so again until the stack is gone. Every
//   lock made with pthread_mutex_init (the pool's is made by a constructor of the run time, while
//   the library loads) is therefore taken and released at once: the link sends those calls here
//   (--wrap=pthread_mutex_init).
// - The unwinder's tables and its one-time set-up, made by the first exception thrown in the
//   process: one is thrown and caught while the library loads.
// - The thread's exception state, in emulated thread storage, whose first use on a thread makes
//   the storage and the thread library's record of the thread. It is made for the thread that
//   loads the library and for each thread that creates a Search (not for every thread that
//   starts: a host's thread that never calls the component must not fail for it).
#include "component/eager_setup.h"

#include <pthread.h>

#include <exception>

extern "C" int __real_pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr);

extern "C" int __wrap_pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr) {
  const int made = __real_pthread_mutex_init(mutex, attr);
  if (made == 0 && pthread_mutex_lock(mutex) == 0) pthread_mutex_unlock(mutex);
  return made;
}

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
