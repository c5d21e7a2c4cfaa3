// ReportError: writes one failure, with the thread's call-stack trace, to the system event log.
#pragma once

#include <cstdint>

#include <vantor/error.h>
#include <vantor/text.h>

namespace vantor {

// Never fails towards its caller.
void ReportError(TextView ModuleName, TextView MethodName, const Error& error,
                 std::int32_t lineLabel, TextView detailText) noexcept;

// Keeps the component's name for the reports written when memory has run out, unless it is kept
// already: done when a thread first needs its state, while memory is still there.
void KeepNameForShortReports() noexcept;

struct ReportedError {
  std::int32_t number = 0;
  Text description;
};
// The error that ReportError took most recently on this thread.
const ReportedError& LastReportedError() noexcept;

}  // namespace vantor
