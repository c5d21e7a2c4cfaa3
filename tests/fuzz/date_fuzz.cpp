// FileTimeToDate on any 64-bit file time, against an independent reckoning of the same instant.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diagnostics/call_stack.h"
#include "quiet_reports.h"
#include "search/find_data_conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vantor::fuzz::QuietEnvironment environment;
  static vantor::ScopedReportEnvironment quiet(environment);
  std::uint64_t ticks = 0;
  std::memcpy(&ticks, data, size < 8 ? size : 8);
  const vantor::platform::FileTime time{static_cast<std::uint32_t>(ticks),
                                        static_cast<std::uint32_t>(ticks >> 32)};
  const int reportsBefore = environment.log.reports;
  const int depth = vantor::StackDepth();
  const double date = vantor::FileTimeToDate(time);
  if (vantor::StackDepth() != depth) std::abort();

  // Whole seconds from 1601-01-01 to 9999-12-31 23:59:59 convert; later times give 0.0 and one
  // report.
  const std::uint64_t seconds = ticks / 10000000ULL;
  constexpr std::uint64_t kLastSecond = 265046774399ULL;
  const bool convertible = ticks < (std::uint64_t{1} << 63) && seconds <= kLastSecond;
  if (!convertible) {
    if (date != 0.0 || environment.log.reports != reportsBefore + 1) std::abort();
    return 0;
  }
  if (environment.log.reports != reportsBefore) std::abort();
  // Days since 1899-12-30 on the signed scale of date-time values.
  const std::int64_t fromEpoch = static_cast<std::int64_t>(seconds) - 9435312000LL;
  const std::int64_t days = fromEpoch >= 0 ? fromEpoch / 86400 : -((-fromEpoch + 86399) / 86400);
  const double fraction = static_cast<double>(fromEpoch - days * 86400) / 86400.0;
  const double expected = days >= 0 ? days + fraction : days - fraction;
  if (std::fabs(date - expected) > 1e-6) std::abort();
  return 0;
}
