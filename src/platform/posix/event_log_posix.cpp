/*
 * Delivers event reports on POSIX as single datagrams to a local log socket. RegisterSource makes
 * a handle that holds just the source name; Report reads that name, formats the message and opens
 * a socket for this one send, so no connection is kept between reports. The handle stays valid
 * until DeregisterSource deletes it. Failures, running out of memory included, come back as null
 * or 0 instead of an exception.
 */
#include "platform/posix/event_log_posix.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "platform/posix/descriptor.h"

namespace vantor::platform {

namespace {

struct Source {
  std::string name;
};

// RFC 5424 fields are printable ASCII without blanks; anything else becomes "_".
std::string HeaderField(const std::string& text, std::size_t maxLength) {
  // "-" is the RFC's nil value; an empty field would break the blank-separated header.
  if (text.empty()) return "-";
  std::string out = text.substr(0, maxLength);
  // Works bytewise whether char is signed or not: a two-byte UTF-8 letter becomes "__".
  for (char& c : out)
    if (c < 33 || c > 126) c = '_';
  return out;
}

int Severity(std::uint16_t type) {
  // Syslog severities: 3 is error, 4 warning and 6 informational, which any other type gets.
  switch (type) {
    case kEventError:
      return 3;
    case kEventWarning:
      return 4;
    default:
      return 6;
  }
}

}  // namespace

void* PosixEventLog::AllocateBlock(std::uint32_t flags, std::size_t bytes) {
  // Asking for at least one byte keeps null meaning failure, even for a request of 0 bytes.
  return (flags & kGlobalFixedZeroed) ? std::calloc(1, bytes ? bytes : 1)
                                      : std::malloc(bytes ? bytes : 1);
}

void PosixEventLog::CopyIntoBlock(void* destination, const void* source, std::size_t bytes) {
  std::memmove(destination, source, bytes);
}

void PosixEventLog::FreeBlock(void* block) { std::free(block); }

EventSourceHandle PosixEventLog::RegisterSource(const char* server, const char* source) {
  if (server != nullptr || source == nullptr) return nullptr;
  try {
    return new Source{source};
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::string PosixEventLog::FormatMessage(const std::string& source, std::uint16_t type,
                                         std::uint32_t eventId, const char* text,
                                         const std::string& timestamp, const std::string& host,
                                         long processId) {
  constexpr int kFacilityUser = 1;
  // The priority is facility * 8 + severity, so an error gives 8 + 3 = "<11>", followed by the
  // version 1. The event id fills the message-id field, "-" stands for no structured data, and the
  // three bytes are the byte order mark that announces UTF-8 text.
  std::string message = "<" + std::to_string(kFacilityUser * 8 + Severity(type)) + ">1 " +
                        timestamp + " " + HeaderField(host, 255) + " " + HeaderField(source, 48) +
                        " " + std::to_string(processId) + " " + std::to_string(eventId) +
                        " - \xEF\xBB\xBF";
  message += text;
  return message;
}

int PosixEventLog::Report(EventSourceHandle handle, std::uint16_t type, std::uint16_t,
                          std::uint32_t eventId, const void*, std::uint16_t stringCount,
                          std::uint32_t, const char** strings, const void*) {
  // Just the first string is sent; category, user SID and raw data are ignored.
  if (!handle || stringCount < 1 || !strings || !strings[0]) return 0;
  try {
    timeval now;
    gettimeofday(&now, nullptr);
    struct tm utc;
    gmtime_r(&now.tv_sec, &utc);
    char stamp[40];
    std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    // Zero padding keeps the fraction right: 5000 microseconds become ".005000Z".
    std::snprintf(stamp + length, sizeof stamp - length, ".%06ldZ", static_cast<long>(now.tv_usec));
    char host[256] = {};
    // The last byte stays zero, so a host name that fills the buffer is still terminated.
    if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    const std::string message = FormatMessage(static_cast<Source*>(handle)->name, type, eventId,
                                              strings[0], stamp, host, static_cast<long>(getpid()));

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL, which the copy below includes.
    if (socketPath_.size() >= sizeof address.sun_path) return 0;
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    const posix::Descriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) return 0;
    const ssize_t sent = sendto(socket.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                reinterpret_cast<sockaddr*>(&address), sizeof address);
    return sent == static_cast<ssize_t>(message.size()) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

void PosixEventLog::DeregisterSource(EventSourceHandle handle) {
  delete static_cast<Source*>(handle);
}

EventLogApi& SystemEventLog() {
  static PosixEventLog log;
  return log;
}

}  // namespace vantor::platform
