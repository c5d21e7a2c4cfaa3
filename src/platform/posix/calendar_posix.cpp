/*
 * Splits a 64-bit count of 100-nanosecond ticks since 1 January 1601 into whole days, which give
 * the date and weekday, and a remainder, which gives the time of day.
 */
#include "platform/calendar.h"
#include <vantor/convert.h>

namespace vantor::platform {

bool FileTimeToSystemTime(const FileTime& time, SystemTime* out) {
  const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  // This bound also keeps the year, at most 30828, within 16 bits.
  if (ticks >= (std::uint64_t{1} << 63)) return false;
  constexpr std::uint64_t kTicksPerDay = 864000000000ULL;
  constexpr std::int64_t kDays1601To1970 = -134774;  // DaysFromCivil(1601, 1, 1)
  const std::uint64_t days = ticks / kTicksPerDay;
  const std::uint64_t rest = ticks % kTicksPerDay;
  int year, month, day;
  // 116444736000000000 ticks are 134774 days with no rest: day 0 here, 1 January 1970, and weekday
  // 134775 % 7 = 4, Thursday.
  CivilFromDays(static_cast<std::int64_t>(days) + kDays1601To1970, &year, &month, &day);
  SystemTime result;
  result.wYear = static_cast<std::uint16_t>(year);
  result.wMonth = static_cast<std::uint16_t>(month);
  result.wDay = static_cast<std::uint16_t>(day);
  result.wDayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);  // 1 January 1601 was a Monday
  result.wHour = static_cast<std::uint16_t>(rest / 36000000000ULL);
  result.wMinute = static_cast<std::uint16_t>(rest / 600000000ULL % 60);
  result.wSecond = static_cast<std::uint16_t>(rest / 10000000ULL % 60);
  result.wMilliseconds = static_cast<std::uint16_t>(rest / 10000ULL % 1000);
  *out = result;
  return true;
}

}  // namespace vantor::platform
