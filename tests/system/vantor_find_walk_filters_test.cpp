// What vantor-find leaves out of its walk: names that begin with a dot (--no-hidden), paths below
// FOLDER in --exclude, folders that are results and are not descended (--prune), on real trees,
// with one thread and with the default threads alike.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "run_vantor_find.h"
#include "temp_tree.h"

namespace {

using vantor::testing::Quote;
using vantor::testing::Result;
using vantor::testing::RunVantorFind;
using vantor::testing::SortedLines;
using vantor::testing::TempTree;

// A tree where each rule has something to leave out and something that looks like it to keep.
void MakeTree(const TempTree& tree) {
  for (const char* folder : {"one/two/deep", "one/three", "one/sub/two", ".hidden/inner",
                             "src/a/gen", "src/a/b/gen", "gen", "build", "lib/build"})
    tree.Folder(folder);
  for (const char* file :
       {"one/two/deep/f.c", "one/two2", "one/three/two", "one/sub/two/g.c", ".hidden/inner/h.c",
        ".dotfile", "one/.dot.c", "src/a/gen/x.c", "src/a/b/gen/y.c", "gen/z.c", "build/o.c",
        "lib/build/p.c", "src/build", "top.c"})
    tree.File(file);
}

struct Case {
  const char* options;
  const char* pattern;
  std::vector<std::string> found;  // below FOLDER
};

void Check(const TempTree& tree, const Case& c) {
  std::vector<std::string> expected;
  for (const std::string& name : c.found) expected.push_back(tree.Path(name));
  std::sort(expected.begin(), expected.end());
  for (const char* jobs : {"-j 1", ""}) {
    const Result result = RunVantorFind(std::string(jobs) + " " + c.options + " --format=names " +
                                        Quote(tree.root()) + " " + c.pattern);
    EXPECT_EQ(result.exitCode, 0) << c.options << " " << jobs << ": " << result.err;
    EXPECT_EQ(result.err, "") << c.options << " " << jobs;
    EXPECT_EQ(SortedLines(result.out), expected) << c.options << " " << c.pattern << " " << jobs;
  }
}

TEST(VantorFindWalkFilters, ExcludedPathsHiddenNamesAndPrunedFolders) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  MakeTree(tree);
  const std::vector<Case> cases = {
      // A path is matched from FOLDER down, whole: one/sub/two and one/three/two stay.
      {"--exclude one/two/",
       "'*.c'",
       {"one/sub/two/g.c", ".hidden/inner/h.c", "one/.dot.c", "src/a/gen/x.c", "src/a/b/gen/y.c",
        "gen/z.c", "build/o.c", "lib/build/p.c", "top.c"}},
      {"--exclude one/two --exclude /src/a --exclude one/sub/two/g.c --exclude .hidden/inner",
       "'*.c'",
       {"one/.dot.c", "gen/z.c", "build/o.c", "lib/build/p.c", "top.c"}},
      // "*" stays within one part; "**" stands for any number of folders, none too.
      {"--exclude 'src/*/gen'",
       "'*.c'",
       {"one/two/deep/f.c", "one/sub/two/g.c", ".hidden/inner/h.c", "one/.dot.c", "src/a/b/gen/y.c",
        "gen/z.c", "build/o.c", "lib/build/p.c", "top.c"}},
      {"--exclude '**/gen' --exclude 'one/**'",
       "'*.c'",
       {".hidden/inner/h.c", "build/o.c", "lib/build/p.c", "top.c"}},
      // The path names the file too; "two" in one/three is a file and stays for a "two/".
      {"--exclude one/two2 --exclude 'one/*/two/'", "'two*'", {"one/two/", "one/three/two"}},
      // A name with a trailing / is one for folders: the file src/build stays.
      {"--exclude build/", "'build'", {"src/build"}},
      {"--exclude build", "'build'", {}},
      // Letters of a path as in PATTERN: folded unless -s.
      {"--exclude ONE/TWO", "'f.c'", {}},
      {"-s --exclude ONE/TWO", "'f.c'", {"one/two/deep/f.c"}},
      // Dot names are left out, and nothing below a dot folder is listed.
      {"--no-hidden",
       "'*'",
       {"one/",
        "one/two/",
        "one/two/deep/",
        "one/two/deep/f.c",
        "one/three/",
        "one/sub/",
        "one/sub/two/",
        "one/sub/two/g.c",
        "one/two2",
        "one/three/two",
        "src/",
        "src/a/",
        "src/a/gen/",
        "src/a/b/",
        "src/a/b/gen/",
        "src/a/gen/x.c",
        "src/a/b/gen/y.c",
        "gen/",
        "gen/z.c",
        "build/",
        "build/o.c",
        "lib/",
        "lib/build/",
        "lib/build/p.c",
        "src/build",
        "top.c"}},
      {"", "'.*'", {".hidden/", ".dotfile", "one/.dot.c"}},
      // A PATTERN with a folder in it lists nothing below a folder that is left out, as nothing
      // below it is descended.
      {"", "'two/*.c'", {"one/sub/two/g.c"}},
      {"--exclude two", "'two/*.c'", {}},
      {"--exclude one/sub/two", "'two/*.c'", {}},
      {"--exclude one/two", "'two/*.c'", {"one/sub/two/g.c"}},
      {"", "'.hidden/inner/*.c'", {".hidden/inner/h.c"}},
      {"--no-hidden", "'.hidden/inner/*.c'", {}},
      {"--exclude inner", "'.hidden/inner/*.c'", {}},
      // A folder that is a result is given and not descended; the deeper gen never met.
      {"--prune", "'gen'", {"gen/", "src/a/gen/", "src/a/b/gen/"}},
      {"--prune",
       "'*'",
       {"one/", ".hidden/", ".dotfile", "src/", "gen/", "build/", "lib/", "top.c"}},
      {"--prune -t d", "'*'", {"one/", ".hidden/", "src/", "gen/", "build/", "lib/"}},
      // Only what is a result is pruned: files are no folders, and --and narrows the results.
      {"--prune -t f", "'two*'", {"one/two2", "one/three/two"}},
      {"--prune --and 'o*'", "'*'", {"one/", "build/o.c"}},
      {"--prune --min-depth 2", "'two'", {"one/two/", "one/three/two", "one/sub/two/"}},
      // With --full-path the path decides what is a result, and so what is pruned.
      {"--prune --full-path", "'one/**'",
       {"one/two/", "one/three/", "one/sub/", "one/two2", "one/.dot.c"}},
  };
  for (const Case& c : cases) Check(tree, c);
}

