#include "command_runs.h"

#include <errno.h>
#include <fcntl.h>  // splice
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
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

// A descriptor that becomes readable when the process `pid` ends; none where the kernel has no
// such descriptors (the helper then looks for ended commands now and then).
Fd EndOf(pid_t pid) {
#ifdef SYS_pidfd_open
  return Fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return Fd();
#endif
}

// The pipes of one step: the child writes into their write ends, which the parent closes once it
// has started it; the helper reads their read ends without waiting.
struct StepPipes {
  Fd outRead, outWrite, errRead, errWrite;
  int error = 0;  // why they could not be made
  bool ok() const noexcept { return errWrite.get() >= 0; }
};

StepPipes MakePipes() {
  StepPipes pipes;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    pipes.error = errno;
    return pipes;
  }
  pipes.outRead = Fd(out[0]);
  pipes.outWrite = Fd(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0) {
    StepPipes none;
    none.error = errno;
    return none;
  }
  pipes.errRead = Fd(err[0]);
  pipes.errWrite = Fd(err[1]);
  fcntl(pipes.outRead.get(), F_SETFL, O_NONBLOCK);
  fcntl(pipes.errRead.get(), F_SETFL, O_NONBLOCK);
  // Room for a command's output to flow while the helper serves the others (where the system
  // allows it; a pipe stays at its 64 KiB otherwise).
  fcntl(pipes.outRead.get(), F_SETPIPE_SZ, 1 << 20);
  return pipes;
}

// What a command writes on one of its streams: the helper reads it from the pipe into an unnamed
// temporary file, and into memory once the file takes no more (its file system full, a size
// limit), so that a full TMPDIR costs memory, not output.
struct Stream {
  Fd pipe;                // its read end, while a step runs
  Fd file;                // the unnamed temporary file
  bool fileFull = false;  // the file took no more
  std::string kept;       // what came after that
  bool lost = false;      // what not even memory could take
};

