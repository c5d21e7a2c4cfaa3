// The event log on Windows: the platform's event log, with the text in a global memory block.

#include <windows.h>
// (first: the headers below need it)

#include <vantor/event_log_api.h>

namespace vantor::platform {

namespace {

class Win32EventLog final : public EventLogApi {
 public:
  void* AllocateBlock(std::uint32_t flags, std::size_t bytes) override {
    return ::GlobalAlloc(flags, bytes);
  }
  void CopyIntoBlock(void* destination, const void* source, std::size_t bytes) override {
    RtlMoveMemory(destination, source, bytes);
  }
  void FreeBlock(void* block) override { ::GlobalFree(block); }
  EventSourceHandle RegisterSource(const char* server, const char* source) override {
    return RegisterEventSourceA(server, source);
  }
  int Report(EventSourceHandle handle, std::uint16_t type, std::uint16_t category,
             std::uint32_t eventId, const void* userSid, std::uint16_t stringCount,
             std::uint32_t dataSize, const char** strings, const void* data) override {
    return ReportEventA(handle, type, category, eventId, const_cast<PSID>(userSid), stringCount,
                        dataSize, strings, const_cast<void*>(data));
  }
  void DeregisterSource(EventSourceHandle handle) override { ::DeregisterEventSource(handle); }
};

}  // namespace

EventLogApi& SystemEventLog() {
  static Win32EventLog log;
  return log;
}

}  // namespace vantor::platform
