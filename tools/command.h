// The commands of --exec (once for each result) and --exec-batch (once for as many results as the
// system's limit on a command line takes, or --batch-size at most), and of --exec-dir and
// --exec-dir-batch, their forms that run inside each result's folder. Several commands of one kind
// may be given: each runs for each result (or each batch) in the order given; for one result, a
// command that fails or cannot be started ends that result's chain, as fd has it. The placeholders
// are fd's: {} the full name, {/} its last part, {//} the folder that holds it, {.} the full name
// without its extension, {/.} the last part without it; a command that has none gets {} as its last
// argument. No shell reads anything: each argument goes to the program as it is.
//
// A command of one result runs up to `jobs` at once, its output gathered and written whole in
// the order of the results (command_runs.h); with one job each runs to its end with the
// program's own standard streams, as a batch always does.
//
// Inside the folder: the command's working folder is the result's folder as the walk opened it
// (its descriptor, never its path looked up again), and the result is named ./NAME in it ({//}
// is "."), so that nobody who swaps a folder above it for a link can lead the command elsewhere.
// A batch holds the results of one folder, with a duplicate of that folder's descriptor (the
// walk moves on before the batch runs). The program is looked up on PATH once, at the start, from
// the current folder, so that no file planted in a result's folder runs in its place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "command_runs.h"

namespace vantor::tool {

class Command {
 public:
  // `commands`: the words of each, in order; `inFolder`: run inside each result's folder;
  // `jobs`: results whose commands run at once; `batchSize`: results a batch holds at most
  // (0: as many as the command line takes).
  Command(std::vector<std::vector<std::string>> commands, bool batch, bool inFolder = false,
          unsigned jobs = 1, std::size_t batchSize = 0);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // A result, by its full name's bytes; inside the folder, `folder` is the descriptor of the
  // folder that holds it as the walk opened it, open for this call only (-1: none is known, and
  // no command runs for it).
  void Add(const std::string& path, int folder = -1);
  // Runs what a batch still holds, and waits for every command.
  void Finish();
  // True when a command could not be started or ended other than with status 0.
  bool failed() { return failed_ || runs_.failed(); }
  bool inFolder() const noexcept { return inFolder_; }

 private:
  // One command as given.
  struct Template {
    std::vector<std::string> words;
    std::vector<bool> placeholders;  // by word: it holds a placeholder
    std::string program;             // inside the folder: its file on PATH, found at the start
    int notFound = 0;                // inside the folder: why it is not on PATH (it never runs)
    std::size_t limit = 0;           // what the arguments of one run of it may take
    std::size_t batchBytes = 0;      // what the batch's arguments take of that
  };
  // Runs argv with the program's own streams; true when it ran and ended with status 0, else
  // the reason is told (a start that failed) or counted (a status).
  bool Run(const Template& command, std::vector<std::string>& argv, int folder);
  // "vantor-find: PROGRAM: REASON" on standard error.
  void Told(const std::string& program, int error);
  // Runs what the batch holds, each command in turn, and empties it.
  void RunBatchNow();
  // Runs the batch, split where the system finds it too long after all.
  void RunBatch(const Template& command, std::size_t first, std::size_t end, int folder);
  static void Expand(const std::string& word, const std::string& path,
                     std::vector<std::string>& out);

  std::vector<Template> commands_;
  bool batch_;
  std::size_t batchSize_;
  bool failed_ = false;
  std::vector<std::string> paths_;  // of the batch
  bool inFolder_;
  int batchFolder_ = -1;   // inside the folder: the batch's folder, a duplicate
  dev_t batchDevice_ = 0;  // and which folder that is
  ino_t batchInode_ = 0;
  std::string relative_;  // scratch for ./NAME
  CommandRuns runs_;
};

}  // namespace vantor::tool
