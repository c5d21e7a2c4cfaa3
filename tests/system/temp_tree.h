// A folder tree made by a test under the system's temporary folder, removed afterwards.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vantor::testing {

// Runs `body` in a child process whose descriptor limit (soft and hard) is `limit`, with the
// descriptors this process holds closed first when `closeInherited` (the limit is then on what
// `body` opens). The child's exit status, which `body` returns; 3 when the limit cannot be
// lowered (Valgrind); the signal's number, negated, when the child died of one.
inline int InChildWithDescriptors(rlim_t limit, bool closeInherited,
                                  const std::function<int()>& body) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -SIGABRT;
  if (child == 0) {
    if (closeInherited) closefrom(3);
    const rlimit few{limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(3);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Where the tests that want a tmpfs (times past the year 9999, a file system apart from the
// temporary folder's, room for a million files in memory) make their trees: /dev/shm, or the
// folder that VANTOR_TEST_SHM names (a mount of another size, or where there is no /dev/shm).
inline std::string ShmFolder() {
  const char* chosen = std::getenv("VANTOR_TEST_SHM");
  return chosen && *chosen ? chosen : "/dev/shm";
}

// Empty when the file system of `folder` has room for `inodes` more entries holding `bytes`
// bytes; else one line that says what is missing, for a test to skip with.
inline std::string MissingRoom(const std::string& folder, std::uint64_t inodes,
                               std::uint64_t bytes);

// Empty when the tests can make small trees in ShmFolder() (a tmpfs that other programs filled
// is as good as none); else one line that says why not. A test that makes a big tree there asks
// MissingRoom for what it needs as well.
inline std::string MissingShm() {
  const std::string folder = ShmFolder();
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    return "cannot make folders in " + folder + ": " + std::strerror(errno);
  return MissingRoom(folder, 1000, std::uint64_t{16} << 20);
}

inline std::string MissingRoom(const std::string& folder, std::uint64_t inodes,
                               std::uint64_t bytes) {
  struct statvfs fs;
  if (statvfs(folder.c_str(), &fs) != 0) return "no " + folder + ": " + std::strerror(errno);
  // A file system that counts no inodes or blocks (tmpfs without a limit, Btrfs's inodes) makes
  // them as they are needed.
  const std::uint64_t freeInodes = fs.f_favail,
                      freeBytes = std::uint64_t{fs.f_bavail} * fs.f_frsize;
  if (fs.f_files != 0 && freeInodes < inodes)
    return "needs " + std::to_string(inodes) + " free inodes in " + folder + ", which has " +
           std::to_string(freeInodes);
  if (fs.f_blocks != 0 && freeBytes < bytes)
    return "needs " + std::to_string(bytes >> 20) + " MiB free in " + folder + ", which has " +
           std::to_string(freeBytes >> 20) + " MiB";
  return std::string();
}

// The error of the last system call, for the message of an assertion on it.
inline std::string Errno() { return std::strerror(errno); }

// Runs `command` with sh; its exit status, or -1.
inline int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether git, a test dependency only, is installed.
inline bool HaveGit() { return Shell("git --version >/dev/null 2>&1") == 0; }

class TempTree {
 public:
  explicit TempTree(const char* base = nullptr) {
    std::string pattern =
        std::string(base ? base : std::filesystem::temp_directory_path().c_str()) +
        "/vantor-test-XXXXXX";
    root_ = mkdtemp(pattern.data()) ? pattern : std::string();
    if (root_.empty()) ADD_FAILURE() << "mkdtemp(" << pattern << "): " << Errno();
  }
  explicit TempTree(const std::string& base) : TempTree(base.c_str()) {}
  ~TempTree() {
    if (!root_.empty()) RemoveAt(AT_FDCWD, root_.c_str());
  }
  bool ok() const { return !root_.empty(); }
  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  void Folder(const std::string& relative) const {
    std::filesystem::create_directories(Path(relative));
  }
  void File(const std::string& relative, const std::string& content = "") const {
    std::ofstream file(Path(relative), std::ios::binary);
    if (file) file << content << std::flush;
    if (!file) ADD_FAILURE() << "cannot write " << Path(relative) << ": " << Errno();
  }
  // True when the file system of the tree keeps a write time past the year 9999 (tmpfs does),
  // which no date-time value can hold.
  bool KeepsTimesPastTheYear9999() const {
    const std::string probe = Path(".far-future-probe");
    std::ofstream(probe).put('x');
    const timespec times[2] = {{0, UTIME_OMIT}, {300000000000, 0}};
    struct stat st;
    const bool kept = utimensat(AT_FDCWD, probe.c_str(), times, 0) == 0 &&
                      stat(probe.c_str(), &st) == 0 && st.st_mtim.tv_sec == 300000000000;
    unlink(probe.c_str());
    return kept;
  }
  // A file of `size` bytes that holds no data (sparse where the file system allows); true when
  // made.
  static bool SizedFileAt(const std::string& path, std::uint64_t size) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool sized = size == 0 || ftruncate(fd, static_cast<off_t>(size)) == 0;
    close(fd);
    return sized;
  }
  bool SizedFile(const std::string& relative, std::uint64_t size) const {
    return SizedFileAt(Path(relative), size);
  }
  void Link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_symlink(target, Path(relative));
  }

 private:
  // Removes `name` below the open folder `at`, by descriptors, so that no path grows with the
  // depth, and with its own stack of folders, so that trees of any depth go too.
  // Removes the tree `name` in the folder `at`, at any depth, with one descriptor open at a time
  // (down by name, up by ".."): a chain deeper than the descriptors a process may hold is removed
  // too.
  static void RemoveAt(int at, const char* name) {
    struct Level {
      std::string name;  // in the folder above
      std::vector<std::string> entries;
    };
    std::vector<Level> stack;
    int fd = -1;  // the folder of stack.back()
    auto enter = [&](int parent, const std::string& entry) {
      const int child =
          openat(parent, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        unlinkat(parent, entry.c_str(), 0);
        return;
      }
      Level folder{entry, {}};
      if (DIR* listing = fdopendir(dup(child))) {
        while (const dirent* e = readdir(listing))
          if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            folder.entries.emplace_back(e->d_name);
        closedir(listing);
      }
      stack.push_back(std::move(folder));
      if (fd >= 0) close(fd);
      fd = child;
    };
    enter(at, name);
    while (!stack.empty()) {
      Level& top = stack.back();
      if (!top.entries.empty()) {
        const std::string entry = std::move(top.entries.back());
        top.entries.pop_back();
        enter(fd, entry);
        continue;
      }
      const std::string done = std::move(top.name);
      stack.pop_back();
      const int parent = stack.empty() ? -1 : openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = parent;
      if (stack.empty()) {
        unlinkat(at, done.c_str(), AT_REMOVEDIR);
      } else if (fd < 0) {
        return;
      } else {
        unlinkat(fd, done.c_str(), AT_REMOVEDIR);
      }
    }
  }

  std::string root_;
};

}  // namespace vantor::testing
