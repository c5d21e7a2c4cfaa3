// What vantor-find looks up of an entry beside what the search's File holds: its owner and group
// (--owner, and the owner columns of --long), whether the user may run it (-t x) and whether it
// is empty (-t e).
//
// Each is looked up only when asked for, so that the rows of a search without these options cost
// what they did. Everything is looked up on the folder as the walk opened it (the descriptor that
// FileSink::FilledIn hands over), by the entry's own name: fstatat, faccessat and openat relative
// to that descriptor, never by path again, so that a folder swapped for a link meanwhile leads the
// look nowhere else. A link is looked at as itself unless links are followed and the search saw
// what it leads to (its Kind is then the target's); a link that leads nowhere stays a link. A File
// without a folder descriptor (the search failed while filling it in) has no facts: no filter
// passes it, and its owner is shown as unknown.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include <vantor/file.h>

namespace vantor::tool {

// --owner [USER][:GROUP]: each part a name or a number, "!" in front of a part for "not", an
// empty part for any (fd's reading: "!1000:staff" is owned by anyone but 1000, in group staff).
struct OwnerRule {
  enum class Test : std::uint8_t { kAny, kEqual, kNotEqual };
  Test user = Test::kAny;
  Test group = Test::kAny;
  uid_t uid = 0;
  gid_t gid = 0;

  bool Accepts(uid_t owner, gid_t ownerGroup) const noexcept;
};
// False, with `why`, when the text holds more than one ":", names neither part, or names a user
// or group this system does not know.
bool ReadOwner(std::string_view text, OwnerRule& rule, std::string& why);

// What the stream asks of each result.
struct FactNeeds {
  const OwnerRule* owner = nullptr;  // --owner
  bool ownerShown = false;           // --long
  bool emptyOnly = false;            // -t e
  bool executableOnly = false;       // -t x
  bool followLinks = false;          // -L

  bool Any() const noexcept { return owner || ownerShown || emptyOnly || executableOnly; }
};

// The owner of one entry, as far as it was looked up.
struct EntryOwner {
  bool known = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

class EntryFacts {
 public:
  explicit EntryFacts(FactNeeds needs) : needs_(needs) {}

  // Whether `file` passes --owner, -t e and -t x; `owner` gets what was looked up of its owner
  // (when it is shown). `folder`: the descriptor of the folder that holds it, or -1. For -t e
  // the size of a regular file is the File's: the search must have looked it up.
  bool Accepts(const File& file, int folder, EntryOwner& owner);

  // The names of an owner and a group as the table and JSON show them: the system's name, or the
  // number when it has none. Looked up once for each number.
  const std::string& UserName(uid_t uid);
  const std::string& GroupName(gid_t gid);

 private:
  FactNeeds needs_;
  std::string name_;  // scratch: the entry's name, as its bytes
  std::unordered_map<uid_t, std::string> users_;
  std::unordered_map<gid_t, std::string> groups_;
};

}  // namespace vantor::tool
