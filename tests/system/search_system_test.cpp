// The search on real folders through the POSIX find layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <cmath>
#include <map>
#include <set>

#include "../common/client_thread.h"
#include "../common/recording_event_log.h"
#include "temp_tree.h"
#include <vantor/convert.h>
#include <vantor/search.h>

namespace vantor {
namespace {

using testing::TempTree;

// Walks the enumerator until it yields a null Ref and keys each file by its UTF-8 full name. The
// map keeps the first of two equal names, and the failed emplace marks the test as failed without
// stopping it.
std::map<std::string, Ref<File>> ByFullName(const Files& files) {
  std::map<std::string, Ref<File>> out;
  auto walk = files.NewEnum();
  while (auto file = walk->Next()) {
    EXPECT_TRUE(out.emplace(ToUtf8(file->FileNameFull()), file).second)
        << "listed twice: " << ToUtf8(file->FileNameFull());
  }
  return out;
}

// Days since 30 December 1899, as a fraction: second 0 gives 2209161600 / 86400 = 25569.0, and
// second 43200 gives 25569.5.
DateTime DateOfUnix(std::int64_t seconds) {
  return (seconds + 2209161600LL) / 86400.0;  // for instants after 1899
}

TEST(SearchOnRealFolders, RecordsWhatTheFileSystemHolds) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("sub/deeper");
  tree.File("plain.txt", "hello");
  tree.File(".hidden.txt", "h");
  tree.File("locked.txt", "read only");
  chmod(tree.Path("locked.txt").c_str(), 0444);
  tree.File("sub/inner.txt", "1234567");
  tree.File("sub/deeper/deep.txt");
  tree.File("sub/skip.log");
  tree.Folder("folder.txt");  // a folder whose name matches is never added
  tree.Link("to-file.txt", "plain.txt");
  tree.Link("broken.txt", "nowhere");
  tree.Link("sub/to-deeper", "deeper");
  // A sparse file past 4 GiB needs both size halves.
  const std::uint64_t bigSize = (std::uint64_t{5} << 30) + 3;
  // The size is 5368709123, so its high 32 bits hold 1 and its low ones 1073741827; a search that
  // lost the high half would report the latter. Only EFBIG skips the test, and another error fails
  // it.
  if (!tree.SizedFile("big.txt", bigSize)) {
    if (errno == EFBIG)
      GTEST_SKIP() << "needs a temporary folder that holds a file past 4 GiB: " << testing::Errno();
    FAIL() << "big.txt: " << testing::Errno();
  }

  auto search = Search::Create();
  // The upper-case pattern has to match lower-case names, and -1 asks for subfolders too.
  search->SearchFiles(FromUtf8(tree.root()), u"*.TXT", -1);
  auto found = ByFullName(*search->Files());

  const std::string r = tree.root() + "/";
  // deep.txt is expected twice, by its real path and through the folder link, while the link that
  // leads nowhere is not listed.
  std::vector<std::string> expected = {r + "plain.txt",           r + ".hidden.txt",
                                       r + "locked.txt",          r + "sub/inner.txt",
                                       r + "sub/deeper/deep.txt", r + "sub/to-deeper/deep.txt",
                                       r + "to-file.txt",         r + "big.txt"};
  // The map iterates in the byte order that std::sort gives strings, so the order of the folder
  // listings does not matter.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> names;
  for (const auto& [name, file] : found) names.push_back(name);
  EXPECT_EQ(names, expected);

  struct Expect {
    std::string name;
    std::int32_t attributes;
    double size;
  };
  // 0x20 is the archive bit, to which a leading dot adds 0x02 and a file without write permission
  // adds 0x01. The link is expected to show its target's size of 5.
  for (const Expect& e :
       {Expect{"plain.txt", 0x20, 5}, Expect{".hidden.txt", 0x22, 1}, Expect{"locked.txt", 0x21, 9},
        Expect{"to-file.txt", 0x20, 5}, Expect{"big.txt", 0x20, static_cast<double>(bigSize)}}) {
    // operator[] inserts a null Ref for a name that was not found, which the assertion catches
    // before it is used.
    auto file = found[r + e.name];
    ASSERT_TRUE(file) << e.name;
    EXPECT_EQ(file->FileAttributes(), e.attributes) << e.name;
    EXPECT_EQ(file->FileSize(), e.size) << e.name;
    EXPECT_EQ(file->FileName(), FromUtf8(e.name));
    EXPECT_EQ(file->FilePath(), FromUtf8(r));
    struct stat st;
    ASSERT_EQ(stat(tree.Path(e.name).c_str(), &st), 0);
    // Only whole seconds are compared. At today's dates the comparison tolerates a few
    // microseconds, so a fraction of a second kept by the search would fail here. stat follows
    // links, so to-file.txt is held to its target's times.
    EXPECT_DOUBLE_EQ(file->Modified(), DateOfUnix(st.st_mtim.tv_sec)) << e.name;
    EXPECT_DOUBLE_EQ(file->Accessed(), DateOfUnix(st.st_atim.tv_sec)) << e.name;
    EXPECT_LE(file->Created(), file->Modified());
  }
  EXPECT_EQ(found[r + "sub/inner.txt"]->FilePath(), FromUtf8(r + "sub/"));
}

TEST(SearchOnRealFolders, EndsInALinkCycle) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("a/b");
  tree.File("a/b/f.txt");
  // Each link leads back to a folder the walk is already inside: self1 and self2 to a/b,
  // grandparent to the root. Following one would list f.txt again under a longer name, such as
  // a/b/self1/f.txt, and the count would exceed 1.
  tree.Link("a/b/self1", ".");
  tree.Link("a/b/self2", "../b");
  tree.Link("a/b/grandparent", "../..");
  auto search = Search::Create();
  search->SearchFiles(FromUtf8(tree.root()), u"*", -1);
  auto found = ByFullName(*search->Files());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.begin()->first, tree.root() + "/a/b/f.txt");
}

