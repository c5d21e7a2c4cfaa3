// The find record of one entry on POSIX, and what must be looked up to make it. Shared by the find
// (which makes the records) and the walk engine (which makes the same lookups earlier, on other
// threads), so that both ask the system the same questions.
//
// What an entry needs looked up, by the type its listing gave (d_type):
// - a folder: nothing;
// - an entry of unknown type: itself first, not following a link, to learn its type;
// - then a link: what it leads to (itself, when links are not followed);
// - any other entry: its own lookup when its record is wanted whole (a file pass's match), and
//   nothing in a folder pass, which reads only whether it is a folder.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include "platform/find.h"

namespace vantor::platform::posix {

// A file time from a POSIX time: before 1601 the earliest, beyond what a file time holds 2^63.
FileTime ToFileTime(const timespec& time);

// The fstatat flags for the lookup that the record of an entry needs, once it is known not to be
// a folder by its listing and whether it is a `link`; -1 when it needs none (no link, and its
// record is not wanted `whole`).
int RecordLookupFlags(bool link, bool whole, bool followLinks) noexcept;

// The plan of what an entry needs looked up, asked by the find's records and by every job that
// looks entries up ahead of them: an entry of unknown type (DT_UNKNOWN) is looked up itself first
// (AT_SYMLINK_NOFOLLOW); then, once it is known whether it is a `link` or a `folder` (not a link),
// the fstatat flags of the lookup its record is made from, or -1 for none. A folder needs one only
// as a `folderRecord` (a search that lists folders as results).
inline bool NeedsOwnLookup(unsigned char type) noexcept { return type == DT_UNKNOWN; }
// Whether an entry of the kind `type` (d_type) is no folder and leads to none.
inline bool KnownNoFolder(unsigned char type) noexcept {
  return type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN;
}
inline int PlannedLookup(bool link, bool folder, bool whole, bool folderRecord,
                         bool followLinks) noexcept {
  if (folder && !link) return folderRecord ? 0 : -1;
  return RecordLookupFlags(link, whole, followLinks);
}

// Starts the record of `name`: the name field and nothing else. Returns its hidden bit.
std::uint32_t StartRecord(const char* name, FindDataA* data) noexcept;

// Fills the record of `name` from `st`, the lookup made with RecordLookupFlags, and `birth` (its
// birth time; tv_nsec -1 where the file system records none): a folder (one that a link leads
// to), with its times too when `folderRecord`, or an entry with its attributes, size and times.
// `link` is the entry's own type; `followed` whether the lookup followed it. The kind goes to
// dwReserved0 as a d_type value.
void FillRecord(const struct stat& st, const timespec& birth, bool link, bool followed,
                bool folderRecord, std::uint32_t hidden, FindDataA* data) noexcept;

}  // namespace vantor::platform::posix
