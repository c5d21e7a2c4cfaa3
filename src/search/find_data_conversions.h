// The conversions of the find record's raw fields into the values a File holds.
#pragma once

#include <cstdint>

#include "platform/find.h"
#include <vantor/convert.h>
#include <vantor/text.h>

namespace vantor {

// The text before the first NUL character; the whole text when it holds none.
Text TrimAtNul(Text text);

// The UTC calendar time of a file time as a date-time value, on the whole second. Reports a file
// time it cannot convert (2^63 or more, or past the year 9999) and returns 0.0 for it.
DateTime FileTimeToDate(const platform::FileTime& fileTime) noexcept;

// The same conversion without a report: false for a file time FileTimeToDate would report.
bool FileTimeToDateQuietly(const platform::FileTime& fileTime, DateTime* date);

// high * 2^32 + low, in double precision.
double FileSizeToDouble(const std::uint32_t& sizeHigh, const std::uint32_t& sizeLow) noexcept;

}  // namespace vantor
