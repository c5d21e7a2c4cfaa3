// Trees that try to break the search: many files, cycles, locked folders, odd names, a tree that
// changes underneath. Each search must end, and lose nothing that find lists.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "../common/client_thread.h"
#include "temp_tree.h"
#include <vantor/search.h>
#include <vantor/text.h>

namespace vantor {
namespace {

using testing::TempTree;
using Listing = std::map<std::string, std::uint64_t>;  // full name -> size

using testing::kSanitized;

// Every file find lists, following links as the search does.
Listing FindListing(const std::string& root) {
  Listing out;
  const std::string command = "find -L '" + root + "' -type f -printf '%s %p\\0' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string record;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c != 0) {
      record.push_back(static_cast<char>(c));
      continue;
    }
    const std::size_t blank = record.find(' ');
    out[record.substr(blank + 1)] = std::stoull(record.substr(0, blank));
    record.clear();
  }
  pclose(pipe);
  return out;
}

// The walk alone (1 job), and with folders read ahead on as many threads as there are cores (0).
constexpr unsigned kJobs[] = {1, 0};

Listing SearchListing(const std::string& root, int* duplicates, unsigned jobs) {
  auto search = Search::Create();
  SearchOptions options;
  options.jobs = jobs;
  search->SetOptions(std::move(options));
  search->SearchFiles(FromNarrow(root), u"*", -1);
  Listing out;
  *duplicates = 0;
  auto walk = search->Files()->NewEnum();
  while (auto file = walk->Next()) {
    if (!out.emplace(ToNarrow(file->FileNameFull()), static_cast<std::uint64_t>(file->FileSize()))
             .second)
      ++*duplicates;
  }
  return out;
}

void ExpectSameListing(const Listing& found, int duplicates, const Listing& expected) {
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(found.size(), expected.size());
  int lost = 0;
  for (const auto& [name, size] : expected) {
    auto hit = found.find(name);
    if (hit == found.end()) {
      if (++lost <= 3) ADD_FAILURE() << "lost: ..." << name.substr(name.size() - 60);
      continue;
    }
    EXPECT_EQ(hit->second, size) << name;
  }
}

// The search, alone and reading ahead, gives every file of `expected` once, and nothing else.
void ExpectSearchesAgree(const std::string& root, const Listing& expected) {
  for (unsigned jobs : kJobs) {
    SCOPED_TRACE(jobs == 1 ? "alone" : "read ahead");
    int duplicates = 0;
    const Listing found = SearchListing(root, &duplicates, jobs);
    ExpectSameListing(found, duplicates, expected);
  }
}

// vantor-find -L -t f gives every file of `expected` once, and nothing else.
void ExpectToolAgrees(const std::string& root, const Listing& expected) {
  std::string quoted = "'";
  for (char c : root) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  FILE* pipe = popen(
      (std::string(VANTOR_FIND) + " -L -t f -r -0 " + quoted + " '*' 2>/dev/null").c_str(), "r");
  ASSERT_TRUE(pipe);
  std::map<std::string, int> seen;
  std::string name;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c != 0) {
      name.push_back(static_cast<char>(c));
      continue;
    }
    ++seen[name];
    name.clear();
  }
  pclose(pipe);
  EXPECT_EQ(seen.size(), expected.size());
  int wrong = 0;
  for (const auto& [file, times] : seen)
    if ((times != 1 || !expected.count(file)) && ++wrong <= 3)
      ADD_FAILURE() << "vantor-find lists " << times << " times a file that "
                    << (expected.count(file) ? "is there once" : "is not there") << ": ..."
                    << file.substr(file.size() > 60 ? file.size() - 60 : 0);
}

void ExpectNothingLost(const std::string& root) {
  const Listing expected = FindListing(root);
  ExpectSearchesAgree(root, expected);
  ExpectToolAgrees(root, expected);
}

void WriteFile(const std::string& path, std::size_t size) {
  ASSERT_TRUE(TempTree::SizedFileAt(path, size)) << path << ": " << testing::Errno();
}

