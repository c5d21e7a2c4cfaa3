// Values from text and text from values, as the automation run time converts them.
#pragma once

#include <cstdint>

#include <vantor/text.h>

namespace vantor {

// A date-time value: days since 30 December 1899 00:00, the fraction being the time of day. For
// instants before that day the day count is negative and the time of day is subtracted.
using DateTime = double;

struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
void CivilFromDays(std::int64_t days, int* year, int* month, int* day);

// The date-time value of a calendar time, or false when the fields are no valid date and time
// (a month outside 1 to 12, a day the month lacks, a year outside 100 to 9999, ...).
bool DateFromCivil(const CivilTime& civil, DateTime* date);
// The calendar time of a date-time value, rounded to the whole second.
bool CivilFromDate(DateTime date, CivilTime* civil);

// Reads "month/day/year hour:minute:second"; fails with 13 "Type mismatch" on text that is no
// valid date-time.
DateTime DateFromText(TextView text);

// Reads a number (optional blanks and sign, digits, a fraction, an exponent); fails with
// 13 "Type mismatch" on text that is no number.
double DoubleFromText(TextView text);

// Reads a number and rounds it to a 32-bit integer, halves to even; fails with 13 on text that is
// no number and with 6 "Overflow" when the value does not fit.
std::int32_t Int32FromText(TextView text);

// Rounds halves to even; fails with 6 "Overflow" when the value does not fit in 32 bits.
std::int32_t RoundToInt32(double value);

}  // namespace vantor
