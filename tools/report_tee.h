// Where vantor-find's failure reports go: the system log, and standard error as well when asked
// (for people on machines where nobody reads the system log) or whenever the system log cannot
// take a report (in a container there is often no /dev/log), so that no report is lost unseen.
#pragma once

#include <cstdio>

#include <vantor/report_environment.h>

namespace vantor::tool {

class StderrTeeEventLog final : public platform::EventLogApi {
 public:
  StderrTeeEventLog(platform::EventLogApi& system, bool always)
      : system_(system), always_(always) {}
  void* AllocateBlock(std::uint32_t flags, std::size_t bytes) override {
    return system_.AllocateBlock(flags, bytes);
  }
  void CopyIntoBlock(void* destination, const void* source, std::size_t bytes) override {
    system_.CopyIntoBlock(destination, source, bytes);
  }
  void FreeBlock(void* block) override { system_.FreeBlock(block); }
  platform::EventSourceHandle RegisterSource(const char* server, const char* source) override {
    platform::EventSourceHandle handle = system_.RegisterSource(server, source);
    // Without a source of the system log, the report still goes to standard error.
    return handle ? handle : this;
  }
  int Report(platform::EventSourceHandle handle, std::uint16_t type, std::uint16_t category,
             std::uint32_t eventId, const void* userSid, std::uint16_t stringCount,
             std::uint32_t dataSize, const char** strings, const void* data) override {
    const char* text = stringCount >= 1 && strings ? strings[0] : nullptr;
    if (!text) return 0;
    if (always_) std::fputs(text, stderr);
    const bool logged = handle != this && system_.Report(handle, type, category, eventId, userSid,
                                                         stringCount, dataSize, strings, data);
    if (!logged && !always_) std::fputs(text, stderr);
    return 1;
  }
  void DeregisterSource(platform::EventSourceHandle handle) override {
    if (handle != this) system_.DeregisterSource(handle);
  }

 private:
  platform::EventLogApi& system_;
  bool always_;  // every report on standard error too, not only those the system log refused
};

class StderrTeeEnvironment final : public ReportEnvironment {
 public:
  explicit StderrTeeEnvironment(bool always) : log_(SystemReportEnvironment().EventLog(), always) {}
  Text NowText() override { return SystemReportEnvironment().NowText(); }
  Text ComponentName() override { return SystemReportEnvironment().ComponentName(); }
  platform::EventLogApi& EventLog() override { return log_; }

 private:
  StderrTeeEventLog log_;
};

}  // namespace vantor::tool
