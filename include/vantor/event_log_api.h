// The system event log: register a source, report an entry, deregister; the entry's text lives in
// a fixed, zero-filled memory block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor::platform {

inline constexpr std::uint32_t kGlobalFixedZeroed = 0x40;

inline constexpr std::uint16_t kEventError = 1;
inline constexpr std::uint16_t kEventWarning = 2;
inline constexpr std::uint16_t kEventInformation = 4;

using EventSourceHandle = void*;

class EventLogApi {
 public:
  virtual ~EventLogApi() = default;
  virtual void* AllocateBlock(std::uint32_t flags, std::size_t bytes) = 0;
  virtual void CopyIntoBlock(void* destination, const void* source, std::size_t bytes) = 0;
  virtual void FreeBlock(void* block) = 0;
  // Null when refused. `server` null means this machine.
  virtual EventSourceHandle RegisterSource(const char* server, const char* source) = 0;
  // Non-zero on success.
  virtual int Report(EventSourceHandle handle, std::uint16_t type, std::uint16_t category,
                     std::uint32_t eventId, const void* userSid, std::uint16_t stringCount,
                     std::uint32_t dataSize, const char** strings, const void* data) = 0;
  virtual void DeregisterSource(EventSourceHandle handle) = 0;
};

// This machine's event log.
EventLogApi& SystemEventLog();

}  // namespace vantor::platform
