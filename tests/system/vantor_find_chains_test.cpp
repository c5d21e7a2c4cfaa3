// Several commands in one search: each runs for each result (or each batch) in the order given,
// a result's later commands only after its earlier ones succeeded; and batches of at most
// --batch-size results. The suite named with Threads runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_vantor_find.h"
#include "temp_tree.h"

namespace vantor {
namespace {

using testing::Lines;
using testing::Quote;
using testing::Result;
using testing::RunVantorFind;
using testing::SortedLines;
using testing::TempTree;

// Each result's commands run one after the other, in the order given, their output together,
// one after one, in parallel or not; a command that fails ends its result's chain there.
TEST(CommandChainThreads, EachCommandForEachResultInTheOrderGiven) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  const std::vector<std::string> files = {"a.txt", "b.txt", "sub/c.txt", "sub/d.txt", "e.txt"};
  tree.Folder("sub");
  for (const std::string& file : files) tree.File(file);
  std::vector<std::string> expected;
  for (const std::string& file : files) expected.push_back(tree.Path(file));
  std::sort(expected.begin(), expected.end());
  for (const char* jobs : {"-j 1", "-j 4"}) {
    // The first command sleeps a moment: the second must wait for it.
    const Result both = RunVantorFind(
        std::string(jobs) +
        " -t f -x sh -c 'sleep 0.05; echo A \"$1\"' sh {} \\; -x echo B {} \\; " +
        Quote(tree.root()) + " '*.txt'");
    ASSERT_EQ(both.exitCode, 0) << jobs << ": " << both.err;
    const std::vector<std::string> lines = Lines(both.out);
    ASSERT_EQ(lines.size(), 2 * files.size()) << jobs << ":\n" << both.out;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < lines.size(); i += 2) {
      ASSERT_EQ(lines[i].substr(0, 2), "A ") << jobs << ":\n" << both.out;
      EXPECT_EQ(lines[i + 1], "B " + lines[i].substr(2)) << jobs << ":\n" << both.out;
      seen.push_back(lines[i].substr(2));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected) << jobs;

    // Folders fail the test; their echo never runs, and the exit status tells of the failure.
    const Result chained = RunVantorFind(std::string(jobs) + " -x test -f {} \\; -x echo {} \\; " +
                                         Quote(tree.root()) + " '*'");
    EXPECT_EQ(chained.exitCode, 1) << jobs;
    EXPECT_EQ(SortedLines(chained.out), expected) << jobs;
  }
}

// A command by path runs in the current folder, where a relative FOLDER's names lead, and a
// command that fails to start in a chain ends it with its reason, one line a result.
TEST(VantorFindChains, ByPathInTheCurrentFolderAndAProgramMissingInTheChain) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("sub");
  tree.File("sub/x.txt");
  tree.File("sub/y.txt");
  const std::string here = "cd " + Quote(tree.root());
  for (const char* jobs : {"-j 1", "-j 4"}) {
    const Result relative =
        RunVantorFind(std::string(jobs) + " -t f -x test -f {} \\; -x pwd \\; sub '*.txt'", here);
    EXPECT_EQ(relative.exitCode, 0) << jobs << ": " << relative.err;
    EXPECT_EQ(Lines(relative.out).size(), 2u) << jobs << ":\n" << relative.out;
    for (const std::string& line : Lines(relative.out)) EXPECT_EQ(line.find("/sub"), line.npos);
    const Result batch = RunVantorFind(std::string(jobs) + " -t f -X ls \\; sub '*.txt'", here);
    EXPECT_EQ(batch.exitCode, 0) << jobs << ": " << batch.err;

    const Result missing = RunVantorFind(
        std::string(jobs) + " -t f -x true \\; -x no-such-program-here \\; -x echo ran \\; sub '*'",
        here);
    EXPECT_EQ(missing.exitCode, 1) << jobs;
    EXPECT_EQ(missing.out, "") << jobs;
    EXPECT_EQ(missing.err,
              "vantor-find: no-such-program-here: No such file or directory\n"
              "vantor-find: no-such-program-here: No such file or directory\n")
        << jobs;
  }
}

