// Sends every report to standard error as well as to the system log, for people on machines
// where nobody reads the system log.
#pragma once

#include <cstdio>

#include "diagnostics/report_environment.h"

namespace vantor::tool {

class StderrTeeEventLog final : public platform::EventLogApi {
 public:
  explicit StderrTeeEventLog(platform::EventLogApi& system) : system_(system) {}
  void* AllocateBlock(std::uint32_t flags, std::size_t bytes) override {
    return system_.AllocateBlock(flags, bytes);
  }
  void CopyIntoBlock(void* destination, const void* source, std::size_t bytes) override {
    system_.CopyIntoBlock(destination, source, bytes);
  }
  void FreeBlock(void* block) override { system_.FreeBlock(block); }
  platform::EventSourceHandle RegisterSource(const char* server, const char* source) override {
    handle_ = system_.RegisterSource(server, source);
    // The copy on standard error goes out even when the system log has no room for it.
    return handle_ ? handle_ : this;
  }
  int Report(platform::EventSourceHandle handle, std::uint16_t type, std::uint16_t category,
             std::uint32_t eventId, const void* userSid, std::uint16_t stringCount,
             std::uint32_t dataSize, const char** strings, const void* data) override {
    if (stringCount >= 1 && strings && strings[0]) std::fputs(strings[0], stderr);
    if (handle == this) return 1;
    return system_.Report(handle, type, category, eventId, userSid, stringCount, dataSize, strings,
                          data);
  }
  void DeregisterSource(platform::EventSourceHandle handle) override {
    if (handle != this) system_.DeregisterSource(handle);
  }

 private:
  platform::EventLogApi& system_;
  platform::EventSourceHandle handle_ = nullptr;
};

class StderrTeeEnvironment final : public ReportEnvironment {
 public:
  Text NowText() override { return SystemReportEnvironment().NowText(); }
  Text ComponentName() override { return SystemReportEnvironment().ComponentName(); }
  platform::EventLogApi& EventLog() override { return log_; }

 private:
  StderrTeeEventLog log_{SystemReportEnvironment().EventLog()};
};

}  // namespace vantor::tool
