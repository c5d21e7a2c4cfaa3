// The commands of vantor-find on real trees: many at once with their output whole and in the
// order of the results, and the commands that run inside each result's folder, which a folder
// swapped for a link while the search runs cannot lead outside the tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "run_vantor_find.h"
#include "swapper.h"
#include "temp_tree.h"
#include <vantor/search.h>

namespace vantor {
namespace {

using testing::Lines;
using testing::Quote;
using testing::Result;
using testing::RunVantorFind;
using testing::SortedLines;
using testing::Swapper;
using testing::TempTree;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The walk hands a sink each file's folder as it opened it: the descriptor is that folder, also
// for a pattern that names a folder below each level.
TEST(FileSinkFolders, EachFileComesWithTheDescriptorOfItsFolder) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("a/sub");
  tree.Folder("b/sub");
  tree.File("top.txt");
  tree.File("a/one.txt");
  tree.File("a/sub/two.txt");
  tree.File("b/sub/three.txt");
  struct Folders final : FileSink {
    Ref<File> Add(Text name, TextView) override {
      added = File::Create();
      added->SetFileNameFull(std::move(name));
      return added;
    }
    void FilledIn(File& file, int folder) override {
      struct stat opened {
      }, named{};
      const std::string full = ToNarrow(file.FileNameFull());
      const std::string holder = full.substr(0, full.rfind('/'));
      seen[full] = fstat(folder, &opened) == 0 && stat(holder.c_str(), &named) == 0 &&
                   opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    }
    Ref<File> added;
    std::map<std::string, bool> seen;  // full name: the descriptor was its folder's
  };
  for (unsigned jobs : {1u, 0u}) {
    for (const char16_t* pattern : {u"*.txt", u"sub/*.txt"}) {
      Folders folders;
      auto search = Search::Create();
      SearchOptions options;
      options.jobs = jobs;
      search->SetOptions(options);
      search->SearchFiles(FromNarrow(tree.root()), pattern, -1, folders);
      const std::size_t expected = pattern[0] == u'*' ? 4 : 2;
      EXPECT_EQ(folders.seen.size(), expected) << "jobs " << jobs;
      for (const auto& [name, right] : folders.seen)
        EXPECT_TRUE(right) << name << ": not the descriptor of its folder (jobs " << jobs << ")";
    }
  }
}

// Forty commands at once that end in another order than they started, each writing to its
// output and its error around a pause, one of them far more than a pipe holds: each command's
// output and error come whole, in the order of the results, under ThreadSanitizer too.
TEST(CommandThreads, ParallelOutputIsWholeAndInTheOrderOfTheResults) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (int i = 0; i < 40; ++i) {
    const std::string pause = i == 7 ? "0.04" : "0.0" + std::to_string((i * 7) % 10);
    tree.File("f" + std::to_string(i), pause);
  }
  const std::string script =
      "d=$(cat \"$1\"); echo \"$1 one\"; sleep \"$d\"; echo \"$1 two\" >&2; "
      "[ \"$d\" = 0.04 ] && head -c 300000 /dev/zero | tr '\\0' a && echo; echo \"$1 three\"";
  const Result order = RunVantorFind("-j 1 --format=names -t f " + Quote(tree.root()) + " 'f*'");
  const std::vector<std::string> results = Lines(order.out);
  ASSERT_EQ(results.size(), 40u) << order.err;
  std::string out, err;
  for (const std::string& result : results) {
    out += result + " one\n";
    if (Read(result) == "0.04") out += std::string(300000, 'a') + "\n";
    out += result + " three\n";
    err += result + " two\n";
  }
  const Result ran = RunVantorFind("-j 8 -t f --exec sh -c " + Quote(script) + " sh {} \\; " +
                                   Quote(tree.root()) + " 'f*'");
  EXPECT_EQ(ran.exitCode, 0);
  EXPECT_TRUE(ran.out == out) << "output not whole or out of order:\n" << ran.out.substr(0, 2000);
  EXPECT_EQ(ran.err, err);
}

// With several at once the commands read /dev/null (one input cannot go to all), and a command
// that ends badly or cannot be started makes the exit status 1, its line in its turn; with -j 1
// a command reads the program's own input, as before.
TEST(CommandThreads, InputFailuresAndOneAtATime) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.File("a.txt");
  tree.File("b.txt");
  tree.File("input", "typed\n");
  const std::string folder = Quote(tree.root()) + " '*.txt'";
  const std::string input = " < " + Quote(tree.Path("input"));
  Result parallel = RunVantorFind("-j 4 -t f --exec sh -c 'cat; echo read' \\; " + folder + input);
  EXPECT_EQ(parallel.exitCode, 0) << parallel.err;
  EXPECT_EQ(parallel.out, "read\nread\n");
  Result alone = RunVantorFind("-j 1 -t f --exec sh -c 'cat; echo read' \\; " + folder + input);
  EXPECT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_EQ(alone.out, "typed\nread\nread\n");
  Result failing = RunVantorFind("-j 4 -t f --exec sh -c 'echo $1; exit 3' sh \\; " + folder);
  EXPECT_EQ(failing.exitCode, 1);
  EXPECT_EQ(SortedLines(failing.out),
            (std::vector<std::string>{tree.Path("a.txt"), tree.Path("b.txt")}));
  Result absent = RunVantorFind("-j 4 -t f --exec no-such-program-here \\; " + folder);
  EXPECT_EQ(absent.exitCode, 1);
  EXPECT_EQ(Lines(absent.err),
            std::vector<std::string>(2,
                                     "vantor-find: no-such-program-here: No such file or "
                                     "directory"));
}