// Every file below the open folder `fd` (named `path`) as a walk by descriptors alone finds it:
// links followed, a folder of the current descent not entered again. This is what the search
// must give where the paths grow past the platform's limit and find gives up.
void WalkByDescriptors(int fd, const std::string& path,
                       std::vector<std::pair<dev_t, ino_t>>& descent, Listing& out) {
  struct stat self;
  if (fstat(fd, &self) != 0) return;
  descent.emplace_back(self.st_dev, self.st_ino);
  std::vector<std::string> names;
  if (DIR* folder = fdopendir(dup(fd))) {
    while (const dirent* entry = readdir(folder))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.emplace_back(entry->d_name);
    closedir(folder);
  }
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, 0) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      out[path + "/" + name] = static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode) && std::find(descent.begin(), descent.end(),
                                                std::pair(st.st_dev, st.st_ino)) == descent.end()) {
      const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub < 0) continue;
      WalkByDescriptors(sub, path + "/" + name, descent, out);
      close(sub);
    }
  }
  descent.pop_back();
}

Listing DescriptorListing(const std::string& root) {
  Listing out;
  std::vector<std::pair<dev_t, ino_t>> descent;
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  WalkByDescriptors(fd, root, descent, out);
  close(fd);
  return out;
}

// Makes a chain of `levels` folders named `name` below `root`, each made relative to the one
// above it (no path of the chain reaches the kernel), and calls `atLevel(fd, level)` in each,
// from the top (level 1) down. The descriptors stay open until the chain is done.
void MakeChain(const std::string& root, const std::string& name, int levels,
               const std::function<void(int fd, int level)>& atLevel) {
  std::vector<int> open{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  ASSERT_GE(open.back(), 0) << root << ": " << testing::Errno();
  const auto closeAll = [&] {
    for (int fd : open)
      if (fd >= 0) close(fd);
  };
  for (int level = 1; level <= levels; ++level) {
    const int made = mkdirat(open.back(), name.c_str(), 0755);
    if (made != 0) closeAll();
    ASSERT_EQ(made, 0) << "mkdir at level " << level << ": " << testing::Errno();
    open.push_back(openat(open.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (open.back() < 0) closeAll();
    ASSERT_GE(open.back(), 0) << "open at level " << level << ": " << testing::Errno();
    atLevel(open.back(), level);
    if (::testing::Test::HasFatalFailure()) return closeAll();
  }
  closeAll();
}

void FileAt(int fd, const char* name, std::size_t size) {
  const int file = openat(fd, name, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0) << name << ": " << testing::Errno();
  const int sized = ftruncate(file, static_cast<off_t>(size));
  const std::string why = testing::Errno();
  close(file);
  ASSERT_EQ(sized, 0) << name << ": " << why;
}

// In memory (tmpfs), so that the test measures the search and not the disk: a million inodes,
// and a page for each file that holds a byte.
TEST(HostileTrees, AMillionFiles) {
  const int folders = kSanitized ? 50 : 1000, perFolder = 1000;
  const std::uint64_t entries = std::uint64_t{folders} * (perFolder + 1) + 16;
  const std::uint64_t bytes = std::uint64_t{folders} * (perFolder - (perFolder + 6) / 7) * 4096;
  if (const std::string missing = testing::MissingShm(); !missing.empty()) GTEST_SKIP() << missing;
  if (const std::string missing = testing::MissingRoom(testing::ShmFolder(), entries, bytes);
      !missing.empty())
    GTEST_SKIP() << missing;
  TempTree tree(testing::ShmFolder());
  ASSERT_TRUE(tree.ok());
  for (int f = 0; f < folders; ++f) {
    const std::string folder = tree.Path("folder-" + std::to_string(f));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder << ": " << testing::Errno();
    for (int i = 0; i < perFolder; ++i)
      ASSERT_NO_FATAL_FAILURE(WriteFile(folder + "/file-" + std::to_string(i) + ".dat", i % 7));
  }
  ExpectNothingLost(tree.root());
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  RecordProperty("peak_rss_kib", static_cast<int>(usage.ru_maxrss));
  std::printf("%d files: peak resident memory of the test process %ld MiB\n", folders * perFolder,
              usage.ru_maxrss / 1024);
}

TEST(HostileTrees, LinkCycles) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("a/b/c");
  tree.File("a/one.txt", "1");
  tree.File("a/b/two.txt", "22");
  tree.File("a/b/c/three.txt", "333");
  tree.Link("a/b/c/self", ".");
  tree.Link("a/b/c/self-again", "../c");
  tree.Link("a/b/c/grandparent", "../..");
  tree.Link("a/b/sideways", "../b/c");  // not an ancestor: followed once
  tree.Link("a/b/broken", "nowhere");
  tree.Link("a/b/file-link.txt", "two.txt");
  ExpectNothingLost(tree.root());
}

TEST(HostileTrees, OddNames) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  const std::string longName(255, 'n');
  for (const std::string& name :
       {std::string("with spaces.txt"), std::string("new\nline"), std::string("tab\there"),
        std::string("bad-\xFF\xFE-utf8"), std::string("\xC3"), std::string("caf\xC3\xA9"), longName,
        std::string("*star?"), std::string(".hidden")}) {
    tree.File(name, name);
    tree.Folder("dir " + name.substr(0, 200));
    tree.File("dir " + name.substr(0, 200) + "/inside", "x");
  }
  // A path at the length limit: nested 255-byte folders, then a file whose full name fills it.
  std::string path = tree.root();
  const std::string longFolder(255, 'm');
  while (path.size() + 257 < 4000) {
    path += "/" + longFolder;
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path << ": " << testing::Errno();
  }
  const std::size_t room = 4095 - path.size() - 1;
  ASSERT_NO_FATAL_FAILURE(
      WriteFile(path + "/" + std::string(std::min<std::size_t>(room, 255), 'f'), 5));
  ExpectNothingLost(tree.root());
}

// Deeper than 128 levels, with links at several depths: links back up and to the folder itself
// are not followed, a link to a folder elsewhere and a link to a file are, at every depth.
TEST(HostileTrees, DeeperThanAHundredAndTwentyEightLevelsWithLinks) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("elsewhere");
  tree.File("elsewhere/e.txt", "eee");
  const std::string elsewhere = tree.Path("elsewhere");
  ASSERT_NO_FATAL_FAILURE(MakeChain(tree.root(), "d", 150, [&](int fd, int level) {
    FileAt(fd, "f", level % 7);
    if (level == 5 || level == 129 || level == 135 || level == 150) {
      ASSERT_EQ(symlinkat("..", fd, "up"), 0);
      ASSERT_EQ(symlinkat(".", fd, "self"), 0);
      ASSERT_EQ(symlinkat(elsewhere.c_str(), fd, "side"), 0);
      ASSERT_EQ(symlinkat("f", fd, "file-link"), 0);
    }
  }));
  ExpectNothingLost(tree.root());
}

