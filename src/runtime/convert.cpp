/*
 * Converts between text, numbers and dates, a date being a double that counts days from 30
 * December 1899 with the time of day as its fraction. In both directions calendar fields pass
 * through a day count from 1 January 1970, shifted by a constant. Malformed text raises a type
 * mismatch and a number out of range an overflow, while DateFromCivil and CivilFromDate return
 * false instead.
 */
#include <vantor/convert.h>

#include <charconv>
#include <cmath>
#include <string>

#include <vantor/error.h>

namespace vantor {

namespace {

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

constexpr std::int64_t kDaysTo1899_12_30 = -25569;  // DaysFromCivil(1899, 12, 30)

}  // namespace

// Years run from March here, so a leap day comes last and shifts no later month. 1970-01-01
// becomes year 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero; the - 399 makes it round down for negative years, keeping yoe
  // within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Taking out the leap days first keeps a cycle's last day in its own year: doe 146096 gives
  // 145999 / 365 = 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

bool DateFromCivil(const CivilTime& c, DateTime* date) {
  // The month is checked before DaysInMonth, which indexes its table with it unchecked.
  if (c.year < 100 || c.year > 9999 || c.month < 1 || c.month > 12 || c.day < 1 ||
      c.day > DaysInMonth(c.year, c.month) || c.hour < 0 || c.hour > 23 || c.minute < 0 ||
      c.minute > 59 || c.second < 0 || c.second > 59)
    return false;
  const double days =
      static_cast<double>(DaysFromCivil(c.year, c.month, c.day) - kDaysTo1899_12_30);
  // The fraction counts away from zero, so before the base date it is subtracted: 1899-12-29 06:00
  // is -1.25, not -0.75.
  const double fraction = (c.hour * 3600 + c.minute * 60 + c.second) / 86400.0;
  *date = days < 0 ? days - fraction : days + fraction;
  return true;
}

bool CivilFromDate(DateTime date, CivilTime* civil) {
  // NaN makes both comparisons false, so only the finite check stops it.
  if (!std::isfinite(date) || date < -657435.0 || date >= 2958466.0) return false;
  double days = std::trunc(date);
  double fraction = std::fabs(date - days);
  auto seconds = static_cast<std::int64_t>(std::llround(fraction * 86400.0));
  if (seconds >= 86400) {  // the fraction rounds up to the next day
    seconds -= 86400;
    days += date < 0 ? -1 : 1;
  }
  CivilFromDays(static_cast<std::int64_t>(days) + kDaysTo1899_12_30, &civil->year, &civil->month,
                &civil->day);
  civil->hour = static_cast<int>(seconds / 3600);
  civil->minute = static_cast<int>(seconds / 60 % 60);
  civil->second = static_cast<int>(seconds % 60);
  return true;
}

DateTime DateFromText(TextView text) {
  // Fields: month / day / year, a blank, hour : minute : second; each field one or more digits.
  int fields[6];
  static constexpr char16_t kSeparators[] = {u'/', u'/', u' ', u':', u':', 0};
  std::size_t i = 0;
  for (int f = 0; f < 6; ++f) {
    std::int64_t value = 0;
    std::size_t start = i;
    // Nine digits at most keep the value within an int; a tenth fails the separator or end check.
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && i - start < 9) {
      value = value * 10 + (text[i] - u'0');
      ++i;
    }
    if (i == start) Raise(errors::kTypeMismatch);
    fields[f] = static_cast<int>(value);
    if (kSeparators[f] != 0) {
      if (i >= text.size() || text[i] != kSeparators[f]) Raise(errors::kTypeMismatch);
      ++i;
    }
  }
  if (i != text.size()) Raise(errors::kTypeMismatch);
  // The text has the month first, the structure the year. A well-formed 02/29/2023 is refused by
  // DateFromCivil.
  CivilTime civil{fields[2], fields[0], fields[1], fields[3], fields[4], fields[5]};
  DateTime date;
  if (!DateFromCivil(civil, &date)) Raise(errors::kTypeMismatch);
  return date;
}

double DoubleFromText(TextView text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
  while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  std::string ascii;
  bool negative = false;
  if (begin < end && (text[begin] == u'+' || text[begin] == u'-')) {
    negative = text[begin] == u'-';
    ++begin;
  }
  for (std::size_t i = begin; i < end; ++i) {
    char16_t c = text[i];
    // Only the characters of a plain decimal number; from_chars judges their order.
    if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'e' || c == u'E' || c == u'+' ||
          c == u'-'))
      Raise(errors::kTypeMismatch);
    ascii.push_back(static_cast<char>(c));
  }
  // One sign was already taken above. Without this check from_chars would accept the second minus
  // of "--5" and the result would be 5.
  if (ascii.empty() || ascii[0] == '+' || ascii[0] == '-') Raise(errors::kTypeMismatch);
  double value = 0;
  auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // Tested before the range, so leftover characters, as in "1.5.2", are a mismatch whatever the
  // number's size.
  if (result.ptr != ascii.data() + ascii.size()) Raise(errors::kTypeMismatch);
  if (result.ec == std::errc::result_out_of_range) Raise(errors::kOverflow);
  if (result.ec != std::errc()) Raise(errors::kTypeMismatch);
  return negative ? -value : value;
}

std::int32_t RoundToInt32(double value) {
  double rounded = std::nearbyint(value);  // the default rounding mode rounds halves to even
  // Written as a negation so that NaN fails too. The range applies after rounding: 2147483647.4
  // passes, 2147483647.5 overflows.
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) Raise(errors::kOverflow);
  return static_cast<std::int32_t>(rounded);
}

std::int32_t Int32FromText(TextView text) { return RoundToInt32(DoubleFromText(text)); }

}  // namespace vantor