// Writes `size` bytes onto `to` until done or a write fails; how many were written.
std::size_t Written(int to, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = write(to, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  return done;
}

// Keeps `size` bytes of `stream`: in its file while the file takes them, then in memory.
void Keep(Stream& stream, const char* data, std::size_t size) {
  if (!stream.fileFull) {
    const std::size_t wrote = Written(stream.file.get(), data, size);
    stream.fileFull = wrote < size;
    data += wrote;
    size -= wrote;
  }
  if (size == 0) return;
  try {
    stream.kept.append(data, size);
  } catch (const std::bad_alloc&) {
    stream.lost = true;
  }
}

// Reads what the pipe of `stream` holds into it, `rounds` reads at most; at its end (every
// writer gone) the pipe is closed.
void Gather(Stream& stream, char* buffer, std::size_t size, int rounds) {
  while (stream.pipe.get() >= 0 && rounds-- > 0) {
    if (!stream.fileFull) {
      // Into the file by the kernel, without a copy through this process.
      const ssize_t moved = splice(stream.pipe.get(), nullptr, stream.file.get(), nullptr,
                                   std::size_t{1} << 20, SPLICE_F_NONBLOCK);
      if (moved > 0) continue;
      if (moved == 0) {
        stream.pipe = Fd();
        return;
      }
      if (errno == EAGAIN) return;  // nothing more for now
      if (errno == EINTR) continue;
      // A file system that cannot splice: by read and write, which say whether it is full.
    }
    const ssize_t got = read(stream.pipe.get(), buffer, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return;  // nothing more for now
    if (got == 0) {
      stream.pipe = Fd();
      return;
    }
    Keep(stream, buffer, static_cast<std::size_t>(got));
  }
}

// The spawn attributes of every command: SIGXFSZ back to its default, which the tool ignores
// (below).
class Attributes {
 public:
  Attributes() {
    ok_ = posix_spawnattr_init(&attributes_) == 0;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    if (ok_ && (posix_spawnattr_setsigdefault(&attributes_, &defaults) != 0 ||
                posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF) != 0)) {
      posix_spawnattr_destroy(&attributes_);
      ok_ = false;
    }
  }
  ~Attributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  const posix_spawnattr_t* get() const noexcept { return ok_ ? &attributes_ : nullptr; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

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
  Fd ended;           // readable once the running step has ended (EndOf)
  bool done = false;  // ended, or never started
  Stream out, err;    // what it wrote on its standard output and error
  std::string told;   // why it could not be started
  std::vector<Step> steps;  // of the chain
  std::size_t next = 1;     // the step to start when the one running ends with status 0
  Fd folder;                // a duplicate of the folder, for the later steps

  // A step of it, `pid`, has been started with `pipes`: their write ends are the child's now.
  void Running(StepPipes& pipes) {
    pipes.outWrite = Fd();
    pipes.errWrite = Fd();
    out.pipe = std::move(pipes.outRead);
    err.pipe = std::move(pipes.errRead);
    ended = EndOf(pid);
  }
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
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Past a file size limit the helper's write into a temporary file then fails (and the rest
    // is kept in memory) instead of ending the program; each command gets the default back.
    signal(SIGXFSZ, SIG_IGN);
  }
}

CommandRuns::~CommandRuns() {
  Wait();
  if (wake_ >= 0) close(wake_);
}

void CommandRuns::Wake() noexcept {
  const std::uint64_t one = 1;
  if (wake_ < 0) return;
  [[maybe_unused]] const ssize_t ignored = write(wake_, &one, sizeof one);
}

int CommandRuns::Spawn(Step& step, void* actions, pid_t* child) {
  if (step.notFound != 0) return step.notFound;
  std::vector<char*> pointers;
  for (std::string& word : step.argv) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  auto* fileActions = static_cast<posix_spawn_file_actions_t*>(actions);
  static const Attributes attributes;
  if (step.program.empty())
    return posix_spawnp(child, pointers[0], fileActions, attributes.get(), pointers.data(),
                        environ);
  return posix_spawn(child, step.program.c_str(), fileActions, attributes.get(), pointers.data(),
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
  command.out.file = Scratch(scratchFolder_);
  if (command.out.file.get() >= 0) command.err.file = Scratch(scratchFolder_);
  StepPipes pipes;
  if (command.err.file.get() >= 0) pipes = MakePipes();
  // The later steps start once the walk has moved on: they need a folder of their own.
  bool gathered = pipes.ok();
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
  int error =
      actions.InFolder(folder) && actions.Gathered(pipes.outWrite.get(), pipes.errWrite.get())
          ? 0
          : ENOMEM;
  command.steps = std::move(steps);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return running_ < jobs_ && started_.size() < 2 * jobs_; });
  // Started and recorded under the lock, so that the helper knows every child it may be told of.
  if (error == 0) error = Spawn(command.steps[0], actions.get(), &command.pid);
  if (error == 0) {
    ++running_;
    command.Running(pipes);
  } else {
    command.pid = -1;
    command.done = true;
    command.told = CommandNotStarted(command.steps[0].argv[0], error);
    failed_ = true;
  }
  started_.push_back(std::move(command));
  changed_.notify_all();
  Wake();
}

bool CommandRuns::StartNext(Started& command) {
  if (command.next >= command.steps.size()) return false;
  Step& step = command.steps[command.next++];
  Actions actions;
  const int folder = command.folder.get();
  StepPipes pipes = MakePipes();
  int error =
      !pipes.ok() ? pipes.error
      : actions.InFolder(folder) && actions.Gathered(pipes.outWrite.get(), pipes.errWrite.get())
          ? 0
          : ENOMEM;
  if (error == 0) error = Spawn(step, actions.get(), &command.pid);
  if (error == 0) {
    command.Running(pipes);
    return true;
  }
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
  Wake();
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
    const auto size = static_cast<std::size_t>(got);
    if (Written(to, copyBuffer_.get(), size) < size) return false;
  }
}

