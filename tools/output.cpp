/*
 * Writes found files as text: JSON lines, table rows, bare names, or rows after a template of the
 * user's. The functions append to a string of the caller's, and names pass through one of two
 * escapers, for terminals or for JSON, unless raw bytes are asked for. Times come either from the
 * File's own DateTime or, when a caller has looked them up with LookUpTimes, from a statx result
 * with nanoseconds; a lookup that failed falls back to the File. JsonWriter carries the last
 * folder and recent dates from one file to the next, and a RowTemplate is read once and then
 * applied to each row.
 */
#include "output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "colors.h"
#include "platform/find.h"
#include "selection.h"
#include <vantor/convert.h>

namespace vantor::tool {

namespace {

void AppendNumber(std::string& out, std::int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
  // of room.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0.
std::size_t Utf8SequenceLength(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Reads the first byte unasked: `bytes` must not be empty.
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  // C0 and C1 are left out, as they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  // The size is tested first, so that byte(1) is read only where it exists.
  if (bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

void AppendHexEscape(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

}  // namespace

void AppendSize(std::string& out, double size) {
  // A whole number of bytes below 2^53 (every real size) is the integer's own digits.
  if (size >= 0 && size < 9007199254740992.0 && !std::signbit(size) &&
      size == static_cast<double>(static_cast<std::uint64_t>(size))) {
    AppendNumber(out, static_cast<std::int64_t>(size));
    return;
  }
  // Reached by fractions, negative values, minus zero and sizes from 2^53 up; without a precision
  // to_chars writes the shortest digits that read back as the same double, 1.5 as "1.5".
  char buffer[400];  // room for the largest double in fixed notation
  auto result = std::to_chars(buffer, buffer + sizeof buffer, size, std::chars_format::fixed);
  out.append(buffer, result.ptr);
}

// Copies printable text in runs and writes the rest as escapes. For a, tab, b: the run "a" is
// copied at the tab, \t is written, and the next run starts at "b". The backslash is doubled so
// that an escape cannot be confused with the same characters in a name.
void AppendTerminalSafe(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 1;
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      length = Utf8SequenceLength(bytes.substr(i));
      // Well-formed, and not one of the C1 controls U+0080 to U+009F.
      if (length > 0 && !(c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0)) {
        i += length;
        continue;
      }
      // A byte that begins no sequence is escaped alone and the next one is judged afresh: E2 82
      // 41 gives \xe2\x82A.
      if (length == 0) length = 1;
    }
    out.append(bytes.substr(plain, i - plain));
    // A C1 control has two bytes and both are escaped: C2 9B gives \xc2\x9b.
    for (std::size_t k = 0; k < length; ++k) {
      const unsigned char b = static_cast<unsigned char>(bytes[i + k]);
      switch (b) {
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          out += "\\x";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
    }
    i += length;
    plain = i;
  }
  // What follows the last escape, or the whole text when nothing was escaped.
  out.append(bytes.substr(plain));
}

void AppendJsonString(std::string& out, TextView text) {
  out.push_back('"');
  AppendJsonChars(out, text);
  out.push_back('"');
}

// Leaves out the quotes, so that JsonWriter can join the pieces of one string and keep them for
// later. Each turn of the loop copies a run of plain ASCII and then deals with what stopped it.
void AppendJsonChars(std::string& out, TextView text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // A run of plain ASCII goes straight into the output.
    const std::size_t start = out.size();
    // Makes room for the longest possible run, one byte for each unit left; the second resize cuts
    // off what was not used.
    out.resize(start + (n - i));
    char* p = out.data() + start;
    for (; i < n; ++i) {
      const char16_t c = text[i];
      if (c < 0x20 || c >= 0x7F || c == u'"' || c == u'\\') break;
      *p++ = static_cast<char>(c);
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
    if (i == n) break;
    const char16_t c = text[i];
    if (c >= 0x80) {
      // Other characters as UTF-8, a whole surrogate pair at once; an unpaired one escaped.
      std::size_t end = i;
      // Gathers a whole run for one call of AppendUtf8, and stops before a surrogate without its
      // partner.
      while (end < n && text[end] >= 0x80) {
        const char16_t u = text[end];
        if (u >= 0xD800 && u <= 0xDBFF && end + 1 < n && text[end + 1] >= 0xDC00 &&
            text[end + 1] <= 0xDFFF) {
          end += 2;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
          break;
        } else {
          ++end;
        }
      }
      if (end > i) {
        AppendUtf8(out, text.substr(i, end - i));
        i = end;
        continue;
      }
    }
    switch (c) {
      case u'"':
        out += "\\\"";
        break;
      case u'\\':
        out += "\\\\";
        break;
      case u'\b':
        out += "\\b";
        break;
      case u'\f':
        out += "\\f";
        break;
      case u'\n':
        out += "\\n";
        break;
      case u'\r':
        out += "\\r";
        break;
      case u'\t':
        out += "\\t";
        break;
      default:
        AppendHexEscape(out, c);  // control characters and unpaired surrogates
    }
    ++i;
  }
}

namespace {

// Equality of two texts by their bytes (char_traits<char16_t> compares a character at a time).
bool SameText(TextView a, TextView b) noexcept {
  // The sizes are compared first, so memcmp stays within both texts.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

}  // namespace

void JsonWriter::AppendDate(std::string& out, DateTime value) {
  // Files found together mostly share their times (one copy, one build, one unpacking), and a
  // file's three times are often one: the text of a value seen lately is taken as it was made.
  std::uint64_t bits;
  // Values are compared as their 64 bits, which needs no arithmetic on DateTime.
  std::memcpy(&bits, &value, sizeof bits);
  for (const DateText& known : dates_) {
    // A length of 0 marks a slot without text, whatever its bits are.
    if (known.length > 0 && known.bits == bits) {
      out.append(known.text, known.length);
      return;
    }
  }
  DateText& made = dates_[nextDate_];
  // The slots are overwritten in turn, so the text made longest ago goes first, even if it was
  // used a moment ago.
  nextDate_ = (nextDate_ + 1) % kDates;
  const auto result = std::to_chars(made.text, made.text + sizeof made.text, value);
  made.bits = bits;
  // The length is kept in one byte, so the text must stay below 256 characters.
  made.length = static_cast<std::uint8_t>(result.ptr - made.text);
  out.append(made.text, made.length);
}

void JsonWriter::AppendIsoTimes(std::string& out, const File& file, const PreciseTimes& iso) {
  const auto time = [&](const char* key, const timespec& precise, DateTime value) {
    out += key;
    out.push_back('"');
    // Looked-up times carry their nanoseconds; the File's own are written with nine zeros.
    if (iso.known) {
      AppendUtcTime(out, precise);
    } else {
      AppendUtcTime(out, value);
    }
    out.push_back('"');
  };
  time(",\"Created\":", iso.created, file.Created());
  time(",\"Accessed\":", iso.accessed, file.Accessed());
  time(",\"Modified\":", iso.modified, file.Modified());
}

void JsonWriter::Append(std::string& out, const File& file, const OwnerNames* owner,
                        const PreciseTimes* iso) {
  // The files of a folder come one after the other: the JSON form of its path is made once.
  const Text& path = file.FilePath();
  // lastPath_ and lastPathJson_ must change together: FileNameFull and FilePath are both written
  // from the kept form.
  if (!SameText(path, lastPath_)) {
    lastPathJson_.clear();
    AppendJsonChars(lastPathJson_, path);
    lastPath_ = path;
  }
  const Text& full = file.FileNameFull();
  const TextView name = file.FileName();
  out += "{\"FileNameFull\":";
  // The last condition keeps a surrogate pair whole: if the path ended in the first half of one,
  // its kept form would hold an escape where the full name has a single character.
  const bool startsWithPath =
      !path.empty() && full.size() >= path.size() &&
      std::memcmp(full.data(), path.data(), path.size() * sizeof(char16_t)) == 0 &&
      !(full[path.size() - 1] >= 0xD800 && full[path.size() - 1] <= 0xDBFF);
  // FileName, when it is what follows the path in FileNameFull, is written from the same
  // characters: the JSON form of the one is that of the other.
  std::size_t nameJson = 0, nameJsonLength = 0;
  if (startsWithPath) {
    out.push_back('"');
    out += lastPathJson_;
    const TextView rest = TextView(full).substr(path.size());
    // An offset and not a pointer, since the string may move as it grows.
    nameJson = out.size();
    AppendJsonChars(out, rest);
    // Zero when the rest differs from FileName or is empty; the name is then converted on its own.
    nameJsonLength = SameText(rest, name) ? out.size() - nameJson : 0;
    out.push_back('"');
  } else {
    AppendJsonString(out, full);
  }
  out += ",\"FileName\":";
  if (nameJsonLength > 0) {
    out.push_back('"');
    const std::size_t at = out.size();
    // Resized before either address is taken. The source ends before `at`, so the two ranges do
    // not overlap and memcpy may be used.
    out.resize(at + nameJsonLength);
    std::memcpy(out.data() + at, out.data() + nameJson, nameJsonLength);
    out.push_back('"');
  } else {
    AppendJsonString(out, name);
  }
  out += ",\"FilePath\":\"";
  out += lastPathJson_;
  out += "\",\"FileAttributes\":";
  AppendNumber(out, std::int64_t{file.FileAttributes()});
  out += ",\"FileSize\":";
  AppendSize(out, file.FileSize());
  if (iso) {
    AppendIsoTimes(out, file, *iso);
  } else {
    out += ",\"Created\":";
    AppendDate(out, file.Created());
    out += ",\"Accessed\":";
    AppendDate(out, file.Accessed());
    out += ",\"Modified\":";
    AppendDate(out, file.Modified());
  }
  char kind[] = ",\"Kind\":\"?\"}\n";
  // Index 9 is the question mark; it has to move with any change to the text above.
  kind[9] = KindLetter(file.Kind());
  if (!owner) {
    out.append(kind, sizeof kind - 1);
    return;
  }
  // Leaves out the closing brace, the newline and the terminating zero, so that the owner's fields
  // can follow inside the object.
  out.append(kind, sizeof kind - 3);
  for (const auto& [key, value] :
       {std::pair{",\"Owner\":", owner->user}, std::pair{",\"Group\":", owner->group}}) {
    out += key;
    // A null pointer stands for a name that is not known and becomes JSON's null, without quotes.
    if (!value) {
      out += "null";
      continue;
    }
    out.push_back('"');
    AppendJsonChars(out, FromNarrow(*value));
    out.push_back('"');
  }
  out += "}\n";
}

// Takes the value as UTC and gives the local time with its offset, or "-" when a step of the
// conversion fails.
std::string LocalIsoTime(DateTime utc) {
  CivilTime civil;
  if (!CivilFromDate(utc, &civil)) return "-";
  // Counts the seconds since 1970: 01:00:00 on 1970-01-02 is 1 * 86400 + 3600 = 90000.
  const std::int64_t seconds = DaysFromCivil(civil.year, civil.month, civil.day) * 86400 +
                               civil.hour * 3600 + civil.minute * 60 + civil.second;
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local;
  if (!localtime_r(&time, &local)) return "-";
  char buffer[48];
  std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  if (!length) return "-";
  // The offset from UTC that the time zone had then (TZ), so that the time names one moment.
  const long offset = local.tm_gmtoff;
  if (offset == 0) return std::string(buffer, length) + "Z";
  // The sign is taken off first, so that quotient and remainder are not negative: -12600 seconds
  // are 210 minutes, written -03:30.
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  length += static_cast<std::size_t>(std::snprintf(buffer + length, sizeof buffer - length,
                                                   "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                                                   minutes / 60, minutes % 60));
  return std::string(buffer, length);
}

std::string TableHeader(bool owner, bool iso) {
  std::string header = iso ? "Modified (UTC)" : "Modified";
  // These widths are those AppendTableRow fills its time column to, and the spacing of the words
  // below follows its other columns: 15 for the size and a space, one letter and four spaces for
  // the kind. Change both together.
  header.resize(iso ? 36 : 26, ' ');
  return header + (owner ? "Size            Kind Attr  Owner    Group    Name\n"
                         : "Size            Kind Attr  Name\n");
}

namespace {

// The bytes of the folder part of a File's full name.
std::size_t FolderBytes(std::string_view name) {
  // Counts the slash too: "/a/b" gives 3, where the last part begins.
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace

namespace {

// Out of line: the rows without these columns keep their code as it was.
[[gnu::noinline]] void AppendOwnerColumns(std::string& out, const OwnerNames& owner) {
  // Names made safe as file names are (a user name is whatever the system's database holds).
  for (const std::string* value : {owner.user, owner.group}) {
    const std::size_t start = out.size();
    if (value)
      AppendTerminalSafe(out, *value);
    else
      out.push_back('-');
    const std::size_t written = out.size() - start;
    // Fills to 8 bytes and one space: "root" gets 5 spaces. A longer name still gets one, so it
    // moves the rest of the row but does not run into it.
    out.append(written < 8 ? 9 - written : 1, ' ');
  }
}

}  // namespace

void AppendTableRow(std::string& out, const File& file, const Colors* colors,
                    const OwnerNames* owner, const PreciseTimes* iso) {
  if (iso) {
    const std::size_t at = out.size();
    if (iso->known) {
      AppendUtcTime(out, iso->modified);
    } else {
      AppendUtcTime(out, file.Modified());
    }
    // Counted from where the row began in `out`: 30 characters of time get 6 spaces, and a "-"
    // gets 35.
    out.resize(at + 36, ' ');
  } else {
    std::string time = LocalIsoTime(file.Modified());
    // A time with an offset, such as 2024-05-01T12:00:00+02:00, has 25 characters, which leaves
    // one space before the size.
    time.resize(26, ' ');
    out += time;
  }

  std::string size;
  if (file.Kind() == DT_DIR) {
    size = "-";
  } else {
    AppendSize(size, file.FileSize());
  }
  // Set to the right; a size of more than 15 characters is written whole and pushes the row.
  if (size.size() < 15) size.insert(0, 15 - size.size(), ' ');
  out += size;
  out += ' ';
  out.push_back(KindLetter(file.Kind()));
  out += "    ";

  const std::uint32_t bits = static_cast<std::uint32_t>(file.FileAttributes());
  out.push_back(bits & platform::kAttributeReadOnly ? 'R' : '-');
  out.push_back(bits & platform::kAttributeHidden ? 'H' : '-');
  out.push_back(bits & 0x4 ? 'S' : '-');
  out.push_back(bits & platform::kAttributeArchive ? 'A' : '-');
  out += "  ";
  if (owner) AppendOwnerColumns(out, *owner);
  // Kept between rows for its memory, one for each thread.
  thread_local std::string name;
  name.clear();
  AppendNarrow(name, file.FileNameFull());  // the name's own bytes, as the file system has them
  if (colors) {
    colors->AppendName(out, name, FolderBytes(name), file.Kind());
  } else {
    AppendTerminalSafe(out, name);
  }
  out.push_back('\n');
}

// Puts "./" before a leading dash, so that a command given the name does not read it as an option:
// "-rf" becomes "./-rf". Nothing is escaped.
void AppendOperandName(std::string& out, TextView full) {
  if (!full.empty() && full.front() == u'-') out += "./";
  AppendNarrow(out, full);
}

void AppendNameRow(std::string& out, const File& file, bool escape, const Colors* colors,
                   std::string& scratch) {
  // Only these two cases need the name's bytes apart; otherwise they go straight into the output
  // and `scratch` is left alone.
  if (escape || colors) {
    scratch.clear();
    AppendNarrow(scratch, file.FileNameFull());
    if (colors) {
      colors->AppendName(out, scratch, FolderBytes(scratch), file.Kind(), escape);
    } else {
      AppendTerminalSafe(out, scratch);
    }
  } else {
    AppendNarrow(out, file.FileNameFull());
  }
  if (file.Kind() == DT_DIR) out.push_back('/');
  out.push_back('\n');
}

// Gives the times of `name` as read relative to the descriptor `folder`. On failure `known` is not
// set here, and the writers above then use the File's own times.
PreciseTimes LookUpTimes(int folder, const char* name, bool follow) {
  PreciseTimes times;
  struct statx found;
  const int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  const unsigned mask = STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME;
  // When following fails, as it does for a link whose target is gone, the link's own times are
  // asked for instead.
  if (statx(folder, name, flags, mask, &found) != 0 &&
      !(follow && statx(folder, name, flags | AT_SYMLINK_NOFOLLOW, mask, &found) == 0))
    return times;
  const auto time = [](const statx_timestamp& t) {
    return timespec{static_cast<std::time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
  };
  times.accessed = time(found.stx_atime);
  times.modified = time(found.stx_mtime);
  const timespec changed = time(found.stx_ctime);
  // Not every file system records a birth time, and stx_mask tells whether this one did. Without
  // it the earlier of change and modification stands in: modified at 100.5 and changed at 100.2
  // gives 100.2.
  if (found.stx_mask & STATX_BTIME) {
    times.created = time(found.stx_btime);
  } else {
    const bool changedFirst =
        changed.tv_sec < times.modified.tv_sec ||
        (changed.tv_sec == times.modified.tv_sec && changed.tv_nsec < times.modified.tv_nsec);
    times.created = changedFirst ? changed : times.modified;
  }
  times.known = true;
  return times;
}

void AppendUtcTime(std::string& out, const timespec& time) {
  // By hand rather than with gmtime_r and strftime, which cost more than the lookup itself.
  const std::int64_t seconds = time.tv_sec;
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  // Division rounds toward zero, so a time before 1970 needs a step back: -1 second gives day 0
  // and rest -1, and becomes day -1 and rest 86399, which is 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int year, month, day;
  CivilFromDays(days, &year, &month, &day);
  // The pattern below has four places for the year.
  if (year < 0 || year > 9999) {
    out += "-";
    return;
  }
  // A value out of range would not fit the nine places, so it is written as zero.
  const long nanoseconds = time.tv_nsec >= 0 && time.tv_nsec < 1000000000 ? time.tv_nsec : 0;
  char text[] = "0000-00-00T00:00:00.000000000Z";
  const auto put = [&](std::size_t at, std::size_t digits, std::int64_t value) {
    // Fills the places from the right, which gives the leading zeros: 7 in two places is "07".
    for (std::size_t i = digits; i-- > 0; value /= 10)
      text[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, 4, year);
  put(5, 2, month);
  put(8, 2, day);
  put(11, 2, rest / 3600);
  put(14, 2, rest / 60 % 60);
  put(17, 2, rest % 60);
  put(20, 9, nanoseconds);
  out.append(text, sizeof text - 1);
}

void AppendUtcTime(std::string& out, DateTime value) {
  CivilTime civil;
  if (!CivilFromDate(value, &civil)) {
    out += "-";
    return;
  }
  const std::int64_t seconds = DaysFromCivil(civil.year, static_cast<unsigned>(civil.month),
                                             static_cast<unsigned>(civil.day)) *
                                   86400 +
                               civil.hour * 3600 + civil.minute * 60 + civil.second;
  // The DateTime is taken to whole seconds, so the fraction is always nine zeros here.
  AppendUtcTime(out, timespec{static_cast<std::time_t>(seconds), 0});
}

std::string_view LastPart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // A path that ends in a slash gives an empty part.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view WithoutExtension(std::string_view path) {
  const std::string_view last = LastPart(path);
  // Searched for in the last part alone, so that the dot of a folder, as in "a.d/file", is not
  // taken for an extension.
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return path;  // ".profile" has none
  // Only the last ending goes: in "src/a.tar.gz" the last part has 8 bytes and its dot is at 5, so
  // 3 are cut and "src/a.tar" is left.
  return path.substr(0, path.size() - (last.size() - dot));
}

// The folder part without its slash: "src/a.c" gives "src", "/a" gives "/", and a name without a
// slash gives ".".
std::string Holder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Splits the template into literal text and placeholders, so that Append need not parse for each
// row. Gives nothing, with `why` set, at the first brace it cannot read.
std::optional<RowTemplate> RowTemplate::Read(std::string_view text, std::string& why) {
  static constexpr std::pair<std::string_view, Piece> kNames[] = {
      {"", Piece::kName},
      {"/", Piece::kLast},
      {"//", Piece::kHolder},
      {".", Piece::kNoExtension},
      {"/.", Piece::kLastNoExtension},
      {"size", Piece::kSize},
      {"modified", Piece::kModified},
      {"accessed", Piece::kAccessed},
      {"created", Piece::kCreated},
      {"kind", Piece::kKind},
      {"attributes", Piece::kAttributes},
  };
  RowTemplate made;
  std::string literal;
  const auto endLiteral = [&] {
    if (!literal.empty()) made.pieces_.emplace_back(Piece::kText, std::move(literal));
    // A string that was moved from has no certain content, so it is emptied before the next
    // literal.
    literal.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Doubled braces are tested before single ones: "{{}}" is the text "{}", and "{size}}}" is the
    // size followed by "}".
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      literal.push_back(c);
      ++i;
      continue;
    }
    if (c == '}') {
      why = "--template: a lone } (write }} for a brace)";
      return std::nullopt;
    }
    if (c != '{') {
      literal.push_back(c);
      continue;
    }
    const std::size_t close = text.find('}', i);
    const std::string_view name =
        close == std::string_view::npos ? text.substr(i + 1) : text.substr(i + 1, close - i - 1);
    const auto* known = std::find_if(std::begin(kNames), std::end(kNames),
                                     [&](const auto& entry) { return entry.first == name; });
    // A missing "}" is an error even if the rest of the text spells a known name.
    if (close == std::string_view::npos || known == std::end(kNames)) {
      why = close == std::string_view::npos
                ? "--template: a lone { (write {{ for a brace)"
                : "--template: {" + std::string(name) +
                      "} is no placeholder (the name: {} {/} {//} {.} {/.}; the fields: {size} "
                      "{modified} {accessed} {created} {kind} {attributes}; {{ and }} are braces)";
      return std::nullopt;
    }
    endLiteral();
    const Piece piece = known->second;
    made.pieces_.emplace_back(piece, std::string());
    // Depends on the order of the Piece values: the forms of the name must come before kSize. The
    // kind does not count as more than a name here.
    if (piece >= Piece::kSize && piece != Piece::kKind) made.namesOnly_ = false;
    if (piece == Piece::kModified || piece == Piece::kAccessed || piece == Piece::kCreated)
      made.usesTimes_ = true;
    // Stands on the closing brace; the loop's own step goes past it.
    i = close;
  }
  endLiteral();
  return made;
}

void RowTemplate::Append(std::string& out, const File& file, bool escape, const PreciseTimes* iso,
                         std::string& scratch) const {
  bool named = false;  // scratch holds the full name's bytes
  // Escaping applies to the names alone; the template's own text is written as it was given.
  const auto name = [&](std::string_view part) {
    if (escape) {
      AppendTerminalSafe(out, part);
    } else {
      out.append(part);
    }
  };
  // The member pointer picks the looked-up time that belongs to `value`, so the three fields share
  // one choice of source and format.
  const auto time = [&](DateTime value, const timespec PreciseTimes::*precise) {
    if (!iso) {
      out += LocalIsoTime(value);
    } else if (iso->known) {
      AppendUtcTime(out, iso->*precise);
    } else {
      AppendUtcTime(out, value);
    }
  };
  for (const auto& [piece, text] : pieces_) {
    // The name is converted at the first piece that needs it and at most once a row; a template
    // without name pieces leaves `scratch` untouched. The range test depends on the order of the
    // Piece values.
    if (piece >= Piece::kName && piece <= Piece::kLastNoExtension && !named) {
      scratch.clear();
      AppendNarrow(scratch, file.FileNameFull());  // its own bytes, as the names format has them
      named = true;
    }
    switch (piece) {
      case Piece::kText:
        out += text;
        break;
      case Piece::kName:
        name(scratch);
        break;
      case Piece::kLast:
        name(LastPart(scratch));
        break;
      case Piece::kHolder:
        // Holder returns a new string, which lives until this call is done; the view of it must
        // not be kept.
        name(Holder(scratch));
        break;
      case Piece::kNoExtension:
        name(WithoutExtension(scratch));
        break;
      case Piece::kLastNoExtension:
        name(WithoutExtension(LastPart(scratch)));
        break;
      case Piece::kSize:
        // A folder has "-" for its size, as in the table.
        if (file.Kind() == DT_DIR) {
          out += "-";
        } else {
          AppendSize(out, file.FileSize());
        }
        break;
      case Piece::kModified:
        time(file.Modified(), &PreciseTimes::modified);
        break;
      case Piece::kAccessed:
        time(file.Accessed(), &PreciseTimes::accessed);
        break;
      case Piece::kCreated:
        time(file.Created(), &PreciseTimes::created);
        break;
      case Piece::kKind:
        out.push_back(KindLetter(file.Kind()));
        break;
      case Piece::kAttributes: {
        // The same four letters in the same order as in AppendTableRow.
        const std::uint32_t bits = static_cast<std::uint32_t>(file.FileAttributes());
        out.push_back(bits & platform::kAttributeReadOnly ? 'R' : '-');
        out.push_back(bits & platform::kAttributeHidden ? 'H' : '-');
        out.push_back(bits & 0x4 ? 'S' : '-');
        out.push_back(bits & platform::kAttributeArchive ? 'A' : '-');
        break;
      }
    }
  }
  // Each row ends here, so an empty template gives one empty line for each file.
  out.push_back('\n');
}

}  // namespace vantor::tool
