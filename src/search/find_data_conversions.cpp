#include "search/find_data_conversions.h"

#include "diagnostics/procedure.h"
#include "platform/calendar.h"
#include <vantor/error.h>

namespace vantor {

namespace {
constexpr ProcedureName kFileTimeToDate{u"Search", u"FileTimeToDate"};
constexpr ProcedureName kFileSizeToDouble{u"Search", u"FileSizeToDouble"};
}  // namespace

Text TrimAtNul(Text text) {
  const std::size_t nul = text.find(u'\0');
  if (nul != Text::npos) text.resize(nul);
  return text;
}

namespace {
// The calendar fields read month first, as the text "MM/DD/YYYY hh:mm:ss" would be; the
// all-zero fields of a refused time and a year past 9999 are no valid date-time.
bool DateOfFields(const platform::SystemTime& fields, DateTime* date) {
  const CivilTime civil{fields.wYear, fields.wMonth,  fields.wDay,
                        fields.wHour, fields.wMinute, fields.wSecond};
  return DateFromCivil(civil, date);
}
}  // namespace

bool FileTimeToDateQuietly(const platform::FileTime& fileTime, DateTime* date) {
  platform::SystemTime fields;
  platform::FileTimeToSystemTime(fileTime, &fields);
  return DateOfFields(fields, date);
}

DateTime FileTimeToDate(const platform::FileTime& fileTime) noexcept {
  DateTime result = 0.0;
  RunProcedure<kFileTimeToDate>(
      [] { return Text(); },
      [&](std::int32_t& line) {
        line = 100;
        platform::SystemTime fields;  // all zero: a refused file time leaves them so
        platform::FileTimeToSystemTime(fileTime, &fields);

        line = 102;
        DateTime date;
        if (!DateOfFields(fields, &date)) Raise(errors::kTypeMismatch);
        result = date;
      });
  return result;
}

double FileSizeToDouble(const std::uint32_t& sizeHigh, const std::uint32_t& sizeLow) noexcept {
  double result = 0.0;
  RunProcedure<kFileSizeToDouble>([] { return Text(); },
                                  [&](std::int32_t& line) {
                                    line = 100;
                                    result = static_cast<double>(sizeHigh) * 4294967296.0 +
                                             static_cast<double>(sizeLow);
                                  });
  return result;
}

}  // namespace vantor