void CommandRuns::WriteOut() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<pollfd> watched;
  std::vector<Stream*> streams;  // the stream of each watched pipe; none for an end
  for (;;) {
    if (!started_.empty() && started_.front().done) {
      Started ended = std::move(started_.front());
      started_.pop_front();
      writing_ = true;
      lock.unlock();
      if (!ended.told.empty()) std::fputs(ended.told.c_str(), stderr);
      for (Stream* stream : {&ended.out, &ended.err})
        Gather(*stream, copyBuffer_.get(), kCopySize, 64);
      if ((ended.out.file.get() >= 0 && !Copy(ended.out.file.get(), STDOUT_FILENO)) ||
          Written(STDOUT_FILENO, ended.out.kept.data(), ended.out.kept.size()) <
              ended.out.kept.size())
        FailedWrite(errno);
      if (ended.err.file.get() >= 0) Copy(ended.err.file.get(), STDERR_FILENO);
      Written(STDERR_FILENO, ended.err.kept.data(), ended.err.kept.size());
      const bool lost = ended.out.lost || ended.err.lost;
      if (lost) {
        std::string told = "vantor-find: ";
        AppendTerminalSafe(told, ended.steps.empty() ? std::string() : ended.steps[0].argv[0]);
        told +=
            ": part of its output is lost: neither the temporary folder nor memory had room "
            "for it\n";
        std::fputs(told.c_str(), stderr);
      }
      ended = Started();  // its files go now, before the search may start another
      lock.lock();
      if (lost) failed_ = true;
      writing_ = false;
      changed_.notify_all();
      continue;
    }
    if (started_.empty() && finishing_) return;
    if (running_ == 0) {
      changed_.wait(lock);
      continue;
    }
    // Read what the running commands write as it comes (a command never waits long on a full
    // pipe), and wake when one ends, when one is started and when Wait is called.
    watched.clear();
    streams.clear();
    bool endsSeen = wake_ >= 0;
    if (wake_ >= 0) {
      watched.push_back({wake_, POLLIN, 0});
      streams.push_back(nullptr);
    }
    for (Started& command : started_) {
      if (command.pid <= 0) continue;
      if (command.ended.get() >= 0) {
        watched.push_back({command.ended.get(), POLLIN, 0});
        streams.push_back(nullptr);
      } else {
        endsSeen = false;
      }
      for (Stream* stream : {&command.out, &command.err})
        if (stream->pipe.get() >= 0) {
          watched.push_back({stream->pipe.get(), POLLIN, 0});
          streams.push_back(stream);
        }
    }
    lock.unlock();
    // Without a descriptor for each end, ends are looked for every 10 ms.
    const int ready = poll(watched.data(), watched.size(), endsSeen ? -1 : 10);
    if (ready > 0) {
      // Only this thread reads and closes the streams, and the search's additions to started_
      // leave its elements where they are: no lock is needed for them.
      for (std::size_t i = 0; i < watched.size(); ++i) {
        if (watched[i].revents == 0) continue;
        if (streams[i]) {
          Gather(*streams[i], copyBuffer_.get(), kCopySize, 1);
        } else if (watched[i].fd == wake_) {
          std::uint64_t count;
          [[maybe_unused]] ssize_t ignored = read(wake_, &count, sizeof count);
        }
      }
    }
    lock.lock();
    for (;;) {
      int status = 0;
      const pid_t child = waitpid(-1, &status, WNOHANG);
      if (child == 0) break;
      if (child < 0) {
        if (errno == EINTR) continue;
        if (errno != ECHILD || running_ == 0) break;
        // Nothing left to wait for although commands run: someone else took them. They count
        // as failed rather than be waited for for ever.
        for (Started& command : started_)
          if (command.pid > 0) {
            Gather(command.out, copyBuffer_.get(), kCopySize, 64);
            Gather(command.err, copyBuffer_.get(), kCopySize, 64);
            command.pid = -1;
            command.ended = Fd();
            command.out.pipe = Fd();
            command.err.pipe = Fd();
            command.done = true;
          }
        running_ = 0;
        failed_ = true;
        break;
      }
      for (Started& command : started_) {
        if (command.pid != child) continue;
        // What it wrote before it ended waits in its pipes. They stay open until it is written
        // out, when what came since is taken too.
        for (Stream* stream : {&command.out, &command.err})
          Gather(*stream, copyBuffer_.get(), kCopySize, 64);
        command.ended = Fd();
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
    }
    changed_.notify_all();
  }
}

}  // namespace vantor::tool
