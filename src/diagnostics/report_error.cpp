#include "diagnostics/report_error.h"

#include "diagnostics/call_stack.h"
#include "diagnostics/event_log.h"
#include "diagnostics/thread_state.h"
#include "platform/clock.h"
#include "platform/component_name.h"
#include <vantor/report_environment.h>

namespace vantor {

namespace {

class SystemEnvironment final : public ReportEnvironment {
 public:
  Text NowText() override { return platform::LocalNowText(); }
  Text ComponentName() override { return platform::ComponentName(); }
  platform::EventLogApi& EventLog() override { return platform::SystemEventLog(); }
};

// The longest text the Windows event log keeps in one string; a longer report would be lost.
constexpr std::size_t kMaxReportLength = 31839;

}  // namespace

ReportEnvironment& SystemReportEnvironment() {
  static SystemEnvironment environment;
  return environment;
}

ReportEnvironment& CurrentReportEnvironment() noexcept {
  const ThreadState* state = ExistingThreadState();
  return state && state->environment ? *state->environment : SystemReportEnvironment();
}

ScopedReportEnvironment::ScopedReportEnvironment(ReportEnvironment& environment) noexcept {
  ThreadState* state = CurrentThreadState();
  previous_ = state ? state->environment : nullptr;
  if (state) state->environment = &environment;
}

ScopedReportEnvironment::~ScopedReportEnvironment() {
  if (ThreadState* state = ExistingThreadState()) state->environment = previous_;
}

void ReportError(TextView ModuleName, TextView MethodName, const Error& error,
                 std::int32_t lineLabel, TextView detailText) noexcept {
  if (ThreadState* state = CurrentThreadState()) {
    state->lastReported.number = error.number();
    try {
      state->lastReported.description = error.description();
    } catch (...) {
      state->lastReported.description.clear();
    }
  }

  ReportEnvironment& environment = CurrentReportEnvironment();
  Text component;
  try {
    component = environment.ComponentName();
  } catch (...) {
  }

  // Four pieces; one that cannot be built is left out whole.
  Text report;
  auto piece = [&report](auto&& build) noexcept {
    try {
      Text text;
      build(text);
      report += text;
    } catch (...) {
    }
  };
  piece([&](Text& t) {
    t = u"\r\n\r\n" + environment.NowText() + u"  RunTime Error in " + component + u"\r\n\r\n";
  });
  piece([&](Text& t) {
    t = u"RunTime Error: " + Decimal(error.number()) + u" - " + error.description() + u"\r\n";
  });
  piece([&](Text& t) {
    t = u"\tModule: ";
    t += ModuleName;
    t += u"\r\n\tMethod: ";
    t += MethodName;
    t += u"\r\n\tLine Number: " + Decimal(lineLabel) + u"\r\n\tDescription: :";
    t += detailText;
    t += u"\r\n";
  });
  piece([&](Text& t) {
    t = u"\r\nCall Stack:\r\n";
    const std::size_t used = report.size() + t.size();
    if (used >= kMaxReportLength) {
      t.clear();
      return;
    }
    t += FormatStackWithin(kMaxReportLength - used);
  });
  if (report.size() > kMaxReportLength) {
    try {
      report.resize(kMaxReportLength);
    } catch (...) {
    }
  }

  try {
    EventLog log(environment.EventLog());
    log.WriteEvent(report, component, u"5000", platform::kEventError);
  } catch (...) {
  }
}

const ReportedError& LastReportedError() noexcept {
  static const ReportedError none;
  const ThreadState* state = ExistingThreadState();
  return state ? state->lastReported : none;
}

}  // namespace vantor
