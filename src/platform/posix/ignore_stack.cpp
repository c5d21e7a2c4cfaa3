#include "platform/posix/ignore_stack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/posix/descriptor.h"
#include "platform/posix/folder_read.h"
#include "runtime/owner.h"

namespace vantor::platform::posix {

namespace {

using Listing = Owner<ClosedBy<DIR*, ::closedir>>;

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A config value after its "=": quotes joined, escapes read, comments and trailing blanks cut.
std::string ConfigValue(std::string_view raw) {
  std::string value;
  std::size_t kept = 0;  // the value without its trailing unquoted blanks
  bool quoted = false;
  std::size_t i = 0;
  while (i < raw.size() && IsBlank(raw[i])) ++i;
  for (; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
      kept = value.size();
      continue;
    }
    if (!quoted && (c == '#' || c == ';')) break;
    if (c == '\\' && i + 1 < raw.size()) {
      const char next = raw[++i];
      value.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next == 'b' ? '\b' : next);
      kept = value.size();
      continue;
    }
    value.push_back(c);
    if (quoted || !IsBlank(c)) kept = value.size();
  }
  value.resize(kept);
  return value;
}

// Whether `name` of the folder `parent` is the folder `child`.
bool IsFolder(int parent, const char* name, const struct stat& child) noexcept {
  struct stat st;
  return fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         st.st_dev == child.st_dev && st.st_ino == child.st_ino;
}

// The name under which the folder `parent` holds the folder `child`. The listing's inode numbers
// find it at once; where a file system lists others than it reports (overlays), every folder of
// the listing is looked up.
bool NameOfChild(int parent, const struct stat& child, std::string* name) {
  Descriptor listing(openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return false;
  const Listing dir(fdopendir(listing.get()));
  if (!dir) return false;
  listing.release();  // the stream closes it
  std::vector<std::string> others;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    if (entry->d_ino != child.st_ino) {
      others.emplace_back(entryName);
    } else if (IsFolder(parent, entry->d_name, child)) {
      *name = entryName;
      return true;
    }
  }
  for (std::string& other : others) {
    if (IsFolder(parent, other.c_str(), child)) {
      *name = std::move(other);
      return true;
    }
  }
  return false;
}

// Whether the folder `fd` is the root of a git work tree: it holds a ".git" folder or file.
bool HasGit(int fd) noexcept {
  struct stat st;
  return fstatat(fd, ".git", &st, 0) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

}  // namespace

IgnoreSettings IgnoreSettings::FromEnvironment() {
  IgnoreSettings settings;
  if (const char* home = std::getenv("HOME")) settings.home = home;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) settings.xdgConfigHome = xdg;
  return settings;
}

std::optional<std::string> ConfigExcludesFile(std::string_view config) {
  std::optional<std::string> found;
  bool inCore = false;
  while (!config.empty()) {
    const std::size_t end = config.find('\n');
    std::string_view line = config.substr(0, end);
    config.remove_prefix(end == std::string_view::npos ? config.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i < line.size() && line[i] == '[') {
      const std::size_t close = line.find(']', i);
      if (close == std::string_view::npos) {
        inCore = false;
        continue;
      }
      std::string_view section = line.substr(i + 1, close - i - 1);
      while (!section.empty() && IsBlank(section.front())) section.remove_prefix(1);
      while (!section.empty() && IsBlank(section.back())) section.remove_suffix(1);
      inCore = EqualsIgnoringAsciiCase(section, "core");
      i = close + 1;  // a key may follow on the same line
      while (i < line.size() && IsBlank(line[i])) ++i;
    }
    if (!inCore || i >= line.size()) continue;
    std::size_t keyEnd = i;
    const auto keyByte = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    };
    while (keyEnd < line.size() && keyByte(line[keyEnd])) ++keyEnd;
    if (!EqualsIgnoringAsciiCase(line.substr(i, keyEnd - i), "excludesfile")) continue;
    i = keyEnd;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') continue;  // a key alone is a truth value
    found = ConfigValue(line.substr(i + 1));
  }
  return found;
}

IgnoreStack::IgnoreStack(IgnoreSettings settings) : settings_(std::move(settings)) {
  path_.reserve(4096);
}

IgnoreStack::IgnoreStack(const IgnoreStack& other)
    : settings_(other.settings_),
      levels_(other.levels_),
      ruled_(other.ruled_),
      path_(other.path_),
      globalPathRead_(other.globalPathRead_),
      globalPath_(other.globalPath_),
      global_(other.global_) {
  path_.reserve(4096);
}

IgnoreStack::~IgnoreStack() = default;

