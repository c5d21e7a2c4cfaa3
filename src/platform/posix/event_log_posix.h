// The POSIX event log: one RFC 5424 message a report, sent to a local system log socket.
#pragma once

#include <string>

#include <vantor/event_log_api.h>

namespace vantor::platform {

class PosixEventLog : public EventLogApi {
 public:
  explicit PosixEventLog(std::string socketPath = "/dev/log")
      : socketPath_(std::move(socketPath)) {}

  void* AllocateBlock(std::uint32_t flags, std::size_t bytes) override;
  void CopyIntoBlock(void* destination, const void* source, std::size_t bytes) override;
  void FreeBlock(void* block) override;
  // A named server is refused: there is no remote log on POSIX.
  EventSourceHandle RegisterSource(const char* server, const char* source) override;
  int Report(EventSourceHandle handle, std::uint16_t type, std::uint16_t category,
             std::uint32_t eventId, const void* userSid, std::uint16_t stringCount,
             std::uint32_t dataSize, const char** strings, const void* data) override;
  void DeregisterSource(EventSourceHandle handle) override;

  // The message that ReportEvent sends, without the timestamp's variability: for tests.
  static std::string FormatMessage(const std::string& source, std::uint16_t type,
                                   std::uint32_t eventId, const char* text,
                                   const std::string& timestamp, const std::string& host,
                                   long processId);

 private:
  std::string socketPath_;
};

}  // namespace vantor::platform
