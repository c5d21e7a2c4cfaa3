// The per-thread pointer on POSIX: a thread-specific key whose destructor releases the value.
#include <pthread.h>

#include "platform/thread_slot.h"

namespace vantor::platform {

namespace {

pthread_key_t key;
bool keyMade = false;
ThreadValueRelease releaseValue = nullptr;

void ReleaseAtExit(void* value) { releaseValue(value); }

void MakeKey() { keyMade = pthread_key_create(&key, ReleaseAtExit) == 0; }

}  // namespace

void* ThreadValue() noexcept { return keyMade ? pthread_getspecific(key) : nullptr; }

bool SetThreadValue(void* value, ThreadValueRelease release) noexcept {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  releaseValue = release;
  pthread_once(&once, MakeKey);
  return keyMade && pthread_setspecific(key, value) == 0;
}

}  // namespace vantor::platform
