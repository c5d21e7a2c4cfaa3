// Starts the commands of vantor-find (--exec and the rest) and waits for them, in one of two ways.
//
// - Run: one command at a time, with the program's own standard input, output and error, waited
//   for before the search goes on. -j 1, and every batch.
// - Start: up to `jobs` commands at once, each a chain of steps (the commands of one result, in
//   order, a step only after the one before it ended with status 0). Each gets /dev/null as its
//   input (several commands reading one input at once would each get an arbitrary part of it) and
//   a pipe as its output and one as its error, which the helper thread (below) reads as they fill,
//   into two unnamed temporary files (by splice), so that its output costs no memory however much
//   it writes; what the files take no more of (their file system full, a file size limit) is kept
//   in memory, so that nothing is lost, and what not even memory takes is told. Once it has ended
//   and every command started before it has been written out, its output is copied whole onto
//   standard output and its error onto standard error: the order is the order of the starts, which
//   is the order of the results. A helper thread waits for the commands (on a process descriptor
//   of each, where the kernel has them) and writes them out as they end, so output comes while the
//   search is still running; the search waits only when `jobs` commands run, or when 2 * `jobs`
//   have not yet been written out (each holds two files; a running one two pipes and its process
//   descriptor as well). Where no temporary file or pipe can be made (no descriptor), that command
//   waits for every earlier one to be written out and then runs as Run does.
//
// Every step of a chain writes into the same two files, through pipes of its own, and its later
// steps are started by the helper thread as the one before ends. The pipes of a command's last
// step stay open until it is written out, and what came into them by then (from a process it
// left running) is written with it. A command runs in the current folder, or with `folder` (a
// descriptor) as its working folder: the child changes into it by descriptor (fchdir) before it
// starts the program, so that no path is looked up again between the walk and the command.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor::tool {

// "vantor-find: PROGRAM: REASON", the line that tells why a command could not be started.
std::string CommandNotStarted(const std::string& program, int error);

class CommandRuns {
 public:
  // One command: `program`, when not empty, is the file it executes (argv[0] is then only its
  // name), else argv[0] is looked up on PATH; `notFound`, when not 0, is why it cannot start.
  struct Step {
    std::vector<std::string> argv;
    std::string program;
    int notFound = 0;
  };

  // `jobs`: chains at once for Start.
  explicit CommandRuns(unsigned jobs);
  ~CommandRuns();
  CommandRuns(const CommandRuns&) = delete;
  CommandRuns& operator=(const CommandRuns&) = delete;

  // Runs a step with the program's own standard streams and waits for its end; the error that
  // kept it from starting, or 0, with `*succeeded` telling whether it ended with status 0.
  int Run(Step& step, int folder, bool* succeeded = nullptr);
  // Starts a chain with its output gathered (above). When a step cannot be started, the line
  // that says so goes to standard error in its turn, and the chain ends there.
  void Start(std::vector<Step> steps, int folder);
  // Waits for every command started and writes out what they wrote.
  void Wait();
  // True when a command could not be started or ended other than with status 0.
  bool failed();
  bool parallel() const noexcept { return jobs_ > 1; }

 private:
  struct Started;  // one command of Start, until it is written out
  // Spawns a step with `actions`; the error, or 0 with `*child` set.
  static int Spawn(Step& step, void* actions, pid_t* child);
  // The helper, under the lock: starts the next step of a chain whose step ended with status 0;
  // false when there is none, or it could not be started (then told).
  bool StartNext(Started& command);
  // The helper thread: waits for commands and writes out the ended ones at the head.
  void WriteOut();
  // Copies what the file `fd` holds onto `to`; false when standard output fails.
  bool Copy(int fd, int to);
  // Wakes the helper from its wait for the running commands.
  void Wake() noexcept;

  unsigned jobs_;
  std::string scratchFolder_;  // where the temporary files are made
  std::unique_ptr<char[]> copyBuffer_;  // the helper's
  int wake_ = -1;                       // an eventfd the helper watches

  std::mutex mutex_;
  std::condition_variable changed_;  // a command started, ended or was written out
  std::deque<Started> started_;      // in the order of the starts
  std::size_t running_ = 0;          // of started_
  bool finishing_ = false;           // Wait: the helper ends once started_ is empty
  bool writing_ = false;             // the helper is writing one out that started_ no longer holds
  bool failed_ = false;
  std::thread helper_;
};

}  // namespace vantor::tool
