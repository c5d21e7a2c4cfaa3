// vantor-find --ignore-files on real trees: on generated git work trees it lists exactly the
// entries that git does not ignore (asked of `git check-ignore` path by path, an entry inside an
// ignored folder ignored with it, .git left out), with one thread and the default threads (a big
// folder among them); the tool's own files decide over git's; an ignored folder is never opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_vantor_find.h"
#include "temp_tree.h"

namespace {

using vantor::testing::HaveGit;
using vantor::testing::Quote;
using vantor::testing::Result;
using vantor::testing::RunVantorFind;
using vantor::testing::Shell;
using vantor::testing::SortedLines;
using vantor::testing::TempTree;

// git, and the tool, with a home folder of the test's own: no user's config plays a part.
std::string Home(const TempTree& tree) {
  return "export HOME=" + Quote(tree.Path("home")) + " XDG_CONFIG_HOME= GIT_CONFIG_NOSYSTEM=1";
}

// Folders three deep with names that the rules below speak of, and rules of every form in
// nested .gitignore files and info/exclude.
class TreeMaker {
 public:
  explicit TreeMaker(unsigned seed) : random_(seed) {}

  void Make(const TempTree& tree, const std::string& folder, int depth) {
    static constexpr const char* kNames[] = {"a",     "b",    "build", "x.o",          "keep.o",
                                             "y.txt", "deep", ".hid",  "node_modules", "c"};
    for (const char* name : kNames) {
      if (random_() % 100 < 45) continue;
      const std::string path = folder + name;
      if (depth < 3 && random_() % 100 < 45) {
        tree.Folder("w/" + path);
        Make(tree, path + "/", depth + 1);
      } else {
        tree.File("w/" + path);
      }
    }
    if (random_() % 100 < 60) tree.File("w/" + folder + ".gitignore", Rules());
  }
  std::string Rules() {
    static constexpr const char* kRules[] = {
        "*.o",     "!keep.o", "build/", "/a",           "b/**",  "**/deep", "a/*.txt",
        "!y.txt",  "c",       "x.o/",   "node_modules", "[ab]",  "!a",      "deep/c",
        "!/build", "*",       "!*/",    "**/b/c",       ".hid/", "y.*",
    };
    std::string text;
    for (unsigned count = 1 + random_() % 4; count > 0; --count)
      text += std::string(kRules[random_() % std::size(kRules)]) + "\n";
    return text;
  }

 private:
  std::mt19937 random_;
};

// What git lists of the work tree `top`: every entry that neither it nor a folder above it is
// ignored, .git left out; folders end with "/".
std::vector<std::string> GitsListing(const TempTree& tree, const std::string& top, bool* ok) {
  std::vector<std::string> paths;
  std::vector<bool> folders;
  for (auto it = std::filesystem::recursive_directory_iterator(top);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(top).string();
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    paths.push_back(relative);
    folders.push_back(it->is_directory() && !it->is_symlink());
  }
  {
    std::ofstream in(tree.Path("paths"), std::ios::binary);
    for (const std::string& path : paths) in << path << '\0';
  }
  const int status =
      Shell(Home(tree) + "; cd " + Quote(top) + " && git check-ignore --no-index --stdin -z <" +
            Quote(tree.Path("paths")) + " >" + Quote(tree.Path("ignored")));
  *ok = status == 0 || status == 1;
  std::set<std::string> ignored;
  std::ifstream out(tree.Path("ignored"), std::ios::binary);
  for (std::string path; std::getline(out, path, '\0');) ignored.insert(path);
  std::vector<std::string> listed;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    bool kept = true;
    for (std::string up = paths[i]; kept && !up.empty();
         up = up.find('/') == std::string::npos ? "" : up.substr(0, up.rfind('/')))
      kept = !ignored.contains(up);
    if (kept) listed.push_back(top + "/" + paths[i] + (folders[i] ? "/" : ""));
  }
  std::sort(listed.begin(), listed.end());
  return listed;
}