bool IgnoreStack::ReadFile(int at, const char* name, bool follow) {
  scratch_.clear();
  // Only a regular file is opened (opening a device may do something); what was opened must be
  // the file that was looked at.
  struct stat looked, st;
  if (fstatat(at, name, &looked, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(looked.st_mode) || static_cast<std::size_t>(looked.st_size) > kMostFileBytes)
    return false;
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
  const Descriptor fd(openat(at, name, flags));
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != looked.st_dev ||
      st.st_ino != looked.st_ino || static_cast<std::size_t>(st.st_size) > kMostFileBytes)
    return false;
  scratch_.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < scratch_.size()) {
    const ssize_t n = read(fd.get(), scratch_.data() + got, scratch_.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // it shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  scratch_.resize(got);
  return true;
}

void IgnoreStack::AddFile(IgnoreList& list, int at, const char* name, bool follow) {
  if (ReadFile(at, name, follow)) list.Add(scratch_);
}

const std::optional<std::string>& IgnoreStack::GlobalExcludesPath() {
  if (globalPathRead_) return globalPath_;
  globalPathRead_ = true;
  const std::string configHome =
      settings_.xdgConfigHome.empty()
          ? (settings_.home.empty() ? std::string() : settings_.home + "/.config")
          : settings_.xdgConfigHome;
  // Read in git's order: the later file decides.
  if (!configHome.empty() && ReadFile(AT_FDCWD, (configHome + "/git/config").c_str(), true))
    if (auto path = ConfigExcludesFile(scratch_)) globalPath_ = std::move(path);
  if (!settings_.home.empty() && ReadFile(AT_FDCWD, (settings_.home + "/.gitconfig").c_str(), true))
    if (auto path = ConfigExcludesFile(scratch_)) globalPath_ = std::move(path);
  if (!globalPath_ && !configHome.empty()) globalPath_ = configHome + "/git/ignore";
  return globalPath_;
}

std::shared_ptr<const IgnoreList> IgnoreStack::GlobalExcludes(int root, const std::string& path) {
  // "~/" is the home folder; a relative path is relative to the work tree's root, where git
  // runs; "~user/" is not looked up.
  std::string resolved = path;
  if (path == "~" || path.starts_with("~/")) {
    if (settings_.home.empty()) return nullptr;
    resolved = settings_.home + path.substr(1);
  } else if (path.starts_with('~') || path.empty()) {
    return nullptr;
  }
  const bool absolute = resolved.starts_with('/');
  if (absolute && global_ && path == *globalPath_) return global_;
  auto list = std::make_shared<IgnoreList>();
  AddFile(*list, absolute ? AT_FDCWD : root, resolved.c_str(), true);
  if (absolute && globalPath_ && path == *globalPath_) global_ = list;
  return list;
}

void IgnoreStack::ReadRootSources(int fd, FolderRules& rules) {
  // The repository: the ".git" folder, or the one a ".git" file names ("gitdir: PATH", relative
  // to the work tree's root), and there its common folder when it is a linked work tree.
  Descriptor gitDir;
  struct stat st;
  if (fstatat(fd, ".git", &st, 0) == 0 && S_ISDIR(st.st_mode)) {
    gitDir = OpenFolder(fd, ".git");
  } else if (ReadFile(fd, ".git", false) && scratch_.starts_with("gitdir:")) {
    std::string_view named = std::string_view(scratch_).substr(7);
    while (!named.empty() && IsBlank(named.front())) named.remove_prefix(1);
    while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.remove_suffix(1);
    gitDir = OpenFolder(fd, named);
  }
  if (gitDir && ReadFile(gitDir.get(), "commondir", false)) {
    std::string_view named = scratch_;
    while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.remove_suffix(1);
    if (Descriptor common = OpenFolder(gitDir.get(), named)) gitDir = std::move(common);
  }
  std::optional<std::string> excludesPath = GlobalExcludesPath();
  if (gitDir) {
    AddFile(rules.exclude, gitDir.get(), "info/exclude", true);
    if (ReadFile(gitDir.get(), "config", true))
      if (auto path = ConfigExcludesFile(scratch_)) excludesPath = std::move(path);
  }
  if (excludesPath) rules.global = GlobalExcludes(fd, *excludesPath);
}

void IgnoreStack::Start(int fd) {
  levels_.clear();
  ruled_.clear();
  path_.clear();
  // Up from the start to the root of its work tree, holding one folder open at a time: the
  // identity of each folder on the way.
  struct Identity {
    dev_t device;
    ino_t inode;
  };
  std::vector<Identity> chain;
  struct stat st;
  if (HasGit(fd) || fstat(fd, &st) != 0) {
    Push(fd, std::string_view());
    return;
  }
  chain.push_back({st.st_dev, st.st_ino});
  Descriptor up;
  bool found = false;
  while (!found && chain.size() <= static_cast<std::size_t>(kMostLevelsUp)) {
    Descriptor parent(openat(up ? up.get() : fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent || fstat(parent.get(), &st) != 0) break;
    // The edge of the file system, or its root.
    if (st.st_dev != chain.back().device || st.st_ino == chain.back().inode) break;
    found = HasGit(parent.get());
    chain.push_back({st.st_dev, st.st_ino});
    up = std::move(parent);
  }
  if (!found) {
    Push(fd, std::string_view());
    return;
  }
  // Down again from the root, by name: each folder is found in the one above it by its identity
  // and opened relative to it, and must be the folder met on the way up.
  Push(up.get(), std::string_view());
  for (std::size_t k = chain.size() - 1; k-- > 0;) {
    struct stat child {};
    child.st_dev = chain[k].device;
    child.st_ino = chain[k].inode;
    std::string name;
    if (!NameOfChild(up.get(), child, &name)) break;
    if (k == 0) {
      Push(fd, name);
      return;
    }
    Descriptor next(
        openat(up.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next || fstat(next.get(), &st) != 0 || st.st_dev != child.st_dev ||
        st.st_ino != child.st_ino)
      break;
    Push(next.get(), name);
    up = std::move(next);
  }
  // The way down was not the way up (a folder moved meanwhile): the start alone.
  levels_.clear();
  ruled_.clear();
  path_.clear();
  Push(fd, std::string_view());
}

unsigned IgnoreStack::SourceBit(std::string_view entryName) noexcept {
  if (entryName.size() < 4 || entryName.front() != '.') return 0;
  if (entryName == ".git") return kGit;
  if (entryName == ".ignore") return kIgnore;
  if (entryName == ".vantorignore") return kVantorIgnore;
  if (entryName == ".gitignore") return kGitignore;
  return 0;
}

void IgnoreStack::Push(int fd, std::string_view name, unsigned present) {
  Level level;
  level.parentPath = path_.size();
  if (!levels_.empty()) {
    const Level& parent = levels_.back();
    level.tree = parent.tree;
    level.excluded = parent.excluded || Ignored(name, true);
    path_.append(name);
    path_.push_back('/');
  }
  level.pathStart = path_.size();
  if (!level.excluded) {
    const bool root = (present & kGit) && HasGit(fd);
    if (root) level.tree = levels_.size();
    // A folder without sources leaves its (empty) rules for the next one.
    std::unique_ptr<FolderRules> rules = std::move(spare_);
    if (!rules) rules = std::make_unique<FolderRules>();
    if (present & kIgnore) AddFile(rules->own, fd, ".ignore", false);
    if (present & kVantorIgnore) AddFile(rules->own, fd, ".vantorignore", false);
    if ((present & kGitignore) && (level.tree != kNoTree || settings_.gitOutsideWorkTree))
      AddFile(rules->git, fd, ".gitignore", false);
    if (root) ReadRootSources(fd, *rules);
    if (!rules->own.empty() || !rules->git.empty() || !rules->exclude.empty() ||
        (rules->global && !rules->global->empty())) {
      level.rules = std::move(rules);
    } else {
      rules->global.reset();
      spare_ = std::move(rules);
    }
  }
  levels_.push_back(std::move(level));
  if (levels_.back().rules) ruled_.push_back(levels_.size() - 1);
}

void IgnoreStack::Pop() noexcept {
  if (levels_.empty()) return;
  path_.resize(levels_.back().parentPath);
  if (!ruled_.empty() && ruled_.back() == levels_.size() - 1) ruled_.pop_back();
  levels_.pop_back();
}

bool IgnoreStack::Ignored(std::string_view name, bool isFolder) {
  if (name == ".git") return true;
  if (levels_.empty()) return false;
  const Level& current = levels_.back();
  if (current.excluded) return true;
  if (ruled_.empty()) return false;
  const std::size_t folderEnd = path_.size();
  path_.append(name);
  IgnoreVerdict verdict = IgnoreVerdict::kUndecided;
  for (auto at = ruled_.rbegin(); at != ruled_.rend() && verdict == IgnoreVerdict::kUndecided;
       ++at) {
    const Level& level = levels_[*at];
    const FolderRules& rules = *level.rules;
    const std::string_view path = std::string_view(path_).substr(level.pathStart);
    const std::size_t nameStart = folderEnd - level.pathStart;
    const std::size_t parts = levels_.size() - *at;
    verdict = rules.own.Match(path, nameStart, parts, isFolder);
    if (verdict != IgnoreVerdict::kUndecided || level.tree != current.tree) continue;
    verdict = rules.git.Match(path, nameStart, parts, isFolder);
    if (verdict == IgnoreVerdict::kUndecided)
      verdict = rules.exclude.Match(path, nameStart, parts, isFolder);
    if (verdict == IgnoreVerdict::kUndecided && rules.global)
      verdict = rules.global->Match(path, nameStart, parts, isFolder);
  }
  path_.resize(folderEnd);
  return verdict == IgnoreVerdict::kIgnored;
}

}  // namespace vantor::platform::posix
