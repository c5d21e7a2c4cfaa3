/*
 * Decides whether a File passes the filters, and reads the text forms those filters are given in.
 * KindBit, ReadSize and ReadMoment produce the values a Selection holds; Accepts then tests a File
 * against them in the order kind, size, time, depth, and leaves at the first that fails. Moments
 * are counted in days from 30 December 1899, so that they compare directly with Modified. ReadSize
 * narrows the Selection itself, while ReadMoment only returns a value.
 */
#include "selection.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vantor::tool {

namespace {

constexpr double kDaysTo1970 = 25569;  // from 30 December 1899

// A day has 86400 seconds, so 0 gives 25569 and 43200, noon on 1 January 1970, gives 25569.5.
double DateOfSeconds(double seconds) { return kDaysTo1970 + seconds / 86400; }

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Reads a whole number at the start of `text` and moves past it; false when there is none or it
// overflows.
bool ReadWhole(std::string_view& text, std::uint64_t* value) {
  std::size_t digits = 0;
  std::uint64_t number = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    const unsigned digit = static_cast<unsigned>(text[digits] - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap unnoticed. For digit 5 the bound
    // is 1844674407370955161, which then gives exactly 2^64 - 1; for digit 6 the bound is one
    // lower, so the same number is refused.
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    number = number * 10 + digit;
    ++digits;
  }
  if (digits == 0) return false;
  text.remove_prefix(digits);
  *value = number;
  return true;
}

// What a size says that is larger than any file can be.
std::string TooLarge(std::string_view size) {
  return "'" + std::string(size) + "' is too large (at most 2^64 - 1 bytes)";
}

}  // namespace

unsigned KindBit(char letter) noexcept {
  // Only kinds with a letter of their own are tried, so '?' yields 0. For 'f' the match is DT_REG,
  // which is 8, and the bit is 1 << 8 = 256.
  for (std::uint32_t kind : {DT_REG, DT_DIR, DT_LNK, DT_FIFO, DT_SOCK, DT_BLK, DT_CHR})
    if (KindLetter(kind) == letter) return 1u << kind;
  return 0;
}

bool Selection::Accepts(const File& file, std::size_t rootLength) const noexcept {
  const std::uint32_t kind = file.Kind();
  // Kinds of 32 and up are turned away before the shift, which would be undefined for them.
  if (kinds != 0 && (kind >= 32 || !(kinds & (1u << kind)))) return false;
  if (sized) {
    if (kind != DT_REG) return false;
    const double size = file.FileSize();
    if (size < static_cast<double>(minSize) || size > static_cast<double>(maxSize)) return false;
  }
  const double modified = file.Modified();
  // Written as a negated "and" so that a NaN time, for which both comparisons are false, is
  // rejected.
  if (!(modified >= changedFrom && modified < changedBefore)) return false;
  if (minDepth > 0) {
    const Text& full = file.FileNameFull();
    std::int32_t depth = 0;
    // Depth is the number of slashes after the root: with the root "src/" (length 4), "src/a/b.c"
    // has depth 1. Counting stops as soon as minDepth is reached.
    for (std::size_t i = rootLength; i < full.size() && depth < minDepth; ++i)
      if (full[i] == u'/') ++depth;
    if (depth < minDepth) return false;
  }
  if (maxDepth >= 0) {
    const Text& full = file.FileNameFull();
    std::int32_t depth = 0;
    for (std::size_t i = rootLength; i < full.size() && depth <= maxDepth; ++i)
      if (full[i] == u'/') ++depth;
    if (depth > maxDepth) return false;
  }
  return true;
}

bool ReadSize(std::string_view text, Selection& selection, std::string& why) {
  const std::string_view original = text;
  why = "'" + std::string(text) +
        "' is no size: +N (at least), -N (at most) or N (exactly), in bytes or with k, m, g, t "
        "(1000s) or ki, mi, gi, ti (1024s)";
  char sign = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    sign = text[0];
    text.remove_prefix(1);
  }
  // The number, and whether it passed what 64 bits hold (then it is too large, if it is a size).
  std::uint64_t number = 0;
  bool overflow = false;
  std::size_t digits = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    const unsigned digit = static_cast<unsigned>(text[digits] - '0');
    // Digits are still read after an overflow, so that a bad unit behind them is reported as no
    // size rather than as too large. The wrapped number is not used.
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
    number = number * 10 + digit;
  }
  if (digits == 0) return false;
  text.remove_prefix(digits);
  // "b" alone is bytes; after a unit it is taken and changes nothing ("1kb", "1MiB"), once.
  std::string unit = Lowered(text);
  if (unit == "b")
    unit.clear();
  else if (unit.size() > 1 && unit.back() == 'b')
    unit.pop_back();
  std::uint64_t scale = 1;
  static constexpr const char* kUnits = "kmgt";
  if (!unit.empty()) {
    const char* at = unit.size() <= 2 ? std::strchr(kUnits, unit[0]) : nullptr;
    if (!at || unit[0] == 0 || (unit.size() == 2 && unit[1] != 'i')) return false;
    const std::uint64_t base = unit.size() == 2 ? 1024 : 1000;
    // Multiplies once for each unit up to the one found: "mi" passes k and m, giving 1024 * 1024 =
    // 1048576.
    for (const char* p = kUnits; p <= at; ++p) scale *= base;
  }
  if (overflow || number > std::numeric_limits<std::uint64_t>::max() / scale) {
    why = TooLarge(original);
    return false;
  }
  const std::uint64_t bytes = number * scale;
  // A number without a sign sets both bounds. Bounds only tighten over several calls: "+10k" and
  // then "-1m" leave 10000 to 1000000, and sizes that contradict each other leave a range nothing
  // fits.
  if (sign != '-') selection.minSize = std::max(selection.minSize, bytes);
  if (sign != '+') selection.maxSize = std::min(selection.maxSize, bytes);
  selection.sized = true;
  why.clear();
  return true;
}