// Commands that write more than the temporary folder takes (here a file size limit of 64 KiB,
// as a full TMPDIR does it): what does not fit is kept in memory, and every command's output
// and error still come whole and in order, with exit status 0 (the errors stay below the limit,
// which holds for the file the test reads them from too). The commands had written into the
// temporary files themselves, and past the limit ended with SIGXFSZ, their output cut.
TEST(CommandThreads, OutputPastWhatTheTemporaryFolderTakesIsKeptWhole) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) tree.File(name);
  const std::string script =
      "n=${1##*/}; head -c 200000 /dev/zero | tr '\\0' \"$n\"; echo; "
      "head -c 9000 /dev/zero | tr '\\0' \"$n\" >&2; echo \"end $n\"";
  const Result order = RunVantorFind("-j 1 --format=names -t f " + Quote(tree.root()) + " '*'");
  const std::vector<std::string> results = Lines(order.out);
  ASSERT_EQ(results.size(), 6u) << order.err;
  std::string out, err;
  for (const std::string& result : results) {
    const char letter = result.back();
    out += std::string(200000, letter) + "\nend " + letter + "\n";
    err += std::string(9000, letter);
  }
  const Result ran = RunVantorFind(
      "-j 4 -t f --exec sh -c " + Quote(script) + " sh {} \\; " + Quote(tree.root()) + " '*'",
      "ulimit -f 128");
  EXPECT_EQ(ran.exitCode, 0) << ran.err.substr(0, 300);
  EXPECT_TRUE(ran.out == out) << "output not whole or out of order (" << ran.out.size()
                              << " bytes of " << out.size() << ")";
  EXPECT_TRUE(ran.err == err) << ran.err.size() << " bytes of " << err.size() << " on stderr";
}

// Inside the folder: the working folder is the result's, the result ./NAME, and a batch holds
// one folder's results; the program is the one PATH names from where the search started, not a
// file of that name planted in a result's folder.
TEST(VantorFindExecDir, RunsInsideTheResultsFolderOnItsOwnName) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("a/bin");
  tree.Folder("b");
  tree.Folder("bin");
  tree.File("a/x.tar.gz");
  tree.File("a/.profile");
  tree.File("b/y.txt");
  tree.File("bin/show", "#!/bin/sh\nprintf '%s|' \"$(pwd -P)\" \"$@\"; echo\n");
  tree.File("a/bin/show", "#!/bin/sh\necho planted\n");
  ASSERT_EQ(chmod(tree.Path("bin/show").c_str(), 0755), 0);
  ASSERT_EQ(chmod(tree.Path("a/bin/show").c_str(), 0755), 0);
  char physical[PATH_MAX];
  ASSERT_TRUE(realpath(tree.root().c_str(), physical));
  const std::string a = std::string(physical) + "/a", b = std::string(physical) + "/b";
  // bin/show is found from the tree's top, where the search starts; in a/ it would be the planted
  // one.
  const std::string prelude = "cd " + Quote(tree.root()) + " && PATH=bin:/usr/bin:/bin";
  Result each = RunVantorFind(
      "-P -t f --exec-dir show {} {/} {//} {.} {/.} \\; --exclude bin a b '*.*'", prelude);
  ASSERT_EQ(each.exitCode, 0) << each.err;
  EXPECT_EQ(SortedLines(each.out),
            (std::vector<std::string>{a + "|./.profile|.profile|.|./.profile|.profile|",
                                      a + "|./x.tar.gz|x.tar.gz|.|./x.tar|x.tar|",
                                      b + "|./y.txt|y.txt|.|./y|y|"}));
  Result batch =
      RunVantorFind("-P -t f --exec-dir-batch show \\; --exclude bin a b '*.*'", prelude);
  ASSERT_EQ(batch.exitCode, 0) << batch.err;
  const std::vector<std::string> batches = SortedLines(batch.out);
  ASSERT_EQ(batches.size(), 2u) << batch.out;
  EXPECT_TRUE(batches[0] == a + "|./.profile|./x.tar.gz|" ||
              batches[0] == a + "|./x.tar.gz|./.profile|")
      << batches[0];
  EXPECT_EQ(batches[1], b + "|./y.txt|");
  // A program found nowhere on PATH runs nowhere; the exit status says so.
  Result absent = RunVantorFind("-P -t f --exec-dir show \\; b '*.*'",
                                "cd " + Quote(tree.root()) + " && PATH=/nowhere");
  EXPECT_EQ(absent.exitCode, 1);
  EXPECT_EQ(absent.err, "vantor-find: show: No such file or directory\n");
}