// Every tree is searched twice: just made, when the walk reads each folder again and asks the
// rules itself, and once its folders have settled (their times older than the clock's coarsest
// tick), when the threads' readings and their verdicts serve as they are.
TEST(VantorFindIgnoreFiles, ListsWhatGitDoesNotIgnoreOnGeneratedTrees) {
  if (!HaveGit()) GTEST_SKIP() << "git is not installed";
  constexpr unsigned kSeeds = 12;
  std::vector<std::unique_ptr<TempTree>> trees;
  std::vector<std::vector<std::string>> expected;
  const auto search = [&](unsigned seed, const char* when) {
    const TempTree& tree = *trees[seed - 1];
    const std::string top = tree.Path("w");
    for (const char* jobs : {"-j 1", ""}) {
      const Result result = RunVantorFind(
          std::string(jobs) + " --ignore-files --format=names " + Quote(top) + " '*'", Home(tree));
      EXPECT_EQ(result.err, "") << "seed " << seed << " " << jobs << " " << when;
      EXPECT_EQ(SortedLines(result.out), expected[seed - 1])
          << "seed " << seed << " " << jobs << " " << when;
    }
  };
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    TempTree& tree = *trees.emplace_back(std::make_unique<TempTree>());
    ASSERT_TRUE(tree.ok());
    tree.Folder("home");
    tree.Folder("w");
    const std::string top = tree.Path("w");
    ASSERT_EQ(Shell("git init -q " + Quote(top)), 0);
    TreeMaker maker(seed);
    maker.Make(tree, "", 0);
    // A folder whose lookups are made a chunk at a time by several threads.
    if (seed == 1) {
      tree.Folder("w/many");
      tree.File("w/many/.gitignore", "*.o\n!*7.o\n");
      for (int i = 0; i < 2100; ++i)
        tree.File("w/many/" + std::to_string(i) + (i % 2 ? ".o" : ".c"));
    }
    tree.File("w/.git/info/exclude", maker.Rules());
    bool ok = false;
    expected.push_back(GitsListing(tree, top, &ok));
    ASSERT_TRUE(ok) << "git check-ignore failed";
    search(seed, "just made");
    // The big folder's records, each looked up (by the threads too, a chunk at a time).
    if (seed == 1) {
      std::vector<std::string> records[2];
      for (int threads : {1, 4})
        records[threads > 1] = SortedLines(RunVantorFind("-j " + std::to_string(threads) +
                                                             " --ignore-files --format=json " +
                                                             Quote(top + "/many") + " '*'",
                                                         Home(tree))
                                               .out);
      EXPECT_GT(records[0].size(), 1000u);
      EXPECT_EQ(records[1].size(), records[0].size());
      EXPECT_TRUE(records[1] == records[0]) << "-j 4 and -j 1 give other records";
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  for (unsigned seed = 1; seed <= kSeeds; ++seed) search(seed, "settled");
}

// The tool's files over git's, outside work trees too; an ignored folder, locked, is never opened
// (so never reported); the rules stay off unless asked for.
TEST(VantorFindIgnoreFiles, OwnFilesDecideAndIgnoredFoldersAreNeverOpened) {
  if (!HaveGit()) GTEST_SKIP() << "git is not installed";
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  chmod(tree.root().c_str(), 0755);
  tree.Folder("home");
  tree.Folder("w/src/locked/in");
  tree.Folder("w/skipped");
  ASSERT_EQ(Shell("git init -q " + Quote(tree.Path("w"))), 0);
  tree.File("w/.gitignore", "*.o\nlocked/\n");
  tree.File("w/.ignore", "skipped/\n");
  tree.File("w/src/.vantorignore", "!kept.o\n");
  for (const char* file : {"w/src/kept.o", "w/src/lost.o", "w/skipped/s", "w/src/c"})
    tree.File(file);
  for (const char* folder : {"w", "w/src", "w/skipped", "w/.git", "home"})
    chmod(tree.Path(folder).c_str(), 0755);
  chmod(tree.Path("w/src/locked").c_str(), 0);
  if (const std::string missing = vantor::testing::MissingUnprivilegedRun(tree.root());
      !missing.empty())
    GTEST_SKIP() << missing;
  const std::string user = vantor::testing::Unprivileged();
  const std::string top = tree.Path("w");
  std::vector<std::string> expected;
  for (const char* path :
       {".gitignore", ".ignore", "src/", "src/.vantorignore", "src/kept.o", "src/c"})
    expected.push_back(top + "/" + path);
  std::sort(expected.begin(), expected.end());
  for (const char* jobs : {"-j 1", ""}) {
    const Result result =
        RunVantorFind(std::string(jobs) + " --ignore-files --format=names " + Quote(top) + " '*'",
                      Home(tree), user);
    EXPECT_EQ(result.exitCode, 0) << jobs << ": " << result.err;
    EXPECT_EQ(result.err, "") << jobs;
    EXPECT_EQ(SortedLines(result.out), expected) << jobs;
    const Result all = RunVantorFind(std::string(jobs) + " --format=names " + Quote(top) + " '*.o'",
                                     Home(tree), user);
    EXPECT_EQ(all.exitCode, 1) << jobs;
    EXPECT_NE(all.err.find(tree.Path("w/src/locked")), std::string::npos) << all.err;
    EXPECT_EQ(SortedLines(all.out), SortedLines(top + "/src/kept.o\n" + top + "/src/lost.o\n"));
  }
  chmod(tree.Path("w/src/locked").c_str(), 0755);
}

}  // namespace
