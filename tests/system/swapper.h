// A thread that exchanges two names (a folder and a link) as fast as it can, for tests of walks
// that race with a tree that changes under them.
#pragma once

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

namespace vantor::testing {

// Exchanges the names `a` and `b` in a loop, on a thread of its own, until destroyed.
class Swapper {
 public:
  Swapper(std::string a, std::string b)
      : a_(std::move(a)), b_(std::move(b)), thread_([this] {
          while (!stop_)
            if (renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0)
              ++swaps_;
        }) {}
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  unsigned swaps() const { return swaps_; }

 private:
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> swaps_{0};
  std::thread thread_;
};

}  // namespace vantor::testing
