// Running test code as a client's thread would: with the stack a thread has by default on
// Windows, 1 MiB. AddressSanitizer's red zones make every frame several times larger, so its
// build gets proportionally more.
#pragma once

#include <pthread.h>

#include <functional>

namespace vantor::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

inline constexpr std::size_t kClientThreadStack = (kSanitized ? 16u : 1u) << 20;

// Runs `body` on a new thread with that stack and waits for it; false if no thread could start.
inline bool RunOnClientThread(const std::function<void()>& body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kClientThreadStack);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attributes);
  if (started != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace vantor::testing