// Past the platform's path limit: chains of long names, a file at each level, with and without a
// link back to an ancestor at the bottom (recognised past the limit too); every file once.
TEST(HostileTrees, PathsLongerThanThePlatformAllows) {
  const struct {
    std::size_t nameLength;
    int levels;
    bool linkBack;
  } cases[] = {{40, 200, false}, {100, 60, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels of " + std::to_string(c.nameLength));
    TempTree tree;
    ASSERT_TRUE(tree.ok());
    ASSERT_NO_FATAL_FAILURE(
        MakeChain(tree.root(), std::string(c.nameLength, 'x'), c.levels, [&](int fd, int level) {
          FileAt(fd, "file.txt", static_cast<std::size_t>(level));
          if (c.linkBack && level == c.levels) {
            ASSERT_EQ(symlinkat("..", fd, "back"), 0);
          }
        }));
    const Listing expected = DescriptorListing(tree.root());
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.levels));
    ExpectSearchesAgree(tree.root(), expected);
    ExpectToolAgrees(tree.root(), expected);
  }
}

// Deeper than the process may hold descriptors: a folder gives its descriptor up and opens again
// from its parent when it is next needed, and nothing is lost.
TEST(HostileTrees, DeeperThanTheProcessMayOpenDescriptors) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  ASSERT_NO_FATAL_FAILURE(MakeChain(tree.root(), "level", 300, [](int fd, int level) {
    FileAt(fd, "f", level % 5);
    if (level % 50 == 0) {
      ASSERT_EQ(symlinkat("..", fd, "up"), 0);
    }
  }));
  const Listing expected = DescriptorListing(tree.root());
  ASSERT_EQ(expected.size(), 300u);
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit few{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(3);
    bool same = true;
    for (unsigned jobs : kJobs) {
      int duplicates = 0;
      same = same && SearchListing(tree.root(), &duplicates, jobs) == expected && duplicates == 0;
    }
    _exit(same ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "the limit cannot be lowered here (Valgrind)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the results differ";
}

// Folders without read or search permission: the search skips them as find does, and goes on.
TEST(HostileTrees, FoldersWithoutPermission) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("open/inner");
  tree.Folder("unreadable/inner");
  tree.Folder("unsearchable");
  tree.File("open/inner/a.txt", "a");
  tree.File("unreadable/inner/b.txt", "b");
  tree.File("unsearchable/c.txt", "c");
  tree.File("d.txt", "d");
  chmod(tree.Path("unreadable").c_str(), 0311);    // search, no read
  chmod(tree.Path("unsearchable").c_str(), 0644);  // read, no search
  chmod(tree.root().c_str(), 0755);
  // Root reads everything: the comparison runs in a child that has given its rights up.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    if (access(tree.root().c_str(), R_OK | X_OK) != 0) _exit(4);
    const Listing expected = FindListing(tree.root());
    bool same = expected.size() == 2;
    for (unsigned jobs : kJobs) {
      int duplicates = 0;
      same = same && SearchListing(tree.root(), &duplicates, jobs) == expected && duplicates == 0;
    }
    _exit(same ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(tree.Path("unreadable").c_str(), 0755);
  chmod(tree.Path("unsearchable").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "as root, needs the right to become uid 65534";
  if (WEXITSTATUS(status) == 4)
    GTEST_SKIP() << "needs a temporary folder that uid " << (geteuid() == 0 ? 65534 : geteuid())
                 << " can reach: " << tree.root();
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the results differ from find's";
}

// Another thread deletes and makes files and folders while the search runs: no crash, and each
// result is a file that existed, with the size it had.
TEST(HostileTrees, ATreeThatChangesWhileItIsSearched) {
  TempTree tree, staging;
  ASSERT_TRUE(tree.ok() && staging.ok());
  std::atomic<bool> stop{false};
  std::atomic<unsigned> rounds{0};
  std::thread churn([&] {
    for (unsigned round = 0; !stop; round = ++rounds) {
      const std::string folder = tree.Path("d" + std::to_string(round % 20));
      mkdir(folder.c_str(), 0755);
      for (int i = 0; i < 20; ++i) {
        // The name tells the size, so that a result can be checked against it.
        // Made aside and renamed into place, so that no one sees it half written.
        const std::size_t size = (round + i) % 50;
        const std::string made = staging.Path(std::to_string(i));
        WriteFile(made, size);
        std::rename(made.c_str(),
                    (folder + "/s" + std::to_string(size) + "-" + std::to_string(i)).c_str());
      }
      if (round % 3 == 0)
        std::filesystem::remove_all(tree.Path("d" + std::to_string((round + 7) % 20)));
    }
  });
  while (rounds < 5) std::this_thread::yield();
  std::size_t seen = 0;
  for (int pass = 0; pass < 100; ++pass) {
    int duplicates = 0;
    for (const auto& [name, size] : SearchListing(tree.root(), &duplicates, kJobs[pass % 2])) {
      const std::string base = name.substr(name.rfind('/') + 1);
      ASSERT_EQ(base[0], 's') << name;
      EXPECT_EQ(std::stoull(base.substr(1, base.find('-') - 1)), size) << name;
      ++seen;
    }
    EXPECT_EQ(duplicates, 0);
  }
  stop = true;
  churn.join();
  EXPECT_GT(seen, 0u);
  EXPECT_GT(rounds, 5u) << "the tree did not change during the searches";
}

}  // namespace
}  // namespace vantor
