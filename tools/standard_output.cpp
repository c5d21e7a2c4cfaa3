/*
 * Writes gathered rows to a descriptor and ends the program when that fails. EndRow calls Flush,
 * which goes through WriteOut and, on an error, to FailedWrite. A detached thread meanwhile waits
 * for the reader of a pipe or socket to go. ReserveStandardDescriptors has to run before other
 * descriptors are opened, and its result becomes the constructor's `closed`.
 */
#include "standard_output.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "exit_status.h"

namespace vantor::tool {

namespace {

void WriteAll(int fd, const char* text, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t wrote = write(fd, text, size);
    if (wrote < 0 && errno == EINTR) continue;
    // Gives up silently, as a failure to write the error message has nowhere else to be told.
    if (wrote <= 0) return;
    text += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

}  // namespace

void FailedWrite(int error) noexcept {
  const char* prefix = "vantor-find: standard output: ";
  const char* reason = strerror(error);
  WriteAll(2, prefix, std::strlen(prefix));
  WriteAll(2, reason, std::strlen(reason));
  WriteAll(2, "\n", 1);
  // _exit runs no destructors, so ~ResultStream does not try the failed output again.
  _exit(Code(ExitStatus::kFailure));
}

bool ReserveStandardDescriptors(int fd) noexcept {
  bool wasClosed = false;
  // Has to count upwards: with 0 and 2 closed, 0 is filled first, and only then is 2 the lowest
  // free number.
  for (int standard = 0; standard <= 2; ++standard) {
    if (fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
    if (standard == fd) wasClosed = true;
    open("/dev/null", O_RDWR);  // takes the lowest free number: this one
  }
  return wasClosed;
}

StandardOutput::StandardOutput(int fd, bool closed)
    : fd_(fd), closed_(closed), terminal_(!closed && isatty(fd) == 1) {
  buffer_.reserve(kWriteSize + 4096);
}

bool StandardOutput::WriteOut(std::size_t size) noexcept {
  if (closed_ && size > 0) {
    errno = EBADF;
    return false;
  }
  const char* at = buffer_.data();
  while (size > 0) {
    const ssize_t wrote = write(fd_, at, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return false;
    // A write that takes nothing sets no errno and could repeat forever, so it is turned into an
    // error.
    if (wrote == 0) {
      errno = EIO;
      return false;
    }
    at += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

void StandardOutput::Flush() {
  if (!buffer_.empty() && !WriteOut(buffer_.size())) FailedWrite(errno);
  buffer_.clear();
  whole_ = 0;
  lastWrite_ = std::chrono::steady_clock::now();
}

void StandardOutput::FlushWholeRowsNoThrow() noexcept {
  // Bytes past whole_ belong to a row cut short and are dropped. A failed write is ignored, since
  // the program is ending anyway.
  if (whole_ > 0) WriteOut(whole_);
  buffer_.clear();
  whole_ = 0;
}

namespace {

void* WatchOutput(void* argument) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
  pollfd watched{fd, 0, 0};  // asks for nothing: only an error or a hang-up wakes it
  for (;;) {
    const int ready = poll(&watched, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return nullptr;
    if (watched.revents & (POLLERR | POLLHUP)) break;
    if (watched.revents & POLLNVAL) return nullptr;
  }
  raise(SIGPIPE);      // what the next write would bring
  FailedWrite(EPIPE);  // SIGPIPE ignored: as the write would then fail
}

}  // namespace

void WatchForClosedOutput(int fd) noexcept {
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  pthread_create(&thread, &attributes, WatchOutput, reinterpret_cast<void*>(std::intptr_t{fd}));
  pthread_attr_destroy(&attributes);
}

}  // namespace vantor::tool