// The forms inside the folder are read as the others: to ";" or the end, one command at most,
// none with a format.
TEST(VantorFindExecDir, UsageErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"--exec-dir echo \\; -0 . '*'", "--exec-dir excludes --print0"},
      {"--exec-dir-batch echo \\; -q . '*'", "--exec-dir-batch excludes --quiet"},
      {"--exec echo \\; --exec-dir-batch echo \\; . '*'",
       "--exec-dir-batch and --exec given together; the commands of one search are of one kind"},
      {". '*' --exec-dir", "--exec-dir needs a command"},
  };
  for (const auto& [arguments, told] : cases) {
    const Result result = RunVantorFind(arguments);
    EXPECT_EQ(result.exitCode, 2) << arguments;
    EXPECT_EQ(Lines(result.err).at(0), std::string("vantor-find: ") + told) << arguments;
  }
}

// With links followed (-L), a link to a folder outside the tree is searched as asked, and the
// commands run inside the folder it leads to.
TEST(VantorFindExecDir, FollowsALinkWhenAskedAndRunsInsideItsTarget) {
  TempTree tree, outside;
  ASSERT_TRUE(tree.ok() && outside.ok());
  outside.File("there.txt");
  tree.Link("away", outside.root());
  char physical[PATH_MAX];
  ASSERT_TRUE(realpath(outside.root().c_str(), physical));
  for (const char* form : {"--exec-dir", "--exec-dir-batch"}) {
    Result followed =
        RunVantorFind("-L -t f " + std::string(form) + " sh -c 'echo \"$(pwd -P) $1\"' sh \\; " +
                      Quote(tree.root()) + " '*.txt'");
    EXPECT_EQ(followed.exitCode, 0) << followed.err;
    EXPECT_EQ(followed.out, std::string(physical) + " ./there.txt\n") << form;
    Result not_followed = RunVantorFind("-P -t f " + std::string(form) + " echo \\; " +
                                        Quote(tree.root()) + " '*.txt'");
    EXPECT_EQ(not_followed.out, "") << form;
  }
}

// Links are not followed (-P), and a user who can write in the tree exchanges a folder of it
// with a link to a folder outside, over and over, while commands remove and write into what they
// are given: inside the result's folder, no command ever touches a file outside. (--exec and
// --exec-batch, which name results by path, reach outside here in most runs.)
TEST(WalkDecisions, ALinkSwappedForAFolderLeadsNoExecDirCommandOutside) {
  TempTree tree, outside;
  ASSERT_TRUE(tree.ok() && outside.ok());
  constexpr int kFiles = 20;
  for (int i = 0; i < 40; ++i) {
    tree.Folder("s" + std::to_string(i));
    tree.File("s" + std::to_string(i) + "/f.txt");
  }
  tree.Folder("swap");
  for (int i = 0; i < kFiles; ++i) outside.File("c" + std::to_string(i), "outside");
  tree.Link(".parked", outside.root());
  // The swapped folder itself, whatever its name at the moment.
  const int swapped = open(tree.Path("swap").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(swapped, 0);
  const auto plant = [&] {
    for (int i = 0; i < kFiles; ++i) {
      const int fd = openat(swapped, ("c" + std::to_string(i)).c_str(),
                            O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "inside", 6), 6);
      close(fd);
    }
  };
  const std::string rm = "rm -f --", append = "sh -c 'for f; do printf x >> \"$f\"; done' sh";
  const std::string commands[] = {
      "--exec-dir " + rm + " {} \\;", "--exec-dir " + append + " {} \\;",
      "--exec-dir-batch " + rm + " \\;", "--exec-dir-batch " + append + " \\;"};
  int leaked = 0, touchedInside = 0;
  {
    Swapper swapper(tree.Path("swap"), tree.Path(".parked"));
    for (int round = 0; round < 80; ++round) {
      plant();
      const std::string& command = commands[round % 4];
      const Result ran = RunVantorFind("-P -t f -j " + std::string(round % 8 < 4 ? "1 " : "4 ") +
                                       command + " " + Quote(tree.root()) + " 'c*' >/dev/null");
      EXPECT_EQ(ran.exitCode, 0) << command << "\n" << ran.err;
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = "c" + std::to_string(i);
        if (Read(outside.Path(name)) != "outside" && ++leaked <= 3)
          ADD_FAILURE() << command << " touched " << outside.Path(name);
        struct stat st;
        if (fstatat(swapped, name.c_str(), &st, 0) != 0 || st.st_size != 6) ++touchedInside;
      }
    }
    EXPECT_GT(swapper.swaps(), 100u) << "the folder was hardly swapped";
  }
  close(swapped);
  EXPECT_EQ(leaked, 0);
  EXPECT_GT(touchedInside, 0) << "no command reached the swapped folder: the race was not run";
}

}  // namespace
}  // namespace vantor
