// Which of the files a search finds vantor-find gives out: the kinds, sizes, write times and
// depths asked for (-t, -S, --changed-within and --changed-before, --min-depth), and the readers
// of the values the command line gives for them.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <vantor/file.h>

namespace vantor::tool {

// The kind of a File (its d_type) as find's letter: f d l p s b c, '?' for none known.
constexpr char KindLetter(std::uint32_t kind) noexcept {
  // By d_type: DT_FIFO 1, DT_CHR 2, DT_DIR 4, DT_BLK 6, DT_REG 8, DT_LNK 10, DT_SOCK 12.
  constexpr char kLetters[] = "?pc?d?b?f?l?s???";
  return kind < 16 ? kLetters[kind] : '?';
}
// The bit of a kind letter in Selection::kinds; 0 for none.
unsigned KindBit(char letter) noexcept;

struct Selection {
  // Bits (KindBit) of the kinds asked for; 0: every entry the search lists.
  unsigned kinds = 0;
  // -t e and -t x, as fd reads them: of those kinds, only the empty (a regular file of size 0, a
  // folder with no entries) and those the user may run (access(X_OK)). They are looked up on the
  // folder the walk opened (entry_facts.h), not here; -t x alone asks for regular files, -t e
  // alone (or with kinds that are never empty) for files and folders.
  bool emptyOnly = false;
  bool executableOnly = false;
  // A size filter passes regular files alone, as fd's does (the size of a folder, a fifo, a device
  // or a link's own says nothing of its contents); the bounds are inclusive.
  bool sized = false;
  std::uint64_t minSize = 0;
  std::uint64_t maxSize = std::numeric_limits<std::uint64_t>::max();
  // Write times, as date-time values (UTC): at or after `changedFrom`, before `changedBefore`.
  double changedFrom = -std::numeric_limits<double>::infinity();
  double changedBefore = std::numeric_limits<double>::infinity();
  // Levels of subfolders below the searched folder that a result lies at least.
  std::int32_t minDepth = 0;
  // Levels a result lies at most; -1: as deep as the walk goes. Set where the walk's own limit
  // does not bound a result: a PATTERN with a folder in it lists that folder below each level,
  // so its results lie deeper than the level that lists them.
  std::int32_t maxDepth = -1;

  // True when every File is a result.
  bool Everything() const noexcept {
    return kinds == 0 && !sized && minDepth == 0 && maxDepth < 0 &&
           changedFrom == -std::numeric_limits<double>::infinity() &&
           changedBefore == std::numeric_limits<double>::infinity();
  }
  // `rootLength`: the UTF-16 length of the searched folder with its separator.
  bool Accepts(const File& file, std::size_t rootLength) const noexcept;
};

// fd's size forms: "+10k" at least, "-1M" at most, "500" exactly (bytes); units k m g t (powers
// of 1000) and ki mi gi ti (of 1024), any case, an optional trailing b. Narrows `selection`;
// false (with `why`) when the text is none of them.
bool ReadSize(std::string_view text, Selection& selection, std::string& why);
// A moment as a date-time value (UTC): a duration before `now` ("30min", "2h", "3d", "1w", or
// several, "1h30min") or a local date and time ("2026-12-01", "2026-12-01 10:00:00"). `now` in
// seconds since 1970.
std::optional<double> ReadMoment(std::string_view text, std::int64_t now);

}  // namespace vantor::tool
