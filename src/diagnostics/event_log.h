// EventLog: writes one entry (type, number, source, one text) to the event log of this machine
// or of a named server. Never fails towards its caller.
#pragma once

#include <cstdint>

#include <vantor/event_log_api.h>
#include <vantor/object.h>
#include <vantor/text.h>

namespace vantor {

class EventLog : public Object {
 public:
  explicit EventLog(platform::EventLogApi& api) noexcept : api_(api) {}

  const Text& Server() const noexcept { return server_; }
  void SetServer(TextView vData) noexcept { Store(server_, vData); }
  std::int32_t LogType() const noexcept { return logType_; }
  void SetLogType(std::int32_t vData) noexcept { logType_ = vData; }
  const Text& Description() const noexcept { return description_; }
  void SetDescription(TextView vData) noexcept { Store(description_, vData); }
  const Text& EventID() const noexcept { return eventId_; }
  void SetEventID(TextView vData) noexcept { Store(eventId_, vData); }
  const Text& Application() const noexcept { return application_; }
  void SetApplication(TextView vData) noexcept { Store(application_, vData); }

  // Takes over the non-empty arguments, checks the entry and writes it; -1 when it was written,
  // 0 otherwise.
  std::int16_t WriteEvent(TextView Description, TextView Application, TextView EventID,
                          std::int32_t LogType) noexcept;

 private:
  static void Store(Text& field, TextView value) noexcept;
  bool IsValid() const noexcept;

  platform::EventLogApi& api_;
  Text application_;
  Text eventId_;
  Text description_;
  std::int32_t logType_ = 0;
  Text server_;
};

}  // namespace vantor
