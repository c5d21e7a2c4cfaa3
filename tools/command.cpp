#include "command.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "output.h"

extern char** environ;

namespace vantor::tool {

namespace {

constexpr const char* kPlaceholders[] = {"{/.}", "{//}", "{/}", "{.}", "{}"};

// What one argument takes of the system's limit: its bytes, its NUL and its pointer.
std::size_t Cost(const std::string& word) { return word.size() + 1 + sizeof(char*); }

std::string_view LastPart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view WithoutExtension(std::string_view path) {
  const std::string_view last = LastPart(path);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return path;  // ".profile" has none
  return path.substr(0, path.size() - (last.size() - dot));
}

std::string Holder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The file that the program `name` (no slash in it) names on PATH, made absolute from the
// current folder; empty when there is none.
std::string Locate(const std::string& name) {
  std::string path;
  if (const char* variable = std::getenv("PATH")) {
    path = variable;
  } else {
    path.resize(confstr(_CS_PATH, nullptr, 0));
    if (!path.empty()) path.resize(confstr(_CS_PATH, path.data(), path.size()) - 1);
  }
  std::string current;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    std::string candidate = end == at ? std::string(".") : path.substr(at, end - at);
    at = end + 1;
    candidate += "/";
    candidate += name;
    struct stat st;
    if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        access(candidate.c_str(), X_OK) != 0)
      continue;
    if (candidate[0] != '/') {
      if (current.empty()) {
        char* here = getcwd(nullptr, 0);
        if (!here) continue;
        current = here;
        std::free(here);
      }
      candidate = current + "/" + candidate;
    }
    return candidate;
  }
  return std::string();
}

std::string ProgramInFolder(bool inFolder, const std::string& name) {
  return inFolder && name.find('/') == std::string::npos ? Locate(name) : std::string();
}

}  // namespace

Command::Command(std::vector<std::string> words, bool batch, bool inFolder, unsigned jobs)
    : words_(std::move(words)),
      batch_(batch),
      inFolder_(inFolder),
      runs_(batch ? 1 : jobs, ProgramInFolder(inFolder, words_[0])) {
  // A program named with a slash runs as named, inside the folder as find's -execdir runs it.
  if (inFolder_ && words_[0].find('/') == std::string::npos && !runs_.hasProgram())
    notFound_ = ENOENT;
  bool any = false;
  for (const std::string& word : words_) {
    bool has = false;
    for (const char* placeholder : kPlaceholders) has = has || word.find(placeholder) != word.npos;
    placeholders_.push_back(has);
    any = any || has;
  }
  if (!any) {
    words_.emplace_back("{}");
    placeholders_.push_back(true);
  }
  // The limit is on arguments and environment together, less a margin for what the system adds.
  long max = sysconf(_SC_ARG_MAX);
  std::size_t room = max > 0 ? static_cast<std::size_t>(max) : 131072;
  for (char** variable = environ; variable && *variable; ++variable)
    room -= std::min(room, std::strlen(*variable) + 1 + sizeof(char*));
  room -= std::min<std::size_t>(room, 4096);
  for (std::size_t i = 0; i < words_.size(); ++i)
    if (!placeholders_[i]) room -= std::min(room, Cost(words_[i]));
  limit_ = room;
}

void Command::Expand(const std::string& word, const std::string& path,
                     std::vector<std::string>& out) {
  std::string expanded;
  for (std::size_t i = 0; i < word.size();) {
    const char* found = nullptr;
    for (const char* placeholder : kPlaceholders)
      if (word.compare(i, std::strlen(placeholder), placeholder) == 0) {
        found = placeholder;
        break;
      }
    if (!found) {
      expanded.push_back(word[i++]);
      continue;
    }
    const std::string_view which(found);
    if (which == "{}") {
      expanded += path;
    } else if (which == "{/}") {
      expanded += LastPart(path);
    } else if (which == "{//}") {
      expanded += Holder(path);
    } else if (which == "{.}") {
      expanded += WithoutExtension(path);
    } else {
      expanded += WithoutExtension(LastPart(path));
    }
    i += which.size();
  }
  out.push_back(std::move(expanded));
}

Command::~Command() {
  if (batchFolder_ >= 0) close(batchFolder_);
}

void Command::Add(const std::string& fullName, int folder) {
  const std::string* named = &fullName;
  if (inFolder_) {
    if (folder < 0) {
      failed_ = true;
      std::string message = "vantor-find: ";
      AppendTerminalSafe(message, fullName);
      message += ": its folder is not open; no command runs for it\n";
      std::fputs(message.c_str(), stderr);
      return;
    }
    relative_ = "./";
    relative_ += LastPart(fullName);
    named = &relative_;
  }
  const std::string& path = *named;
  if (!batch_) {
    std::vector<std::string> argv;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (placeholders_[i]) {
        Expand(words_[i], path, argv);
      } else {
        argv.push_back(words_[i]);
      }
    }
    if (notFound_ == 0 && runs_.parallel()) {
      runs_.Start(argv, folder);
    } else {
      Run(argv, folder);
    }
    return;
  }
  // A batch inside the folder holds one folder's results.
  struct stat st {};
  if (inFolder_) {
    const bool known = fstat(folder, &st) == 0;
    if (!paths_.empty() && !(known && st.st_dev == batchDevice_ && st.st_ino == batchInode_))
      RunBatchNow();
  }
  std::size_t cost = 0;
  std::vector<std::string> expanded;
  for (std::size_t i = 0; i < words_.size(); ++i)
    if (placeholders_[i]) Expand(words_[i], path, expanded);
  for (const std::string& word : expanded) cost += Cost(word);
  if (!paths_.empty() && batchBytes_ + cost > limit_) RunBatchNow();
  if (inFolder_ && paths_.empty()) {
    batchFolder_ = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (batchFolder_ < 0) {
      // No descriptor to keep: this one runs alone, now, while the walk's is open.
      paths_.push_back(path);
      RunBatch(0, 1, folder);
      paths_.clear();
      return;
    }
    batchDevice_ = st.st_dev;
    batchInode_ = st.st_ino;
  }
  paths_.push_back(path);
  batchBytes_ += cost;
}

void Command::Finish() {
  RunBatchNow();
  runs_.Wait();
}

void Command::RunBatchNow() {
  if (!paths_.empty()) RunBatch(0, paths_.size(), batchFolder_);
  paths_.clear();
  batchBytes_ = 0;
  if (batchFolder_ >= 0) close(batchFolder_);
  batchFolder_ = -1;
}

void Command::RunBatch(std::size_t first, std::size_t end, int folder) {
  std::vector<std::string> argv;
  for (std::size_t i = 0; i < words_.size(); ++i) {
    if (!placeholders_[i]) {
      argv.push_back(words_[i]);
      continue;
    }
    for (std::size_t p = first; p < end; ++p) Expand(words_[i], paths_[p], argv);
  }
  const int error = notFound_ != 0 ? notFound_ : runs_.Run(argv, folder);
  if (error == E2BIG && end - first > 1) {
    // The system counts more than the estimate did: two halves.
    const std::size_t middle = first + (end - first) / 2;
    RunBatch(first, middle, folder);
    RunBatch(middle, end, folder);
  } else if (error != 0) {
    Told(argv[0], error);
  }
}

void Command::Run(std::vector<std::string>& argv, int folder) {
  if (const int error = notFound_ != 0 ? notFound_ : runs_.Run(argv, folder)) Told(argv[0], error);
}

void Command::Told(const std::string& program, int error) {
  failed_ = true;
  std::fputs(CommandNotStarted(program, error).c_str(), stderr);
}

}  // namespace vantor::tool
