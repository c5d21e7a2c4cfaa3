// Standard output of vantor-find: whole rows gathered in a buffer and handed to write(2), at once
// on a terminal, otherwise when 64 KiB have gathered or a tenth of a second has passed since the
// last write (so that `| head -1` sees the first result at once and a slow search still shows its
// results as it goes). A failed write ends the program: one message on stderr, exit status 1.
// Also the stand-ins for closed standard descriptors and the watcher that ends the program as
// soon as the reader of a pipe has gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vantor::tool {

class StandardOutput {
 public:
  // `closed`: the descriptor was not open when the program started (it now holds a stand-in, so
  // that nothing else the program opens takes its number); every write then fails as a write to
  // a closed descriptor does.
  StandardOutput(int fd, bool closed);
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  // The buffer a row is appended to; EndRow once the row is whole.
  std::string& buffer() noexcept { return buffer_; }
  void EndRow() {
    whole_ = buffer_.size();
    if (terminal_ || whole_ >= kWriteSize ||
        std::chrono::steady_clock::now() - lastWrite_ >= kMaxDelay)
      Flush();
  }
  // Writes what is buffered; on failure writes the message and exits 1.
  void Flush();
  // For the way out when memory runs out: writes the whole rows buffered, allocating nothing.
  void FlushWholeRowsNoThrow() noexcept;
  bool terminal() const noexcept { return terminal_; }

 private:
  // Writes the first `size` bytes of the buffer; false (errno set) when a write failed.
  bool WriteOut(std::size_t size) noexcept;

  static constexpr std::size_t kWriteSize = 1 << 16;
  static constexpr auto kMaxDelay = std::chrono::milliseconds(100);

  int fd_;
  bool closed_;
  bool terminal_;
  std::string buffer_;
  std::size_t whole_ = 0;  // bytes of the buffer that end a row
  std::chrono::steady_clock::time_point lastWrite_{};
};

// Ends the program for a failed write to standard output: "vantor-find: standard output: REASON".
[[noreturn]] void FailedWrite(int error) noexcept;

// Opens a stand-in on each of the standard descriptors 0, 1 and 2 that is closed, so that no file
// or socket the program opens later takes its number and receives what is meant for it. True when
// `fd` was among them.
bool ReserveStandardDescriptors(int fd) noexcept;

// Exits the program as a write would when standard output is a pipe whose reader has gone, as
// soon as it has gone, even while the search finds nothing to write.
void WatchForClosedOutput(int fd) noexcept;

}  // namespace vantor::tool
