#include "read_failures.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output.h"

namespace vantor::tool {

ReadFailures::ReadFailures(const std::string& pattern)
    : patternFolder_(pattern.substr(0, pattern.rfind('/') + 1)) {}

void ReadFailures::StartFolder(const std::string& folder) {
  folder_ = folder;
  searched_ = folder.back() == '/' ? folder : folder + "/";
  named_.clear();
}

void ReadFailures::Tell(std::string_view path, int error) {
  if (!patternFolder_.empty() && path.size() >= searched_.size() + patternFolder_.size() &&
      path.ends_with(patternFolder_) && path[path.size() - patternFolder_.size() - 1] == '/' &&
      path.compare(0, searched_.size(), searched_) == 0) {
    // The pattern's folder of one level: not named when the level itself was.
    const bool top = path.size() == searched_.size() + patternFolder_.size();
    std::string_view level = top ? std::string_view(folder_) : path;
    if (!top) level.remove_suffix(patternFolder_.size() + 1);
    if (named_.count(std::string(level)) != 0) return;
    // A level without it has nothing to list: no failure. Only FOLDER itself missing, or no
    // folder, is one (and named as such), where no folder pass opened it before.
    if (error == ENOENT || error == ENOTDIR) {
      if (!top) return;
      struct stat opened;
      if (stat(folder_.c_str(), &opened) == 0) {
        if (S_ISDIR(opened.st_mode)) return;
        errno = ENOTDIR;
      }
      error = errno;
      path = searched_;
    }
  }
  if (path == searched_)
    path = folder_;
  else if (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  failed_ = true;
  // The passes of a folder and of its parent meet the same entry (a link that cannot be
  // followed, a folder that cannot be read: its own two passes, and with -t d its parent's
  // lookup of it as a result); it is named the first time only. What is kept is one name for
  // each line already written.
  if (!named_.emplace(path).second) return;
  message_ = "vantor-find: ";
  AppendTerminalSafe(message_, path);
  message_ += ": ";
  message_ += std::strerror(error);
  message_ += "\n";
  std::fputs(message_.c_str(), stderr);
}

}  // namespace vantor::tool
