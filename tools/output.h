// The output formats of vantor-find: aligned columns for people, JSON lines for programs, and
// bare full names (a line each, or each ended by a NUL for xargs -0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vantor/file.h>

namespace vantor::tool {

enum class Format { kTable, kJson, kNames, kNul, kTemplate };

// A file's three times to the nanosecond, as the file system keeps them (--time-format=iso).
struct PreciseTimes {
  timespec created{}, accessed{}, modified{};
  bool known = false;  // false: the lookup failed, and the File's own values stand in
};

// The owner and group that --long shows, as their names (or numbers where the system has no
// name); null where the entry's owner could not be looked up.
struct OwnerNames {
  const std::string* user = nullptr;
  const std::string* group = nullptr;
};

// One object a line, with the keys in a fixed order; Kind, the letter of KindLetter, is the last
// unless the owner is shown: then Owner and Group follow it (strings, or null where unknown).
class JsonWriter {
 public:
  // `owner`: Owner and Group after Kind; `iso`: the times as UTC ISO 8601 strings, from these
  // precise times where they are known.
  void Append(std::string& out, const File& file, const OwnerNames* owner = nullptr,
              const PreciseTimes* iso = nullptr);

 private:
  // The shortest form of a date-time value that reads back as the same value.
  void AppendDate(std::string& out, DateTime value);
  // The three times as strings (--time-format=iso).
  static void AppendIsoTimes(std::string& out, const File& file, const PreciseTimes& iso);

  struct DateText {
    std::uint64_t bits = 0;   // of the value
    std::uint8_t length = 0;  // 0: none yet
    char text[31];
  };
  static constexpr std::size_t kDates = 4;
  DateText dates_[kDates];    // the values written last, with their texts
  std::size_t nextDate_ = 0;  // the one to give up for the next new value
  Text lastPath_;             // the folder of the file before, whose JSON form is kept
  std::string lastPathJson_;  // escaped, without quotes
};
class Colors;

// Local write time (ISO 8601), size ("-" for a folder), the kind's letter (KindLetter), the
// attribute letters, with `owner` the owner and group ("-" where unknown), the full name (escaped
// as for a terminal, and in colour when `colors` is given). `iso`: the time in UTC to the
// nanosecond (a wider column), as AppendUtcTime writes it.
void AppendTableRow(std::string& out, const File& file, const Colors* colors = nullptr,
                    const OwnerNames* owner = nullptr, const PreciseTimes* iso = nullptr);
std::string TableHeader(bool owner = false, bool iso = false);
// The full name as the names format writes it: escaped for a terminal when `escape` (else its
// exact bytes, in colour or not), in colour when `colors` is given, a folder ending with "/".
void AppendNameRow(std::string& out, const File& file, bool escape, const Colors* colors,
                   std::string& scratch);

// A full name as a command or -0 takes it, in the narrow code page: one that begins with "-"
// (below a FOLDER named "-" or "-foo") gets "./" in front, so that no program reads it as its
// options.
void AppendOperandName(std::string& out, TextView full);

// A JSON string literal of a UTF-16 text, quotes included; and its characters alone.
void AppendJsonString(std::string& out, TextView text);
void AppendJsonChars(std::string& out, TextView text);
// Local time in ISO 8601 of a date-time value that holds UTC, with the offset from UTC
// ("+01:00", "Z"); "-" when it has none.
std::string LocalIsoTime(DateTime utc);
// A size as a whole number, never with an exponent: exact for every size up to 2^53.
void AppendSize(std::string& out, double size);
// A name's bytes as the file system has them, made safe for a terminal: a control character
// (C0, DEL, C1), a byte that is no part of well-formed UTF-8, and the backslash itself are
// written as backslash escapes (\t, \n, \r, \\, otherwise \xHH), so that no name can move the
// cursor or set colours, and every name can be read back exactly.
void AppendTerminalSafe(std::string& out, std::string_view bytes);

// Times for other programs (--time-format=iso) and templates (--template).

// Looks the entry `name` of the open folder `folder` up again, relative to that descriptor (no
// path is looked up again), for its times to the nanosecond: following a link when `follow` (a
// link that leads nowhere: the link itself), as the search looked it up. Created is the birth
// time where the file system keeps one, else the earlier of the change and write times, as the
// library has it.
PreciseTimes LookUpTimes(int folder, const char* name, bool follow);
// "2026-12-25T02:55:14.123456789Z": UTC, always nine decimals, so that the texts sort as the
// times do.
void AppendUtcTime(std::string& out, const timespec& time);
// The same of a date-time value (whole seconds: a double of days holds no more); "-" when it has
// none.
void AppendUtcTime(std::string& out, DateTime value);

// fd's parts of a full name: the last part ({/}), the full name or last part without its
// extension ({.}, {/.}; ".profile" has none), the folder that holds it ({//}; "." when none).
std::string_view LastPart(std::string_view path);
std::string_view WithoutExtension(std::string_view path);
std::string Holder(std::string_view path);

// A row template of --template: text with placeholders, one row a result. fd's for the name
// ({} {/} {//} {.} {/.}) and the fields' ({size} {modified} {accessed} {created} {kind}
// {attributes}); {{ and }} are braces.
class RowTemplate {
 public:
  // The template of `text`, or none with `why` set (an unknown placeholder, a lone brace).
  static std::optional<RowTemplate> Read(std::string_view text, std::string& why);
  // True when it shows nothing but the name and the kind, which the listing gives.
  bool namesOnly() const noexcept { return namesOnly_; }
  bool usesTimes() const noexcept { return usesTimes_; }
  // One row. `escape`: names made safe for a terminal; `iso`: times in UTC to the nanosecond.
  void Append(std::string& out, const File& file, bool escape, const PreciseTimes* iso,
              std::string& scratch) const;

 private:
  enum class Piece {
    kText, kName, kLast, kHolder, kNoExtension, kLastNoExtension,
    kSize, kModified, kAccessed, kCreated, kKind, kAttributes,
  };
  std::vector<std::pair<Piece, std::string>> pieces_;  // text for kText
  bool namesOnly_ = true;
  bool usesTimes_ = false;
};

}  // namespace vantor::tool
