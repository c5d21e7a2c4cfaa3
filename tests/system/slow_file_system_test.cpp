// vantor-find on a file system whose every request waits (latency-fs, a FUSE pass-through with
// the kernel's caches off): where a folder's times prove nothing and workers read ahead of the
// search, the default must give exactly what -j 1 gives, in every format.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "run_vantor_find.h"
#include "temp_tree.h"

namespace vantor::testing {
namespace {

// Empty when a FUSE file system can be mounted and unmounted here; else one line saying what
// is missing.
std::string MissingFuse() {
  if (std::string(VANTOR_LATENCY_FS).empty()) return "latency-fs was not built (no libfuse 3)";
  int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return "cannot open /dev/fuse: " + Errno();
  close(fd);
  if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0) return "no fusermount3 on PATH";
  return std::string();
}

// `source` mirrored at `mountPoint` for as long as the object lives.
class SlowMount {
 public:
  SlowMount(const std::string& source, const std::string& mountPoint, const char* latencyMs)
      : mountPoint_(mountPoint) {
    struct stat below;
    if (stat(mountPoint.c_str(), &below) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      execl(VANTOR_LATENCY_FS, VANTOR_LATENCY_FS, "--latency", latencyMs, source.c_str(),
            mountPoint.c_str(), "-f", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Mounted once the mount point is another device.
    for (int tries = 0; tries < 500 && pid_ > 0; ++tries) {
      struct stat now;
      if (stat(mountPoint.c_str(), &now) == 0 && now.st_dev != below.st_dev) {
        mounted_ = true;
        return;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~SlowMount() {
    if (mounted_) std::system(("fusermount3 -u " + Quote(mountPoint_) + " 2>/dev/null").c_str());
    if (pid_ <= 0) return;
    for (int tries = 0; tries < 300; ++tries) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    std::system(("fusermount3 -uz " + Quote(mountPoint_) + " 2>/dev/null").c_str());
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string mountPoint_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

TEST(SlowFileSystem, DefaultJobsGiveWhatOneJobGivesInEveryFormat) {
  if (std::string missing = MissingFuse(); !missing.empty()) GTEST_SKIP() << missing;
  TempTree tree;
  // Folders of every size the walk treats apart: empty ones, small ones, deep chains, one big
  // enough to be shared out, links to files and folders and one that leads nowhere, hidden
  // entries and names with spaces.
  for (int i = 0; i < 40; ++i) {
    const std::string folder = "src/d" + std::to_string(i % 8) + "/sub " + std::to_string(i);
    tree.Folder(folder);
    for (int k = 0; k < i % 5; ++k) tree.File(folder + "/f" + std::to_string(k) + ".txt", "x");
    if (i % 7 == 0) tree.File(folder + "/.hidden", "");
  }
  tree.Folder("src/empty");
  tree.Folder("src/a/b/c/d/e/f/g");
  tree.File("src/a/b/c/d/e/f/g/deep.txt", "deep");
  tree.Folder("src/big");
  for (int k = 0; k < 600; ++k) tree.File("src/big/n" + std::to_string(k) + ".dat", "");
  tree.Link("src/d1/to-a", "../a");
  tree.Link("src/to-file", "big/n7.dat");
  tree.Link("src/dangling", "nowhere");
  tree.Folder("mnt");

  SlowMount mount(tree.Path("src"), tree.Path("mnt"), "0.1");
  ASSERT_TRUE(mount.Mounted()) << "latency-fs did not mount " << tree.Path("mnt");
  const std::string root = Quote(tree.Path("mnt"));
  for (const char* options : {"", "--format=json", "--format=names", "-0", "-L -t f --format=json"}) {
    SCOPED_TRACE(options);
    const Result one = RunVantorFind(std::string(options) + " -j 1 " + root + " '*'");
    ASSERT_EQ(one.exitCode, 0) << one.err;
    ASSERT_GT(one.out.size(), 600u * 10);
    for (const char* jobs : {"", "-j 3"}) {
      SCOPED_TRACE(jobs);
      const Result many = RunVantorFind(std::string(options) + " " + jobs + " " + root + " '*'");
      EXPECT_EQ(many.exitCode, one.exitCode);
      EXPECT_EQ(many.err, one.err);
      EXPECT_TRUE(many.out == one.out) << "the output differs from -j 1's (" << many.out.size()
                                       << " bytes against " << one.out.size() << ")";
    }
  }
}

}  // namespace
}  // namespace vantor::testing
