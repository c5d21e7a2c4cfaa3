#include "diagnostics/report_error.h"

#include <atomic>
#include <charconv>
#include <new>
#include <string_view>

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

// The report of last resort: when the report could not be written because memory ran out while
// it was built, a short one is written from memory set aside here and on the stack, which asks
// the heap for nothing: the error line and the four field lines, the two pieces that need no
// clock and no trace (the others are left out whole, as when their building fails). Texts are
// written in ASCII, any other character as '?'.
class ShortText {
 public:
  void Append(std::string_view text) noexcept {
    for (const char c : text) Put(c);
  }
  void Append(TextView text) noexcept {
    for (const char16_t c : text) Put(c < 0x80 ? static_cast<char>(c) : '?');
  }
  void AppendDecimal(std::int32_t number) noexcept {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    Append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  const char* text() noexcept {
    text_[length_] = '\0';
    return text_;
  }
  std::size_t size() const noexcept { return length_; }

 private:
  void Put(char c) noexcept {
    if (length_ < sizeof text_ - 1) text_[length_++] = c;
  }
  char text_[1024];
  std::size_t length_ = 0;
};

// The component's name for the report of last resort, kept the first time it is known.
char componentName[64];
std::atomic<bool> componentNameKept{false};
std::atomic_flag keepingComponentName = ATOMIC_FLAG_INIT;

void KeepComponentName(TextView name) noexcept {
  if (name.empty() || name.size() >= sizeof componentName || componentNameKept.load() ||
      keepingComponentName.test_and_set())
    return;
  for (std::size_t i = 0; i < name.size(); ++i)
    componentName[i] = name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
  componentName[name.size()] = '\0';
  componentNameKept.store(true);
}

void WriteShortReport(platform::EventLogApi& log, TextView ModuleName, TextView MethodName,
                      const Error& error, std::int32_t lineLabel, TextView detailText) noexcept {
  if (!componentNameKept.load()) return;  // no event source to write under
  ShortText report;
  report.Append("RunTime Error: ");
  report.AppendDecimal(error.number());
  report.Append(" - ");
  report.Append(DescriptionOf(error));
  report.Append("\r\n\tModule: ");
  report.Append(ModuleName);
  report.Append("\r\n\tMethod: ");
  report.Append(MethodName);
  report.Append("\r\n\tLine Number: ");
  report.AppendDecimal(lineLabel);
  report.Append("\r\n\tDescription: :");
  report.Append(detailText);
  report.Append("\r\n");
  try {
    // The entry's text goes in a block of the platform's, as ever; when there is none, the text
    // on the stack is handed over itself.
    void* block = log.AllocateBlock(platform::kGlobalFixedZeroed, report.size() + 1);
    if (block) log.CopyIntoBlock(block, report.text(), report.size() + 1);
    const char* strings[] = {block ? static_cast<const char*>(block) : report.text()};
    if (platform::EventSourceHandle source = log.RegisterSource(nullptr, componentName)) {
      log.Report(source, platform::kEventError, 0, 5000, nullptr, 1, 0, strings, nullptr);
      log.DeregisterSource(source);
    }
    if (block) log.FreeBlock(block);
  } catch (...) {
  }
}

}  // namespace

void KeepNameForShortReports() noexcept {
  if (componentNameKept.load()) return;
  try {
    KeepComponentName(CurrentReportEnvironment().ComponentName());
  } catch (...) {
  }
}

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
  // Whether memory ran out for the report itself (or the failure reported is that): then a
  // report that could not be written is written short instead.
  bool memoryShort = error.number() == errors::kOutOfMemory;
  Text component;
  try {
    component = environment.ComponentName();
    KeepComponentName(component);
  } catch (const std::bad_alloc&) {
    memoryShort = true;
  } catch (...) {
  }

  // Four pieces; one that cannot be built is left out whole.
  Text report;
  auto piece = [&report, &memoryShort](auto&& build) noexcept {
    try {
      Text text;
      build(text);
      report += text;
    } catch (const std::bad_alloc&) {
      memoryShort = true;
    } catch (...) {
    }
  };
  piece([&](Text& t) {
    t = u"\r\n\r\n" + environment.NowText() + u"  RunTime Error in " + component + u"\r\n\r\n";
  });
  piece([&](Text& t) {
    t = u"RunTime Error: " + Decimal(error.number()) + u" - ";
    t += DescriptionOf(error);
    t += u"\r\n";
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

  bool written = false;
  try {
    EventLog log(environment.EventLog());
    written = log.WriteEvent(report, component, u"5000", platform::kEventError) != 0;
  } catch (const std::bad_alloc&) {
    memoryShort = true;
  } catch (...) {
  }
  if (!written && memoryShort)
    WriteShortReport(environment.EventLog(), ModuleName, MethodName, error, lineLabel, detailText);
}

const ReportedError& LastReportedError() noexcept {
  static const ReportedError none;
  const ThreadState* state = ExistingThreadState();
  return state ? state->lastReported : none;
}

}  // namespace vantor
