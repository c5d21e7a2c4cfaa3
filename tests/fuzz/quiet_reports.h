// Fuzz targets keep reports off the system log: a log that accepts and drops every entry.
#pragma once

#include <cstdlib>
#include <cstring>

#include <vantor/report_environment.h>

namespace vantor::fuzz {

// Serves reporting code from the C heap and a counter instead of a real log. QuietEnvironment owns
// the log and hands out a reference to it, so it must outlive its users; a target can compare the
// counter before and after a call to tell whether that call reported.
class DroppingEventLog final : public platform::EventLogApi {
 public:
  void* AllocateBlock(std::uint32_t, std::size_t bytes) override { return std::calloc(1, bytes); }
  void CopyIntoBlock(void* d, const void* s, std::size_t n) override { std::memmove(d, s, n); }
  void FreeBlock(void* block) override { std::free(block); }
  // A non-null handle that needs no release; nothing here reads through it.
  platform::EventSourceHandle RegisterSource(const char*, const char*) override { return this; }
  int Report(platform::EventSourceHandle, std::uint16_t, std::uint16_t, std::uint32_t, const void*,
             std::uint16_t, std::uint32_t, const char**, const void*) override {
    ++reports;
    return 1;
  }
  void DeregisterSource(platform::EventSourceHandle) override {}
  int reports = 0;
};

class QuietEnvironment final : public ReportEnvironment {
 public:
  Text NowText() override { return u"now"; }
  Text ComponentName() override { return u"Vantor"; }
  platform::EventLogApi& EventLog() override { return log; }
  DroppingEventLog log;
};

}  // namespace vantor::fuzz
