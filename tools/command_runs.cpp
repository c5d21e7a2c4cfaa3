#include "command_runs.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <system_error>

#include "output.h"
#include "standard_output.h"

extern char** environ;

namespace vantor::tool {

namespace {

constexpr std::size_t kCopySize = 1 << 16;

// An open descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { Close(); }
  int get() const noexcept { return fd_; }

 private:
  void Close() noexcept {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// An unnamed file in `folder`, open for reading and writing; none (errno set) when it cannot be
// made.
Fd Scratch(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return Fd(fd);
  // File systems without unnamed files: a named one, removed at once.
  std::string name = folder + "/vantor-find-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return Fd(fd);
}

bool Succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// posix_spawn's file actions, destroyed with their owner.
class Actions {
 public:
  Actions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~Actions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;
  // False when an action could not be recorded (memory).
  bool InFolder(int folder) {
    return ok_ && (folder < 0 || posix_spawn_file_actions_addfchdir_np(&actions_, folder) == 0);
  }
  bool Gathered(int out, int err) {
    return ok_ &&
           posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ==
               0 &&
           posix_spawn_file_actions_adddup2(&actions_, out, STDOUT_FILENO) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, err, STDERR_FILENO) == 0;
  }
  bool ok() const noexcept { return ok_; }
  posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

}  // namespace

struct CommandRuns::Started {
  pid_t pid = -1;     // while it runs
  bool done = false;  // ended, or never started
  Fd out, err;        // what it wrote on its standard output and error
  std::string told;   // why it could not be started
  std::vector<Step> steps;  // of the chain
  std::size_t next = 1;     // the step to start when the one running ends with status 0
  Fd folder;                // a duplicate of the folder, for the later steps
};

std::string CommandNotStarted(const std::string& program, int error) {
  std::string message = "vantor-find: ";
  AppendTerminalSafe(message, program);
  message += ": ";
  message += std::strerror(error);
  message += "\n";
  return message;
}

CommandRuns::CommandRuns(unsigned jobs) : jobs_(jobs < 1 ? 1 : jobs) {
  if (jobs_ > 1) {
    const char* folder = getenv("TMPDIR");
    scratchFolder_ = folder && *folder ? folder : "/tmp";
    copyBuffer_.reset(new char[kCopySize]);
  }
}

CommandRuns::~CommandRuns() { Wait(); }

int CommandRuns::Spawn(Step& step, void* actions, pid_t* child) {
  if (step.notFound != 0) return step.notFound;
  std::vector<char*> pointers;
  for (std::string& word : step.argv) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  auto* fileActions = static_cast<posix_spawn_file_actions_t*>(actions);
  if (step.program.empty())
    return posix_spawnp(child, pointers[0], fileActions, nullptr, pointers.data(), environ);
  return posix_spawn(child, step.program.c_str(), fileActions, nullptr, pointers.data(),
                     environ);
}

int CommandRuns::Run(Step& step, int folder, bool* succeeded) {
  if (succeeded) *succeeded = false;
  Actions actions;
  if (!actions.InFolder(folder)) return ENOMEM;
  pid_t child;
  if (const int error = Spawn(step, actions.get(), &child)) return error;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!Succeeded(status)) {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
  } else if (succeeded) {
    *succeeded = true;
  }
  return 0;
}

void CommandRuns::Start(std::vector<Step> steps, int folder) {
  if (steps.empty()) return;
  Started command;
  command.out = Scratch(scratchFolder_);
  if (command.out.get() >= 0) command.err = Scratch(scratchFolder_);
  // The later steps start once the walk has moved on: they need a folder of their own.
  bool gathered = command.err.get() >= 0;
  if (gathered && steps.size() > 1 && folder >= 0) {
    command.folder = Fd(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    gathered = command.folder.get() >= 0;
  }
  bool helped = helper_.joinable();
  if (!helped && gathered) {
    try {
      helper_ = std::thread(&CommandRuns::WriteOut, this);
      helped = true;
    } catch (const std::system_error&) {
      // No thread: the commands run one by one.
    }
  }
  if (!helped || !gathered) {
    // Nowhere to gather its output: it waits for every earlier one, then runs alone.
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return started_.empty() && !writing_; });
    }
    for (Step& step : steps) {
      bool succeeded = false;
      if (const int error = Run(step, folder, &succeeded)) {
        const std::string told = CommandNotStarted(step.argv[0], error);
        std::fputs(told.c_str(), stderr);
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
      }
      if (!succeeded) break;
    }
    return;
  }
  Actions actions;
  int error = actions.InFolder(folder) && actions.Gathered(command.out.get(), command.err.get())
                  ? 0
                  : ENOMEM;
  command.steps = std::move(steps);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return running_ < jobs_ && started_.size() < 2 * jobs_; });
  // Started and recorded under the lock, so that the helper knows every child it may be told of.
  if (error == 0) error = Spawn(command.steps[0], actions.get(), &command.pid);
  if (error == 0) {
    ++running_;
  } else {
    command.pid = -1;
    command.done = true;
    command.told = CommandNotStarted(command.steps[0].argv[0], error);
    failed_ = true;
  }
  started_.push_back(std::move(command));
  changed_.notify_all();
}

