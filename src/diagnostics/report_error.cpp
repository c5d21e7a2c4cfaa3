#include "diagnostics/report_error.h"

namespace vantor {

namespace {
thread_local ReportedError lastReported;
}

void ReportError(TextView, TextView, const Error& error, std::int32_t, TextView) noexcept {
  lastReported.number = error.number();
  try {
    lastReported.description = error.description();
  } catch (...) {
    lastReported.description.clear();
  }
}

const ReportedError& LastReportedError() noexcept { return lastReported; }

}  // namespace vantor
