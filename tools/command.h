// The commands of --exec (once for each result) and --exec-batch (once for as many results as
// the system's limit on a command line takes). The placeholders are fd's: {} the full name, {/}
// its last part, {//} the folder that holds it, {.} the full name without its extension, {/.}
// the last part without it; a command that has none gets {} as its last argument. No shell reads
// anything: each argument goes to the program as it is. The commands run one after another, each
// to its end, so that their output never mixes mid-line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantor::tool {

class Command {
 public:
  Command(std::vector<std::string> words, bool batch);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // A result, by its full name's bytes.
  void Add(const std::string& path);
  // Runs what a batch still holds.
  void Finish();
  // True when a command could not be started or ended other than with status 0.
  bool failed() const noexcept { return failed_; }

 private:
  // Runs argv, and tells when it could not.
  void Run(std::vector<std::string>& argv);
  // Starts argv and waits for its end; the error that kept it from starting, or 0.
  int Start(std::vector<std::string>& argv);
  // "vantor-find: PROGRAM: REASON" on standard error.
  void Told(const std::string& program, int error);
  // Runs the batch, split where the system finds it too long after all.
  void RunBatch(std::size_t first, std::size_t end);
  void Expand(const std::string& word, const std::string& path, std::vector<std::string>& out);

  std::vector<std::string> words_;
  std::vector<bool> placeholders_;  // by word: it holds a placeholder
  bool batch_;
  bool failed_ = false;
  std::vector<std::string> paths_;  // of the batch
  std::size_t batchBytes_ = 0;      // what the batch's arguments take of the limit
  std::size_t limit_ = 0;           // what the arguments of one command may take
};

}  // namespace vantor::tool
