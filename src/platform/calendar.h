// File time to calendar conversion.
#pragma once

#include <cstdint>

#include "platform/find.h"

namespace vantor::platform {

struct SystemTime {
  std::uint16_t wYear = 0;
  std::uint16_t wMonth = 0;
  std::uint16_t wDayOfWeek = 0;
  std::uint16_t wDay = 0;
  std::uint16_t wHour = 0;
  std::uint16_t wMinute = 0;
  std::uint16_t wSecond = 0;
  std::uint16_t wMilliseconds = 0;
};

// The same instant in UTC, Gregorian calendar. Refuses (returns false and leaves `out` as it was)
// a file time of 2^63 or more.
bool FileTimeToSystemTime(const FileTime& time, SystemTime* out);

}  // namespace vantor::platform
