/*
 * Turns each result into command lines and hands them to CommandRuns: a chain of commands for one
 * result, or one run of each command for a batch. The constructor locates programs and works out
 * the bytes each command line has left; Add then expands and runs the commands, or holds the
 * result in paths_. A batch runs once the next result would not fit, the size cap is reached or
 * the folder changes, and its byte counts and folder descriptor are reset with it. Finish must
 * follow the last Add, since the destructor does not run a batch still held.
 */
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

// None of these is the start of another, so at most one matches at a position and their order does
// not matter.
constexpr const char* kPlaceholders[] = {"{/.}", "{//}", "{/}", "{.}", "{}"};

// What one argument takes of the system's limit: its bytes, its NUL and its pointer.
std::size_t Cost(const std::string& word) { return word.size() + 1 + sizeof(char*); }

// The file that the program `name` (no slash in it) names on PATH, made absolute from the
// current folder; empty when there is none.
std::string Locate(const std::string& name) {
  std::string path;
  if (const char* variable = std::getenv("PATH")) {
    path = variable;
  } else {
    // With PATH unset, the system's default path is asked for twice: first for its length, which
    // counts the NUL, then for the text, with the NUL cut off.
    path.resize(confstr(_CS_PATH, nullptr, 0));
    if (!path.empty()) path.resize(confstr(_CS_PATH, path.data(), path.size()) - 1);
  }
  std::string current;
  // The bound is <= so that an empty last entry counts: "/bin:" gives "/bin", then at is 5, equal
  // to the size, and the empty entry becomes ".".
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
    // A relative entry of PATH has to be made absolute, since the command later starts in another
    // folder, where it would lead elsewhere.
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

// An empty result for a name with a slash, or outside the folder mode, leaves the program to be
// started by its first word.
std::string ProgramInFolder(bool inFolder, const std::string& name) {
  return inFolder && name.find('/') == std::string::npos ? Locate(name) : std::string();
}

}  // namespace

// Each command needs at least one word, as words[0] is read unchecked. A batch gets one job, so
// its runs never go through Start.
Command::Command(std::vector<std::vector<std::string>> commands, bool batch, bool inFolder,
                 unsigned jobs, std::size_t batchSize)
    : batch_(batch), batchSize_(batchSize), inFolder_(inFolder), runs_(batch ? 1 : jobs) {
  // The limit is on arguments and environment together, less a margin for what the system adds.
  long max = sysconf(_SC_ARG_MAX);
  std::size_t room = max > 0 ? static_cast<std::size_t>(max) : 131072;
  // Each subtraction is capped at what is left, because room is unsigned and would wrap to a huge
  // limit.
  for (char** variable = environ; variable && *variable; ++variable)
    room -= std::min(room, std::strlen(*variable) + 1 + sizeof(char*));
  room -= std::min<std::size_t>(room, 4096);
  for (std::vector<std::string>& words : commands) {
    Template& command = commands_.emplace_back();
    command.words = std::move(words);
    // A program named with a slash runs as named, inside the folder as find's -execdir runs it.
    command.program = ProgramInFolder(inFolder_, command.words[0]);
    if (inFolder_ && command.words[0].find('/') == std::string::npos && command.program.empty())
      command.notFound = ENOENT;
    bool any = false;
    for (const std::string& word : command.words) {
      bool has = false;
      for (const char* placeholder : kPlaceholders)
        has = has || word.find(placeholder) != word.npos;
      command.placeholders.push_back(has);
      any = any || has;
    }
    if (!any) {
      command.words.emplace_back("{}");
      command.placeholders.push_back(true);
    }
    // Only the fixed words are taken off here; words with placeholders are counted for each result
    // in Add. With 8-byte pointers, "rm" costs 2 + 1 + 8 = 11.
    command.limit = room;
    for (std::size_t i = 0; i < command.words.size(); ++i)
      if (!command.placeholders[i])
        command.limit -= std::min(command.limit, Cost(command.words[i]));
  }
}