// A folder left out is never opened: locked, it gives no report.
TEST(VantorFindWalkFilters, LeftOutFoldersAreNeverOpened) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  chmod(tree.root().c_str(), 0755);
  for (const char* folder : {".locked", "a", "a/locked", "pruned"}) {
    tree.Folder(std::string(folder) + "/in");
    chmod(tree.Path(folder).c_str(), 0755);
  }
  tree.File("a/kept");
  for (const char* folder : {".locked", "a/locked", "pruned"}) chmod(tree.Path(folder).c_str(), 0);
  if (const std::string missing = vantor::testing::MissingUnprivilegedRun(tree.root());
      !missing.empty())
    GTEST_SKIP() << missing;
  const std::string root = Quote(tree.root()), user = vantor::testing::Unprivileged();
  for (const char* jobs : {"-j 1", ""}) {
    // Without the rules, each locked folder is reported.
    const Result all =
        RunVantorFind(std::string(jobs) + " --format=names " + root + " '*'", "", user);
    EXPECT_EQ(all.exitCode, 1) << jobs;
    EXPECT_NE(all.err.find(tree.Path("a/locked")), std::string::npos) << all.err;
    const Result out = RunVantorFind(std::string(jobs) +
                                         " --no-hidden --exclude a/locked --prune --format=names " +
                                         root + " 'pruned'",
                                     "", user);
    EXPECT_EQ(out.exitCode, 0) << jobs << ": " << out.err;
    EXPECT_EQ(out.err, "") << jobs;
    EXPECT_EQ(out.out, tree.Path("pruned/") + "\n") << jobs;
  }
  for (const char* folder : {".locked", "a/locked", "pruned"})
    chmod(tree.Path(folder).c_str(), 0755);
}

}  // namespace
