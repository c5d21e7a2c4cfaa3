// An event log that records every platform call, and a report environment with a fixed clock.
#pragma once

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <vantor/event_log_api.h>
#include <vantor/report_environment.h>

namespace vantor::testing {

// Stands in for the platform's event log calls in memory, so a test can check what was called and
// with which arguments. Each override first appends its call's name to one shared list, then does
// a small real or simulated version of the work: blocks come from the C heap, and a report becomes
// an entry. The environment below owns one such log and hands it to the code under test.
class RecordingEventLog : public platform::EventLogApi {
 public:
  struct Entry {
    std::uint16_t type;
    std::uint16_t category;
    std::uint32_t eventId;
    std::string text;
  };

  bool refuseRegistration = false;
  bool refuseReport = false;

  std::vector<std::string> calls;       // names of the platform calls, in order
  std::vector<std::size_t> blockSizes;  // GlobalAlloc sizes
  // Both grow by one per registration, so equal indexes belong to the same call; nullopt records a
  // null pointer, as distinct from an empty string.
  std::vector<std::optional<std::string>> servers, sources;
  std::vector<Entry> entries;  // what ReportEvent was handed and accepted

  void* AllocateBlock(std::uint32_t flags, std::size_t bytes) override {
    calls.push_back("GlobalAlloc");
    blockSizes.push_back(bytes);
    EXPECT_EQ(flags, platform::kGlobalFixedZeroed);
    return std::calloc(1, bytes);
  }
  void CopyIntoBlock(void* destination, const void* source, std::size_t bytes) override {
    calls.push_back("RtlMoveMemory");
    std::memmove(destination, source, bytes);
  }
  void FreeBlock(void* block) override {
    calls.push_back("GlobalFree");
    std::free(block);
  }
  platform::EventSourceHandle RegisterSource(const char* server, const char* source) override {
    calls.push_back("RegisterEventSource");
    servers.push_back(server ? std::optional<std::string>(server) : std::nullopt);
    sources.push_back(source ? std::optional<std::string>(source) : std::nullopt);
    // Any non-null pointer serves as the handle, since Report only tests it for null.
    return refuseRegistration ? nullptr : this;
  }
  int Report(platform::EventSourceHandle handle, std::uint16_t type, std::uint16_t category,
             std::uint32_t eventId, const void* userSid, std::uint16_t stringCount,
             std::uint32_t dataSize, const char** strings, const void* data) override {
    calls.push_back("ReportEvent");
    EXPECT_EQ(userSid, nullptr);
    EXPECT_EQ(stringCount, 1);
    EXPECT_EQ(dataSize, 0u);
    EXPECT_EQ(data, nullptr);
    // The call is already listed by now, so a refused report shows up in calls but not in entries.
    if (!handle || refuseReport) return 0;
    // The text is copied into a std::string, so the entry stays valid after the caller frees its
    // block.
    entries.push_back({type, category, eventId, strings[0]});
    return 1;
  }
  void DeregisterSource(platform::EventSourceHandle) override {
    calls.push_back("DeregisterEventSource");
  }
};

// Fixed clock and name, recording log; in place for the thread while it lives.
class FixedReportEnvironment : public ReportEnvironment {
 public:
  FixedReportEnvironment() : scope_(*this) {}
  Text NowText() override { return u"12/22/2026 01:02:03"; }
  Text ComponentName() override { return u"Vantor"; }
  platform::EventLogApi& EventLog() override { return log; }

  RecordingEventLog log;

 private:
  // Declared after log, so it is constructed after the log and destroyed before it.
  ScopedReportEnvironment scope_;
};

}  // namespace vantor::testing
