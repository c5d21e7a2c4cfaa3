#include "entry_facts.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vantor::tool {

namespace {

// A number of an id, or nothing: the whole text digits, within what the id type holds.
bool ReadId(std::string_view text, std::uint32_t& id) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return false;
  id = static_cast<std::uint32_t>(value);
  return true;
}

// getpwnam_r and getgrnam_r want a buffer of a size the system suggests, and a larger one when
// an entry does not fit.
template <typename Entry, typename Lookup>
bool LookUpName(const std::string& name, Lookup lookup, Entry& entry) {
  std::vector<char> buffer(1024);
  for (;;) {
    Entry* found = nullptr;
    const int error = lookup(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    return error == 0 && found;
  }
}

template <typename Entry, typename Lookup, typename Id>
std::string NameOfId(Id id, Lookup lookup, char* Entry::*nameField) {
  std::vector<char> buffer(1024);
  Entry entry;
  for (;;) {
    Entry* found = nullptr;
    const int error = lookup(id, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error == 0 && found && found->*nameField && *(found->*nameField)) return found->*nameField;
    return std::to_string(id);
  }
}

// Whether the folder `fd` holds any entry beside "." and "..".
bool FolderHoldsEntries(int fd) {
  alignas(8) char buffer[2048];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) return got < 0;  // a folder that cannot be read is not known to be empty
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      const char* name = entry->d_name;
      if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) return true;
      at += entry->d_reclen;
    }
  }
}

}  // namespace

bool OwnerRule::Accepts(uid_t owner, gid_t ownerGroup) const noexcept {
  if (user == Test::kEqual && owner != uid) return false;
  if (user == Test::kNotEqual && owner == uid) return false;
  if (group == Test::kEqual && ownerGroup != gid) return false;
  if (group == Test::kNotEqual && ownerGroup == gid) return false;
  return true;
}

bool ReadOwner(std::string_view text, OwnerRule& rule, std::string& why) {
  const std::string quoted = "'" + std::string(text) + "'";
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
    why = quoted + " holds more than one ':'; write USER, :GROUP or USER:GROUP";
    return false;
  }
  const std::string_view parts[] = {text.substr(0, colon), colon == std::string_view::npos
                                                               ? std::string_view()
                                                               : text.substr(colon + 1)};
  for (int which = 0; which < 2; ++which) {
    std::string_view part = parts[which];
    OwnerRule::Test& test = which == 0 ? rule.user : rule.group;
    test = OwnerRule::Test::kAny;
    if (part.empty()) continue;
    test = OwnerRule::Test::kEqual;
    if (part[0] == '!') {
      test = OwnerRule::Test::kNotEqual;
      part.remove_prefix(1);
      if (part.empty()) {
        why = quoted + ": no name or number after the !";
        return false;
      }
    }
    const std::string name(part);
    std::uint32_t id = 0;
    if (ReadId(part, id)) {
      // A number is the id itself, known to the system or not (files keep the ids of users that
      // are gone).
    } else if (which == 0) {
      struct passwd entry;
      if (!LookUpName(name, getpwnam_r, entry)) {
        why = "'" + name + "' is no user name here";
        return false;
      }
      id = entry.pw_uid;
    } else {
      struct group entry;
      if (!LookUpName(name, getgrnam_r, entry)) {
        why = "'" + name + "' is no group name here";
        return false;
      }
      id = entry.gr_gid;
    }
    if (which == 0)
      rule.uid = static_cast<uid_t>(id);
    else
      rule.gid = static_cast<gid_t>(id);
  }
  if (rule.user == OwnerRule::Test::kAny && rule.group == OwnerRule::Test::kAny) {
    why = quoted + " names neither a user nor a group; write USER, :GROUP or USER:GROUP";
    return false;
  }
  return true;
}

bool EntryFacts::Accepts(const File& file, int folder, EntryOwner& owner) {
  owner.known = false;
  const bool filtering = needs_.owner || needs_.emptyOnly || needs_.executableOnly;
  if (folder < 0) return !filtering;
  // The name: what follows the last separator (a folder's full name may end with one).
  const Text& full = file.FileNameFull();
  TextView rest(full);
  if (rest.size() > 1 && rest.back() == u'/') rest.remove_suffix(1);
  const std::size_t slash = rest.rfind(u'/');
  name_.clear();
  AppendNarrow(name_, slash == TextView::npos ? rest : rest.substr(slash + 1));
  const std::uint32_t kind = file.Kind();
  // The entry as the search saw it: a link as itself, unless it was followed to what it leads to.
  const bool asItself = kind == DT_LNK || !needs_.followLinks;
  struct stat facts;
  // The size of a regular file is the File's own (the search looks it up for -t e).
  const bool statNeeded = needs_.owner || needs_.ownerShown;
  if (statNeeded) {
    if (fstatat(folder, name_.c_str(), &facts, asItself ? AT_SYMLINK_NOFOLLOW : 0) != 0)
      return !filtering;
    owner.known = true;
    owner.uid = facts.st_uid;
    owner.gid = facts.st_gid;
  }
  if (needs_.owner && !needs_.owner->Accepts(facts.st_uid, facts.st_gid)) return false;
  if (needs_.executableOnly &&
      faccessat(folder, name_.c_str(), X_OK, asItself ? AT_SYMLINK_NOFOLLOW : 0) != 0)
    return false;
  if (needs_.emptyOnly) {
    if (kind == DT_REG) return file.FileSize() == 0;
    if (kind != DT_DIR) return false;
    const int fd = openat(folder, name_.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (asItself ? O_NOFOLLOW : 0));
    if (fd < 0) return false;
    const bool holds = FolderHoldsEntries(fd);
    close(fd);
    return !holds;
  }
  return true;
}

const std::string& EntryFacts::UserName(uid_t uid) {
  auto [at, added] = users_.try_emplace(uid);
  if (added) at->second = NameOfId<struct passwd>(uid, getpwuid_r, &passwd::pw_name);
  return at->second;
}

const std::string& EntryFacts::GroupName(gid_t gid) {
  auto [at, added] = groups_.try_emplace(gid);
  if (added) at->second = NameOfId<struct group>(gid, getgrgid_r, &group::gr_name);
  return at->second;
}

}  // namespace vantor::tool