bool CommandRuns::StartNext(Started& command) {
  if (command.next >= command.steps.size()) return false;
  Step& step = command.steps[command.next++];
  Actions actions;
  const int folder = command.folder.get();
  int error = actions.InFolder(folder) && actions.Gathered(command.out.get(), command.err.get())
                  ? 0
                  : ENOMEM;
  if (error == 0) error = Spawn(step, actions.get(), &command.pid);
  if (error == 0) return true;
  command.pid = -1;
  command.told += CommandNotStarted(step.argv[0], error);
  failed_ = true;
  return false;
}

void CommandRuns::Wait() {
  if (!helper_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_all();
  helper_.join();
  finishing_ = false;
}

bool CommandRuns::failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

bool CommandRuns::Copy(int fd, int to) {
  off_t at = 0;
  for (;;) {
    const ssize_t got = pread(fd, copyBuffer_.get(), kCopySize, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;  // what cannot be read back is lost, as a full disk loses it
    at += got;
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote =
          write(to, copyBuffer_.get() + done, static_cast<std::size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      done += wrote;
    }
  }
}

void CommandRuns::WriteOut() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!started_.empty() && started_.front().done) {
      Started ended = std::move(started_.front());
      started_.pop_front();
      writing_ = true;
      lock.unlock();
      if (!ended.told.empty()) std::fputs(ended.told.c_str(), stderr);
      if (ended.out.get() >= 0 && !Copy(ended.out.get(), STDOUT_FILENO)) FailedWrite(errno);
      if (ended.err.get() >= 0) Copy(ended.err.get(), STDERR_FILENO);
      ended = Started();  // its files go now, before the search may start another
      lock.lock();
      writing_ = false;
      changed_.notify_all();
      continue;
    }
    if (started_.empty() && finishing_) return;
    if (running_ == 0) {
      changed_.wait(lock);
      continue;
    }
    lock.unlock();
    int status = 0;
    const pid_t child = waitpid(-1, &status, 0);
    const int error = errno;
    lock.lock();
    if (child < 0) {
      if (error == EINTR) continue;
      // Nothing left to wait for although commands run: someone else took them. They count as
      // failed rather than be waited for for ever.
      for (Started& command : started_)
        if (command.pid > 0) {
          command.pid = -1;
          command.done = true;
        }
      running_ = 0;
      failed_ = true;
      continue;
    }
    for (Started& command : started_) {
      if (command.pid != child) continue;
      command.pid = -1;
      if (!Succeeded(status)) {
        failed_ = true;
      } else if (StartNext(command)) {
        break;  // the chain's next step runs in its place
      }
      command.done = true;
      --running_;
      break;
    }
    changed_.notify_all();
  }
}

}  // namespace vantor::tool