TEST(SearchOnRealFolders, MissingFolderAddsNothing) {
  auto search = Search::Create();
  search->SearchFiles(u"/nonexistent-vantor-folder", u"*", -1);
  EXPECT_EQ(search->Files()->Count(), 0);
}

// onError hears once of each folder that cannot be read (its folder pass and its file pass both
// meet it), and of a root that is missing, whether folders are read ahead or not.
TEST(SearchOnRealFolders, OnErrorHearsOnceOfEachFolderThatCannotBeRead) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (const char* folder : {"a/locked", "b/locked", "c"}) tree.Folder(folder);
  tree.File("a/locked/hidden.txt");
  tree.File("c/seen.txt");
  chmod(tree.Path("a/locked").c_str(), 0);
  chmod(tree.Path("b/locked").c_str(), 0);
  // mkdtemp makes the root with mode 0700, which would shut out the child once it has changed its
  // user.
  chmod(tree.root().c_str(), 0755);
  const auto told = [](const std::string& root, unsigned jobs, bool recursive) {
    // A multiset keeps equal lines, so a folder reported twice shows up twice instead of being
    // hidden.
    std::multiset<std::string> calls;  // in no particular order: the listings' order
    SearchOptions options;
    options.jobs = jobs;
    options.onError = [&](std::string_view path, int error) {
      calls.insert(std::string(path) + " " + std::strerror(error) + "\n");
    };
    auto search = Search::Create();
    search->SetOptions(std::move(options));
    search->SearchFiles(FromNarrow(root), u"*", recursive ? -1 : 0);
    std::string out;
    for (const std::string& call : calls) out += call;
    return out;
  };
  // Root reads every folder: the searches run in a child that has given its rights up, which
  // writes what onError heard into a pipe.
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::string out;
    for (unsigned jobs : {1u, 0u}) {
      out += told(tree.root(), jobs, true) + "--\n";
      for (bool recursive : {true, false}) out += told(tree.Path("missing"), jobs, recursive);
      out += "--\n";
    }
    // _exit runs no destructors, so the child's copy of the tree does not delete the folders the
    // parent still uses.
    _exit(write(channel[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 4);
  }
  // While the parent held its own write end, read would never see the end of the pipe and the loop
  // would hang.
  close(channel[1]);
  std::string heard;
  char buffer[4096];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) heard.append(buffer, n);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Restored before the assertions, which may return early, so that the tree's destructor can list
  // and empty these folders.
  chmod(tree.Path("a/locked").c_str(), 0755);
  chmod(tree.Path("b/locked").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "3: could not drop privileges; 4: no pipe";
  const std::string once = tree.Path("a/locked/") + " Permission denied\n" +
                           tree.Path("b/locked/") + " Permission denied\n--\n" +
                           tree.Path("missing/") + " No such file or directory\n" +
                           tree.Path("missing/") + " No such file or directory\n--\n";
  EXPECT_EQ(heard, once + once) << "(one job, then a thread a core)";
}

// The platform would read a name as ending at a NUL: a text with one names nothing.
TEST(SearchOnRealFolders, ATextHoldingANulFindsAndReportsNothing) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.File("a.txt");
  tree.Folder("a");
  tree.File("a/b.txt");
  const Text root = FromUtf8(tree.root());
  // Built by count, since a literal u"\0" would convert to an empty text.
  const Text nul(1, u'\0');
  const struct {
    Text path, name;
  } cases[] = {
      {nul + root, u"*.txt"},           {root + nul, u"*.txt"},
      {root + nul + u"junk", u"*.txt"}, {root + u"/a" + nul + u"zz", u"*.txt"},
      {root + u"/" + nul, u"*.txt"},    {root, u"*.txt" + nul},
      {root, nul + u"*.txt"},           {root, u"a" + nul + u".txt"},
  };
  // Several cases would find a file if cut at the NUL: root/a followed by NUL and "zz" would
  // become root/a, which holds b.txt.
  for (const auto& c : cases) {
    for (const std::int16_t recursive : {0, -1}) {
      testing::FixedReportEnvironment environment;
      auto search = Search::Create();
      search->SearchFiles(c.path, c.name, recursive);
      EXPECT_EQ(search->Files()->Count(), 0) << ToUtf8(c.path) << " " << ToUtf8(c.name);
      EXPECT_TRUE(environment.log.entries.empty()) << ToUtf8(c.path) << " " << ToUtf8(c.name);
    }
  }
}

TEST(SearchOnRealFolders, DescendsFifteenHundredLevelsOnAOneMebibyteStack) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  std::string path = tree.root();
  for (int level = 0; level < 1500; ++level) {
    // Two characters a level make 3000 in all, which leaves the absolute path below Linux's limit
    // of 4096.
    path += "/d";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << "level " << level << ": " << testing::Errno();
  }
  tree.File(path.substr(tree.root().size() + 1) + "/bottom.txt");
  std::int32_t count = -1;
  ASSERT_TRUE(testing::RunOnClientThread([&] {
    // The search is local to the lambda, so its release runs on the client thread's stack as well.
    auto search = Search::Create();
    search->SearchFiles(FromUtf8(tree.root()), u"*.txt", -1);
    count = search->Files()->Count();
  }));
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace vantor
