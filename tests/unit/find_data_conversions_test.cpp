/*
 * Checks the conversions of raw find data: text cut at its first NUL, file times turned into dates
 * counted in days, and sizes joined from two 32-bit halves. The file time tests also compare the
 * stack depth before and after each call, so an entry left behind fails them even where the date
 * is right.
 */
#include "search/find_data_conversions.h"

#include <gtest/gtest.h>

#include <cmath>

#include "diagnostics/call_stack.h"
#include <vantor/convert.h>

namespace vantor {
namespace {

platform::FileTime FileTimeOf(std::uint64_t ticks) {
  return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

// The file time of a UTC instant given as Unix seconds.
std::uint64_t TicksOfUnix(std::int64_t seconds) {
  // Ticks are 100 ns long and start in 1601. The sum is taken while still signed, so instants
  // before 1970 work too.
  return static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
}

DateTime DateOf(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  DateTime date = 0;
  EXPECT_TRUE(DateFromCivil({y, mo, d, h, mi, s}, &date));
  return date;
}

TEST(TrimAtNul, CutsAtTheFirstNul) {
  Text padded = u"readme.txt";
  padded.resize(400, u'\0');
  EXPECT_EQ(TrimAtNul(padded), u"readme.txt");
  EXPECT_EQ(TrimAtNul(u"no nul here"), u"no nul here");
  // The length is passed because the literal would otherwise end at its first NUL.
  EXPECT_EQ(TrimAtNul(Text(u"\0abc", 4)), u"");
  EXPECT_EQ(TrimAtNul(Text(u"ab\0c\0", 5)), u"ab");
  EXPECT_EQ(TrimAtNul(u""), u"");
}

TEST(FileTimeToDate, GivesTheUtcCalendarTimeOnTheWholeSecond) {
  struct Case {
    std::uint64_t ticks;
    DateTime expected;
  };
  // The time of day is the fraction's size, whatever the sign: 18:00 on day -1 is -1.75, not
  // -0.25.
  const Case cases[] = {
      {0, -109205.0},  // 1 January 1601
      {TicksOfUnix(1614852309), DateOf(2021, 3, 4, 10, 5, 9)},
      {TicksOfUnix(1614852309) + 9990000, DateOf(2021, 3, 4, 10, 5, 9)},  // + 999 ms
      {TicksOfUnix(1636675200), DateOf(2021, 11, 12)},
      {TicksOfUnix(-2209183200), -1.75},                              // 1899-12-29 18:00
      {TicksOfUnix(253402300799), DateOf(9999, 12, 31, 23, 59, 59)},  // the last valid second
  };
  for (const auto& c : cases) {
    const int depth = StackDepth();
    EXPECT_DOUBLE_EQ(FileTimeToDate(FileTimeOf(c.ticks)), c.expected) << c.ticks;
    EXPECT_EQ(StackDepth(), depth);
  }
}

TEST(FileTimeToDate, GivesZeroForWhatItCannotConvert) {
  for (std::uint64_t ticks :
       {std::uint64_t{1} << 63, ~std::uint64_t{0}, TicksOfUnix(253402300800)}) {
    const int depth = StackDepth();
    EXPECT_EQ(FileTimeToDate(FileTimeOf(ticks)), 0.0) << ticks;
    EXPECT_EQ(StackDepth(), depth);
  }
}

TEST(FileSizeToDouble, JoinsTheHalves) {
  struct Case {
    std::uint32_t high, low;
    double size;
  };
  // The high half counts 4294967296 each, so 2 and 5 give 8589934597. A double cannot hold the
  // last size exactly; both sides round to the same value.
  const Case cases[] = {
      {0, 0, 0},
      {0, 4294967295u, 4294967295.0},
      {1, 0, 4294967296.0},
      {2, 5, 8589934597.0},
      {4294967295u, 4294967295u, 18446744073709551615.0},
  };
  for (const auto& c : cases) EXPECT_EQ(FileSizeToDouble(c.high, c.low), c.size);
}

}  // namespace
}  // namespace vantor