// Appends exactly one argument, whatever the path holds. Inserted text is not scanned again, so a
// path that contains "{}" stays as it is: "{}.bak" with "a/{}" gives "a/{}.bak".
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
    // The leading "./" also keeps a name such as "-r" from being read as an option.
    relative_ = "./";
    relative_ += LastPart(fullName);
    named = &relative_;
  }
  const std::string& path = *named;
  // A command by path runs in the current folder, where the relative names lead.
  if (!inFolder_) folder = -1;
  if (!batch_) {
    std::vector<CommandRuns::Step> steps;
    for (const Template& command : commands_) {
      CommandRuns::Step& step = steps.emplace_back();
      for (std::size_t i = 0; i < command.words.size(); ++i) {
        if (command.placeholders[i]) {
          Expand(command.words[i], path, step.argv);
        } else {
          step.argv.push_back(command.words[i]);
        }
      }
      step.program = command.program;
      step.notFound = command.notFound;
    }
    if (runs_.parallel()) {
      runs_.Start(std::move(steps), folder);
      return;
    }
    // One after the other; a command that fails ends the result's chain.
    for (std::size_t i = 0; i < steps.size(); ++i)
      if (!Run(commands_[i], steps[i].argv, folder)) break;
    return;
  }
  // A batch inside the folder holds one folder's results.
  struct stat st {};
  if (inFolder_) {
    const bool known = fstat(folder, &st) == 0;
    if (!paths_.empty() && !(known && st.st_dev == batchDevice_ && st.st_ino == batchInode_))
      RunBatchNow();
  }
  // Checked before the result is added: with a cap of 2, the third result makes the first two run.
  if (batchSize_ > 0 && paths_.size() >= batchSize_) RunBatchNow();
  // What the result takes of each command's limit; a batch that one of them cannot take more of
  // runs first.
  std::vector<std::size_t> costs;
  bool full = false;
  for (const Template& command : commands_) {
    std::vector<std::string> expanded;
    for (std::size_t i = 0; i < command.words.size(); ++i)
      if (command.placeholders[i]) Expand(command.words[i], path, expanded);
    std::size_t cost = 0;
    for (const std::string& word : expanded) cost += Cost(word);
    costs.push_back(cost);
    full = full || command.batchBytes + cost > command.limit;
  }
  // A result too long by itself still enters an empty batch, and the system decides when it runs.
  // The costs stay valid after the run, as they concern this result alone.
  if (!paths_.empty() && full) RunBatchNow();
  // An empty batch means that this result opens a new one, so its folder is recorded now.
  if (inFolder_ && paths_.empty()) {
    batchFolder_ = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (batchFolder_ < 0) {
      // No descriptor to keep: this one runs alone, now, while the walk's is open.
      paths_.push_back(path);
      for (const Template& command : commands_) RunBatch(command, 0, 1, folder);
      paths_.clear();
      return;
    }
    batchDevice_ = st.st_dev;
    batchInode_ = st.st_ino;
  }
  paths_.push_back(path);
  for (std::size_t i = 0; i < commands_.size(); ++i) commands_[i].batchBytes += costs[i];
}

void Command::Finish() {
  RunBatchNow();
  runs_.Wait();
}

// Also called with nothing held, when it only resets the counts and the descriptor.
void Command::RunBatchNow() {
  if (!paths_.empty())
    for (const Template& command : commands_) RunBatch(command, 0, paths_.size(), batchFolder_);
  paths_.clear();
  for (Template& command : commands_) command.batchBytes = 0;
  if (batchFolder_ >= 0) close(batchFolder_);
  batchFolder_ = -1;
}

void Command::RunBatch(const Template& command, std::size_t first, std::size_t end, int folder) {
  CommandRuns::Step step;
  for (std::size_t i = 0; i < command.words.size(); ++i) {
    if (!command.placeholders[i]) {
      step.argv.push_back(command.words[i]);
      continue;
    }
    // Each result gives its own argument, so "{}" with three results becomes three arguments in a
    // row.
    for (std::size_t p = first; p < end; ++p) Expand(command.words[i], paths_[p], step.argv);
  }
  step.program = command.program;
  step.notFound = command.notFound;
  const int error = runs_.Run(step, folder);
  // Five results split into 0 to 2 and 2 to 5, run in that order; a single result that is still
  // too long is reported instead.
  if (error == E2BIG && end - first > 1) {
    // The system counts more than the estimate did: two halves.
    const std::size_t middle = first + (end - first) / 2;
    RunBatch(command, first, middle, folder);
    RunBatch(command, middle, end, folder);
  } else if (error != 0) {
    Told(step.argv[0], error);
  }
}

// Takes the contents of argv, which the caller must not use afterwards. A bad exit status is noted
// by runs_ and only a failed start is told here, but both return false and so end the chain in
// Add.
bool Command::Run(const Template& command, std::vector<std::string>& argv, int folder) {
  CommandRuns::Step step{std::move(argv), command.program, command.notFound};
  bool succeeded = false;
  if (const int error = runs_.Run(step, folder, &succeeded)) Told(step.argv[0], error);
  return succeeded;
}

void Command::Told(const std::string& program, int error) {
  failed_ = true;
  std::fputs(CommandNotStarted(program, error).c_str(), stderr);
}

}  // namespace vantor::tool