std::optional<double> ReadMoment(std::string_view text, std::int64_t now) {
  // A local date, with a time or without (midnight).
  int year, month, day, hour = 0, minute = 0, second = 0, used = 0;
  const std::string whole(text);
  const char* s = whole.c_str();
  bool dated = false;
  // %n stores how many characters were read, and only a match of the whole text counts.
  // "2026-12-01 10:00" fills 3 fields here, but with `used` at 10 of 16 it goes on to the forms
  // with a time.
  if (std::sscanf(s, "%4d-%2d-%2d%n", &year, &month, &day, &used) == 3 &&
      used == static_cast<int>(whole.size())) {
    dated = true;
  } else if ((std::sscanf(s, "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                          &second, &used) == 6 ||
              std::sscanf(s, "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                          &second, &used) == 6) &&
             used == static_cast<int>(whole.size())) {
    dated = true;
  } else if ((std::sscanf(s, "%4d-%2d-%2d %2d:%2d%n", &year, &month, &day, &hour, &minute, &used) ==
                  5 ||
              std::sscanf(s, "%4d-%2d-%2dT%2d:%2d%n", &year, &month, &day, &hour, &minute, &used) ==
                  5) &&
             used == static_cast<int>(whole.size())) {
    dated = true;
  }
  if (dated) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 ||
        hour < 0 || minute < 0 || second < 0)
      return std::nullopt;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    // -1 is also the moment a second before 1970 (UTC): mktime tells its failure by leaving the
    // weekday, which it fills on success, as it was.
    local.tm_wday = -1;
    const std::time_t at = std::mktime(&local);
    // mktime normalises impossible dates instead of refusing them: 31 April comes back as 1 May,
    // and the changed day gives it away.
    if (local.tm_wday < 0 || local.tm_mday != day) return std::nullopt;
    return DateOfSeconds(static_cast<double>(at));
  }
  // A duration: one or more numbers, each with its unit.
  struct Unit {
    const char* name;
    double seconds;
  };
  static constexpr Unit kUnits[] = {
      {"s", 1},          {"sec", 1},      {"secs", 1},        {"second", 1},       {"seconds", 1},
      {"m", 60},         {"min", 60},     {"mins", 60},       {"minute", 60},      {"minutes", 60},
      {"h", 3600},       {"hr", 3600},    {"hrs", 3600},      {"hour", 3600},      {"hours", 3600},
      {"d", 86400},      {"day", 86400},  {"days", 86400},    {"w", 604800},       {"week", 604800},
      {"weeks", 604800}, {"y", 31557600}, {"year", 31557600}, {"years", 31557600},
  };
  double seconds = 0;
  if (text.empty()) return std::nullopt;
  while (!text.empty()) {
    std::uint64_t number;
    // Each round needs a number with its unit directly behind it: "1h30min" adds 3600 and 1800 to
    // make 5400 seconds, while "30" and "1 h" give no value.
    if (!ReadWhole(text, &number)) return std::nullopt;
    std::size_t letters = 0;
    while (letters < text.size() && std::isalpha(static_cast<unsigned char>(text[letters])))
      ++letters;
    const std::string unit = Lowered(text.substr(0, letters));
    text.remove_prefix(letters);
    while (!text.empty() && text[0] == ' ') text.remove_prefix(1);
    const Unit* found = nullptr;
    for (const Unit& u : kUnits)
      if (unit == u.name) found = &u;
    if (!found) return std::nullopt;
    seconds += static_cast<double>(number) * found->seconds;
  }
  return DateOfSeconds(static_cast<double>(now) - seconds);
}

}  // namespace vantor::tool
