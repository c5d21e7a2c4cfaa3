// The per-thread pointer on POSIX: a thread-specific key whose destructor releases the value.
#include <pthread.h>

#include <atomic>

#include "platform/thread_slot.h"

namespace vantor::platform {

namespace {

// Made once, by the first thread that stores a value; read by every thread after that.
pthread_key_t key;
std::atomic<bool> keyMade{false};
std::atomic<ThreadValueRelease> releaseValue{nullptr};

void ReleaseAtExit(void* value) { releaseValue.load(std::memory_order_relaxed)(value); }

void MakeKey() {
  keyMade.store(pthread_key_create(&key, ReleaseAtExit) == 0, std::memory_order_release);
}

}  // namespace

void* ThreadValue() noexcept {
  return keyMade.load(std::memory_order_acquire) ? pthread_getspecific(key) : nullptr;
}

bool SetThreadValue(void* value, ThreadValueRelease release) noexcept {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  releaseValue.store(release, std::memory_order_relaxed);
  pthread_once(&once, MakeKey);
  return keyMade.load(std::memory_order_acquire) && pthread_setspecific(key, value) == 0;
}

}  // namespace vantor::platform
