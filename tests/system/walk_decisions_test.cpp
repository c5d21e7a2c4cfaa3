// The walk decides on what it opened: folders swapped for links while it runs, folders mounted
// into themselves, trees far deeper than any stack, few descriptors, and a tree that changes
// behind the threads that read ahead. Every case runs alone (1 job) and reading ahead (0: a
// thread a core), and each must give what the walk alone gives on a quiet tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../common/client_thread.h"
#include "../common/recording_event_log.h"
#include "../unit/failing_allocator.h"
#include "diagnostics/call_stack.h"
#include "run_vantor_find.h"
#include "swapper.h"
#include "temp_tree.h"
#include <vantor/search.h>
#include <vantor/text.h>

namespace vantor {
namespace {

using testing::Swapper;
using testing::TempTree;

constexpr unsigned kJobs[] = {1, 0};

// Full name -> how many times the search listed it.
using Seen = std::map<std::string, int>;

Seen SearchSeen(const std::string& root, SearchOptions options, const char16_t* pattern = u"*") {
  auto search = Search::Create();
  search->SetOptions(std::move(options));
  search->SearchFiles(FromNarrow(root), pattern, -1);
  Seen seen;
  auto walk = search->Files()->NewEnum();
  while (auto file = walk->Next()) ++seen[ToNarrow(file->FileNameFull())];
  return seen;
}

SearchOptions Options(unsigned jobs, bool followLinks = true, bool oneFileSystem = false) {
  SearchOptions options;
  options.jobs = jobs;
  options.followLinks = followLinks;
  options.oneFileSystem = oneFileSystem;
  return options;
}

// Siblings before the swapped folder, so that the walk lists it some time before it opens it.
void MakeSiblings(const TempTree& tree) {
  for (int i = 0; i < 40; ++i) {
    const std::string folder = "s" + std::to_string(i);
    tree.Folder(folder);
    tree.File(folder + "/f.txt");
  }
}

// Siblings, and a folder "swap" that a thread exchanges with the link ".parked" to `target` as
// fast as it can while `tree` is searched over and over, alone and reading ahead. Fails the test
// for every result whose name holds `marker` (reached through the link), and when the folder was
// hardly swapped.
void ExpectNothingThroughTheSwappedLink(const TempTree& tree, const std::string& target,
                                        bool followLinks, bool oneFileSystem,
                                        const std::string& marker) {
  MakeSiblings(tree);
  tree.Folder("swap");
  tree.File("swap/inside.txt");
  tree.Link(".parked", target);
  int leaked = 0;
  {
    Swapper swapper(tree.Path("swap"), tree.Path(".parked"));
    for (int round = 0; round < 60; ++round) {
      for (unsigned jobs : kJobs) {
        for (const auto& [name, times] :
             SearchSeen(tree.root(), Options(jobs, followLinks, oneFileSystem)))
          if (name.find(marker) != std::string::npos && ++leaked <= 3)
            ADD_FAILURE() << "listed through the link: " << name << " (jobs " << jobs << ")";
      }
    }
    EXPECT_GT(swapper.swaps(), 100u) << "the folder was hardly swapped";
  }
  EXPECT_EQ(leaked, 0);
}

// Links are not followed, yet a user who can write in the tree swaps a folder for a link to
// another place as the walk goes: no file behind the link may ever be listed.
TEST(WalkDecisions, ALinkSwappedInForAFolderIsNotFollowedWhenLinksAreNot) {
  TempTree tree, outside;
  ASSERT_TRUE(tree.ok() && outside.ok());
  outside.Folder("deeper");
  outside.File("outside.txt");
  outside.File("deeper/outside.txt");
  ExpectNothingThroughTheSwappedLink(tree, outside.root(), false, false, "outside");
}

// With one file system, a folder swapped for a link onto another file system is not entered.
TEST(WalkDecisions, ALinkSwappedInOntoAnotherFileSystemIsNotEntered) {
  if (const std::string missing = testing::MissingShm(); !missing.empty()) GTEST_SKIP() << missing;
  struct stat shm, tmp;
  TempTree tree, other(testing::ShmFolder());
  ASSERT_TRUE(tree.ok() && other.ok());
  ASSERT_EQ(stat(other.root().c_str(), &shm), 0) << testing::Errno();
  ASSERT_EQ(stat(tree.root().c_str(), &tmp), 0) << testing::Errno();
  if (shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "needs a file system apart from the temporary folder's: it is on "
                 << testing::ShmFolder();
  other.File("elsewhere.txt");
  ExpectNothingThroughTheSwappedLink(tree, other.root(), true, true, "elsewhere");
}

// A folder swapped for a link back to its own parent: the walk ends, and lists each file at most
// once, by no path through the loop. Run in a child process with an alarm, so that a walk without
// end fails instead of hanging.
TEST(WalkDecisions, ALinkBackSwappedInEndsTheDescentThere) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  MakeSiblings(tree);
  tree.Folder("swap/below");
  tree.File("swap/below/inside.txt");
  tree.Link(".parked", ".");
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    Swapper swapper(tree.Path("swap"), tree.Path(".parked"));
    for (int round = 0; round < 40; ++round) {
      for (unsigned jobs : kJobs) {
        for (const auto& [name, times] : SearchSeen(tree.root(), Options(jobs))) {
          const std::string relative = name.substr(tree.root().size() + 1);
          const bool sibling = relative[0] == 's' && relative.find('/') == relative.rfind('/');
          const bool inside =
              relative == "swap/below/inside.txt" || relative == ".parked/below/inside.txt";
          if (times != 1 || !(sibling || inside)) _exit(1);
        }
      }
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the walk did not end (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a file was listed through the loop";
}

// A folder mounted into itself (no link anywhere) is a loop too: its files are listed once.
TEST(WalkDecisions, AFolderMountedIntoItselfIsListedOnce) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("a/mount");
  tree.File("a/file.txt");
  if (mount(tree.Path("a").c_str(), tree.Path("a/mount").c_str(), "none", MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "needs the right to bind-mount a folder (CAP_SYS_ADMIN): " << testing::Errno();
  for (unsigned jobs : kJobs) {
    const Seen seen = SearchSeen(tree.root(), Options(jobs));
    EXPECT_EQ(seen, (Seen{{tree.Path("a/file.txt"), 1}})) << "jobs " << jobs;
  }
  umount2(tree.Path("a/mount").c_str(), MNT_DETACH);
}

// Links back to the top and to the parent at every level of a descent deeper than the walk's
// table of identities starts, and a link at the top to the chain itself: the links back are not
// entered at any depth, and the chain is searched again through the link once the walk has left
// it (its identities are off the descent then).
TEST(WalkDecisions, LinksBackAreKnownAtEveryDepthAndForgottenOnTheWayUp) {
  constexpr int kLevels = 150;
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.File("f");
  Seen expected{{tree.Path("f"), 1}};
  std::string level;
  for (int depth = 1; depth <= kLevels; ++depth) {
    level += depth == 1 ? "d" : "/d";
    tree.Folder(level);
    tree.File(level + "/f");
    tree.Link(level + "/up", tree.root());
    tree.Link(level + "/back", "..");
    expected[tree.Path(level + "/f")] = 1;
    expected[tree.Path("again" + level.substr(1) + "/f")] = 1;
  }
  tree.Link("again", "d");
  // A walk that entered a link back would list without end: it goes at most twice the depth of
  // the chain and is ended one result past those expected.
  class Bounded final : public FileSink {
   public:
    explicit Bounded(std::size_t most) : most_(most) {}
    Ref<File> Add(Text name, TextView) override {
      ++seen[ToNarrow(name)];
      ++count_;
      return File::Create();
    }
    bool Ended() const noexcept override { return count_ > most_; }
    Seen seen;

   private:
    std::size_t most_;
    std::size_t count_ = 0;
  };
  for (unsigned jobs : kJobs) {
    auto search = Search::Create();
    SearchOptions options = Options(jobs);
    options.maxDepth = 2 * kLevels;
    search->SetOptions(std::move(options));
    Bounded sink(expected.size());
    search->SearchFiles(FromNarrow(tree.root()), u"*", -1, sink);
    EXPECT_EQ(sink.seen, expected) << "jobs " << jobs;
  }
}

// A chain of `levels` folders named "d", made one below the other holding one descriptor at a
// time, with a file at the bottom.
void MakeDeepChain(const std::string& root, int levels) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << root << ": " << testing::Errno();
  for (int level = 0; level < levels; ++level) {
    if (mkdirat(fd, "d", 0755) != 0) {
      const std::string why = testing::Errno();
      close(fd);
      FAIL() << "mkdir at level " << level << ": " << why;
    }
    const int below = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string why = testing::Errno();
    close(fd);
    fd = below;
    ASSERT_GE(fd, 0) << "open at level " << level << ": " << why;
  }
  const int file = openat(fd, "bottom.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (file < 0) close(fd);
  ASSERT_GE(file, 0) << "bottom.txt: " << testing::Errno();
  close(file);
  close(fd);
}

// Far deeper than the machine stack could carry a nested walk (and deeper than the trace keeps
// frames), on the thread's own stack: the bottom file is found, once.
TEST(WalkDecisions, AHundredThousandLevelsOnTheThreadsOwnStack) {
  const int levels = testing::kSanitized ? 30000 : 100000;
  // A folder takes an inode, and a block on most disks.
  if (const std::string missing = testing::MissingRoom(std::filesystem::temp_directory_path(),
                                                       levels + 16, levels * 4096ull);
      !missing.empty())
    GTEST_SKIP() << missing;
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  ASSERT_NO_FATAL_FAILURE(MakeDeepChain(tree.root(), levels));
  std::string bottom = tree.root();
  for (int level = 0; level < levels; ++level) bottom += "/d";
  bottom += "/bottom.txt";
  for (unsigned jobs : kJobs) {
    const Seen seen = SearchSeen(tree.root(), Options(jobs), u"*.txt");
    ASSERT_EQ(seen.size(), 1u) << "jobs " << jobs;
    EXPECT_TRUE(seen.begin()->first == bottom) << "jobs " << jobs;
  }
}

// With only 16 descriptors the threads that read ahead give way to the search, which loses
// nothing that it would not lose alone.
TEST(WalkDecisions, SixteenDescriptorsCostNoResults) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (int a = 0; a < 30; ++a) {
    for (int b = 0; b < 8; ++b) {
      const std::string folder = "a" + std::to_string(a) + "/b" + std::to_string(b);
      tree.Folder(folder + "/c");
      tree.File(folder + "/f.txt");
      tree.File(folder + "/c/g.txt");
    }
  }
  const Seen expected = SearchSeen(tree.root(), Options(1));
  ASSERT_EQ(expected.size(), 480u);
  // The limit is on the descriptors the search opens: those the test inherited go first.
  const int status = testing::InChildWithDescriptors(16, true, [&] {
    int failures = 0;
    for (int round = 0; round < 10; ++round) {
      for (unsigned jobs : {1u, 2u, 4u, 8u}) {
        SearchOptions options = Options(jobs);
        options.onError = [&](std::string_view, int) { ++failures; };
        if (SearchSeen(tree.root(), std::move(options)) != expected) return 1;
      }
    }
    return failures == 0 ? 0 : 2;
  });
  ASSERT_GE(status, 0) << "the child died of signal " << -status;
  if (status == 3) GTEST_SKIP() << "the limit cannot be lowered here (Valgrind)";
  EXPECT_EQ(status, 0) << "1: results lost; 2: a folder could not be read";
}

// The search's own results change the tree: when the first file arrives from one of the folders
// "a" and "b", a subfolder appears in the other and another one there is renamed, after the
// threads reading ahead have read it. Every walk must see that folder as it is when it gets there.
class ChangingSink final : public FileSink {
 public:
  explicit ChangingSink(const TempTree& tree) : tree_(tree) {}
  Ref<File> Add(Text FileNameFull, TextView sKey) override {
    if (first.empty()) {
      first = ToNarrow(FileNameFull).substr(tree_.root().size() + 1, 1);
      other = first == "a" ? "b" : "a";
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // to be read ahead
      tree_.Folder(other + "/new");
      tree_.File(other + "/new/gained.txt");
      rename(tree_.Path(other + "/old").c_str(), tree_.Path(other + "/renamed").c_str());
    }
    return files->Add(std::move(FileNameFull), sKey);
  }
  Ref<Files> files = Files::Create();
  std::string first, other;  // the folder searched first, and the one changed

 private:
  const TempTree& tree_;
};

TEST(WalkDecisions, ASubfolderPassSeesTheFolderAsItIsWhenTheWalkGetsThere) {
  for (unsigned jobs : kJobs) {
    TempTree tree;
    ASSERT_TRUE(tree.ok());
    for (const std::string folder : {"a", "b"}) {
      tree.Folder(folder + "/old");
      tree.File(folder + "/old/moved.txt");
    }
    std::vector<std::string> told;
    SearchOptions options = Options(jobs);
    options.onError = [&](std::string_view path, int) { told.emplace_back(path); };
    auto search = Search::Create();
    search->SetOptions(std::move(options));
    ChangingSink sink(tree);
    search->SearchFiles(FromNarrow(tree.root()), u"*", -1, sink);
    Seen seen;
    auto walk = sink.files->NewEnum();
    while (auto file = walk->Next()) ++seen[ToNarrow(file->FileNameFull())];
    EXPECT_EQ(seen, (Seen{{tree.Path(sink.first + "/old/moved.txt"), 1},
                          {tree.Path(sink.other + "/new/gained.txt"), 1},
                          {tree.Path(sink.other + "/renamed/moved.txt"), 1}}))
        << "jobs " << jobs;
    EXPECT_TRUE(told.empty()) << "jobs " << jobs << ": told of " << told.front();
  }
}

// Memory running out at any allocation of the search's thread, in the real find and in the
// read-ahead's share of the work on that thread: the search returns, no descriptor stays open,
// the trace is as it was, what was listed is a part of the whole, and a loss is reported.
TEST(WalkDecisions, OutOfMemoryAnywhereInTheRealFindLeavesNothingBehind) {
  if (!testing::CanFailAllocations()) GTEST_SKIP() << "allocations cannot be failed here";
  if (access("/proc/self/fd", R_OK) != 0)
    GTEST_SKIP() << "needs /proc/self/fd to count open descriptors: " << testing::Errno();
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (const char* folder : {"a/b", "a/c", "d"}) {
    tree.Folder(folder);
    tree.File(std::string(folder) + "/f.txt");
  }
  tree.Link("a/up", "..");
  const auto descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  for (unsigned jobs : {1u, 2u}) {
    const Seen whole = SearchSeen(tree.root(), Options(jobs));
    ASSERT_EQ(whole.size(), 3u);
    const auto before = descriptors();
    for (long n = 0;; ++n) {
      std::vector<int> told;
      SearchOptions options = Options(jobs);
      options.onError = [&](std::string_view, int error) { told.push_back(error); };
      testing::FixedReportEnvironment environment;
      auto search = Search::Create();
      search->SetOptions(std::move(options));
      const int depth = StackDepth();
      Text root = FromNarrow(tree.root()), pattern = u"*";
      testing::FailAllocationAfter(n);
      search->SearchFiles(std::move(root), std::move(pattern), -1);
      const bool failed = testing::AllocationFailed();
      testing::FailAllocationAfter(-1);
      EXPECT_EQ(StackDepth(), depth) << n;
      Seen seen;
      auto walk = search->Files()->NewEnum();
      while (auto file = walk->Next()) ++seen[ToNarrow(file->FileNameFull())];
      for (const auto& [name, times] : seen) EXPECT_EQ(whole.count(name), 1u) << name;
      for (int error : told) EXPECT_EQ(error, ENOMEM) << n;
      // Nothing is lost untold: running out of memory in the find tells the hook (ENOMEM) and is
      // reported as the walk's failure (error 7), as anywhere else in the search.
      if (seen != whole || !told.empty()) {
        EXPECT_FALSE(environment.log.entries.empty())
            << "entries lost or told of and no report, at allocation " << n;
      }
      for (const auto& entry : environment.log.entries)
        EXPECT_NE(entry.text.find("RunTime Error: 7 - Out of memory\r\n"), std::string::npos);
      search = nullptr;
      EXPECT_EQ(descriptors(), before) << "after a failure at allocation " << n;
      if (!failed) {
        EXPECT_EQ(seen, whole);
        break;
      }
    }
  }
}

// The sink grows every file still to come when the first one arrives (in place, which changes
// no folder's times), as a command run on a result may: with lookups made only when the walk
// reaches a file, every later file is seen at its new size, however many threads read ahead.
class GrowingSink final : public FileSink {
 public:
  explicit GrowingSink(const std::vector<std::string>& files) : files_(files) {}
  Ref<File> Add(Text FileNameFull, TextView sKey) override {
    return files->Add(std::move(FileNameFull), sKey);
  }
  void Filled(File& file) override {
    if (grown_) {
      if (file.FileSize() != kGrown) ++stale;
      return;
    }
    grown_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // to be read ahead meanwhile
    for (const std::string& path : files_) EXPECT_TRUE(TempTree::SizedFileAt(path, kGrown));
  }
  static constexpr double kGrown = 2000;
  Ref<Files> files = Files::Create();
  int stale = 0;  // files that arrived after the growth with another size

 private:
  const std::vector<std::string>& files_;
  bool grown_ = false;
};

// Folders f0 to f299 of `tree`, made here; the paths of their files 0.dat to 2.dat, which are
// left for the caller to make.
std::vector<std::string> ThreeFilesEachIn300Folders(const TempTree& tree) {
  std::vector<std::string> files;
  for (int folder = 0; folder < 300; ++folder) {
    tree.Folder("f" + std::to_string(folder));
    for (int file = 0; file < 3; ++file)
      files.push_back(
          tree.Path("f" + std::to_string(folder) + "/" + std::to_string(file) + ".dat"));
  }
  return files;
}

TEST(WalkDecisions, LookupsWhenReachedMeetFilesAsTheyAreWhenTheWalkGetsThere) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  // More folders than the read-ahead's window holds: most are read, and their files looked up,
  // once the walk's pattern is known.
  const std::vector<std::string> files = ThreeFilesEachIn300Folders(tree);
  for (unsigned jobs : {1u, 4u, 0u}) {
    for (const std::string& file : files) ASSERT_TRUE(TempTree::SizedFileAt(file, 0));
    SearchOptions options = Options(jobs);
    options.lookupsWhenReached = true;
    auto search = Search::Create();
    search->SetOptions(std::move(options));
    GrowingSink sink(files);
    search->SearchFiles(FromNarrow(tree.root()), u"*.dat", -1, sink);
    EXPECT_EQ(sink.files->Count(), static_cast<int>(files.size())) << "jobs " << jobs;
    EXPECT_EQ(sink.stale, 0) << "jobs " << jobs;
  }
}

// The tool asks for that while commands run: with one job, a command that grows every file on
// the first result leaves that result alone under the size filter. (With more jobs the commands
// run beside the walk, so what they change races with it: the library test above holds there.)
TEST(WalkDecisions, CommandsOnResultsMeetFilesAsTheyAreWhenTheWalkGetsThere) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  const std::vector<std::string> files = ThreeFilesEachIn300Folders(tree);
  const std::string marker = tree.Path("grown");
  const std::string grow =
      "test -e \"$0\" || { truncate -s 2000 \"$1\"/*/*.dat; : > \"$0\"; }; echo \"$2\"";
  for (const std::string& file : files) EXPECT_TRUE(TempTree::SizedFileAt(file, 0));
  const testing::Result alone = testing::RunVantorFind(
      "-j 1 -S -999 --exec sh -c " + testing::Quote(grow) + " " + testing::Quote(marker) + " " +
      testing::Quote(tree.root()) + " \\; " + testing::Quote(tree.root()) + " '*.dat'");
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_EQ(std::count(alone.out.begin(), alone.out.end(), '\n'), 1) << alone.out;
}

// A thread count far beyond the machine is capped, said so once, and the search is what it is.
TEST(WalkDecisions, JobsBeyondFourACoreAreCapped) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("a/b");
  tree.File("a/b/found.txt");
  const std::string command =
      std::string(VANTOR_FIND) + " -r -j 100000 --format=names '" + tree.root() + "' '*.txt' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string out;
  for (int c; (c = std::fgetc(pipe)) != EOF;) out.push_back(static_cast<char>(c));
  EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 0);
  const std::string cap = "vantor-find: --jobs 100000 is more than 4 a core; using " +
                          std::to_string(MostSearchJobs()) + "\n";
  EXPECT_NE(out.find(cap), std::string::npos) << out;
  EXPECT_NE(out.find(tree.Path("a/b/found.txt") + "\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace vantor
