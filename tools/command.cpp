#include "command.h"

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

}  // namespace

Command::Command(std::vector<std::string> words, bool batch)
    : words_(std::move(words)), batch_(batch) {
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

void Command::Add(const std::string& path) {
  if (!batch_) {
    std::vector<std::string> argv;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (placeholders_[i]) {
        Expand(words_[i], path, argv);
      } else {
        argv.push_back(words_[i]);
      }
    }
    Run(argv);
    return;
  }
  std::size_t cost = 0;
  std::vector<std::string> expanded;
  for (std::size_t i = 0; i < words_.size(); ++i)
    if (placeholders_[i]) Expand(words_[i], path, expanded);
  for (const std::string& word : expanded) cost += Cost(word);
  if (!paths_.empty() && batchBytes_ + cost > limit_) Finish();
  paths_.push_back(path);
  batchBytes_ += cost;
}

void Command::Finish() {
  if (paths_.empty()) return;
  RunBatch(0, paths_.size());
  paths_.clear();
  batchBytes_ = 0;
}

void Command::RunBatch(std::size_t first, std::size_t end) {
  std::vector<std::string> argv;
  for (std::size_t i = 0; i < words_.size(); ++i) {
    if (!placeholders_[i]) {
      argv.push_back(words_[i]);
      continue;
    }
    for (std::size_t p = first; p < end; ++p) Expand(words_[i], paths_[p], argv);
  }
  const int error = Start(argv);
  if (error == E2BIG && end - first > 1) {
    // The system counts more than the estimate did: two halves.
    const std::size_t middle = first + (end - first) / 2;
    RunBatch(first, middle);
    RunBatch(middle, end);
  } else if (error != 0) {
    Told(argv[0], error);
  }
}

void Command::Run(std::vector<std::string>& argv) {
  if (const int error = Start(argv)) Told(argv[0], error);
}

int Command::Start(std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (std::string& word : argv) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  pid_t child;
  const int error = posix_spawnp(&child, pointers[0], nullptr, nullptr, pointers.data(), environ);
  if (error != 0) return error;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed_ = true;
  return 0;
}

void Command::Told(const std::string& program, int error) {
  failed_ = true;
  std::string message = "vantor-find: ";
  AppendTerminalSafe(message, program);
  message += ": ";
  message += std::strerror(error);
  message += "\n";
  std::fputs(message.c_str(), stderr);
}

}  // namespace vantor::tool