// Inside the folder, every command of a result runs there, the later ones too, which start once
// the walk has moved on.
TEST(CommandChainThreads, ExecDirTwiceRunsBothInsideTheFolder) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("one");
  tree.Folder("one/two");
  tree.File("one/x.txt");
  tree.File("one/two/y.txt");
  for (const char* jobs : {"-j 1", "-j 4"}) {
    const Result ran = RunVantorFind(std::string(jobs) +
                                     " -t f --exec-dir sh -c 'sleep 0.05; echo \"$1\"' sh {} \\;"
                                     " --exec-dir pwd -P \\; " +
                                     Quote(tree.root()) + " '*.txt'");
    ASSERT_EQ(ran.exitCode, 0) << jobs << ": " << ran.err;
    const std::vector<std::string> lines = Lines(ran.out);
    ASSERT_EQ(lines.size(), 4u) << ran.out;
    char real[4096];
    ASSERT_NE(realpath(tree.root().c_str(), real), nullptr);
    for (std::size_t i = 0; i < lines.size(); i += 2) {
      const std::string folder = lines[i] == "./x.txt" ? "/one" : "/one/two";
      EXPECT_EQ(lines[i + 1], real + folder) << jobs << ":\n" << ran.out;
    }
  }
}

// Batches of --batch-size results at most, each command of them in turn; 0 is no limit. The
// batches of one folder inside it take the size too.
TEST(VantorFindChains, BatchSizeAndSeveralBatchCommands) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (const char* file : {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"}) tree.File(file);
  struct Case {
    const char* options;
    std::vector<std::size_t> sizes;  // of the batches of one command, in order
  };
  for (const Case& c : std::vector<Case>{
           {"-X echo A \\; -X echo B \\; --batch-size 2", {2, 2, 1}},
           {"--exec-batch echo A \\; --exec-batch=echo B \\; --batch-size=0", {5}},
           {"--batch-size 3 --exec-dir-batch echo A \\; --exec-dir-batch echo B \\;", {3, 2}},
           {"--exec-dir-batch echo A \\; --exec-dir-batch echo B \\; --batch-size 1",
            {1, 1, 1, 1, 1}},
       }) {
    const Result ran = RunVantorFind(std::string(c.options) + " " + Quote(tree.root()) + " '*'");
    ASSERT_EQ(ran.exitCode, 0) << c.options << ": " << ran.err;
    const std::vector<std::string> lines = Lines(ran.out);
    ASSERT_EQ(lines.size(), 2 * c.sizes.size()) << c.options << ":\n" << ran.out;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const std::string& a = lines[2 * i];
      ASSERT_EQ(a.substr(0, 2), "A ") << c.options << ":\n" << ran.out;
      EXPECT_EQ(lines[2 * i + 1], "B " + a.substr(2)) << c.options << ":\n" << ran.out;
      std::istringstream words(a.substr(2));
      std::size_t count = 0;
      for (std::string word; words >> word; ++count) seen.push_back(word);
      EXPECT_EQ(count, c.sizes[i]) << c.options << ":\n" << ran.out;
    }
    EXPECT_EQ(seen.size(), 5u) << c.options;
  }
}

// As in fd, commands for each result and batches do not mix; nor do the commands inside the
// folder and those by path. --batch-size is for batches alone.
TEST(VantorFindChains, UsageErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"-x echo \\; -X echo \\; . '*'",
       "--exec-batch and --exec given together; the commands of one search are of one kind"},
      {"--exec-dir echo \\; -x echo \\; . '*'",
       "--exec and --exec-dir given together; the commands of one search are of one kind"},
      {"-X echo \\; --exec-dir-batch echo \\; . '*'",
       "--exec-dir-batch and --exec-batch given together; the commands of one search are of one "
       "kind"},
      {"-x echo \\; -x \\; . '*'", "--exec needs a command"},
      {"-x echo \\; --batch-size 2 . '*'", "--batch-size is for --exec-batch and --exec-dir-batch"},
      {"--batch-size 2 . '*'", "--batch-size is for --exec-batch and --exec-dir-batch"},
      {"-X echo \\; --batch-size -1 . '*'", "--batch-size: '-1' is no whole number"},
  };
  for (const auto& [arguments, told] : cases) {
    const Result result = RunVantorFind(arguments);
    EXPECT_EQ(result.exitCode, 2) << arguments;
    EXPECT_EQ(Lines(result.err).at(0), std::string("vantor-find: ") + told) << arguments;
  }
}

}  // namespace
}  // namespace vantor
