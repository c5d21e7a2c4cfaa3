// What a report takes from its surroundings: the clock, the component's name and the event log.
// The system's by default; a thread may put its own in place (tests, and clients that also want
// the reports on another channel).
#pragma once

#include <vantor/event_log_api.h>
#include <vantor/text.h>

namespace vantor {

class ReportEnvironment {
 public:
  virtual ~ReportEnvironment() = default;
  virtual Text NowText() = 0;
  virtual Text ComponentName() = 0;
  virtual platform::EventLogApi& EventLog() = 0;
};

// The system clock, name and event log.
ReportEnvironment& SystemReportEnvironment();
// The environment of this thread's reports.
ReportEnvironment& CurrentReportEnvironment() noexcept;

// Puts an environment in place for this thread's reports while it lives.
class ScopedReportEnvironment {
 public:
  explicit ScopedReportEnvironment(ReportEnvironment& environment) noexcept;
  ~ScopedReportEnvironment();
  ScopedReportEnvironment(const ScopedReportEnvironment&) = delete;
  ScopedReportEnvironment& operator=(const ScopedReportEnvironment&) = delete;

 private:
  ReportEnvironment* previous_;
};

}  // namespace vantor
