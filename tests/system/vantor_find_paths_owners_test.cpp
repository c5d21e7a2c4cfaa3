// vantor-find's matches on the path below FOLDER (--full-path), its owners (--owner, --long), the
// "./" it leaves off (--strip-cwd-prefix) and fd's kinds e and x, on real trees: the kinds and
// owners set against find's -empty, -executable, -uid and -gid on the same tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "run_vantor_find.h"
#include "temp_tree.h"

namespace {

using vantor::testing::Lines;
using vantor::testing::Quote;
using vantor::testing::Result;
using vantor::testing::RunVantorFind;
using vantor::testing::SortedLines;
using vantor::testing::TempTree;
using vantor::testing::Unprivileged;

// The paths below `root` of the full names, one a line, sorted; a folder's "/" dropped.
std::vector<std::string> Below(const std::string& root, const std::string& out) {
  std::vector<std::string> paths;
  for (std::string line : Lines(out)) {
    if (line.rfind(root + "/", 0) == 0) line.erase(0, root.size() + 1);
    if (line.size() > 1 && line.back() == '/') line.pop_back();
    paths.push_back(line);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<std::string> Ours(const TempTree& tree, const std::string& arguments,
                              const std::string& launcher = "") {
  const Result result =
      RunVantorFind("--format=names " + arguments, "cd " + Quote(tree.root()), launcher);
  EXPECT_EQ(result.exitCode, 0) << arguments << "\n" << result.err;
  return Below(tree.root(), result.out);
}

// What find lists below the tree for `expression`, as paths below it.
std::vector<std::string> Finds(const TempTree& tree, const std::string& expression,
                               const std::string& launcher = "") {
  std::string out;
  // find's options (-L) come before its folder.
  std::string options, rest = expression;
  if (rest.rfind("-L ", 0) == 0) {
    options = "-L ";
    rest.erase(0, 3);
  }
  const std::string command =
      "cd " + Quote(tree.root()) + " && " + launcher + " find " + options + ". -mindepth 1 " + rest;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
  }
  std::vector<std::string> paths;
  for (std::string line : Lines(out)) paths.push_back(line.substr(2));
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(VantorFindFullPath, MatchesThePathBelowFolder) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (const char* folder : {"src/x/y", "docs", "Src"}) tree.Folder(folder);
  for (const char* file : {"a.c", "src/a.c", "src/x/y/b.c", "src/x/c.h", "docs/a.c", "Src/D.C"})
    tree.File(file);
  using V = std::vector<std::string>;
  struct Case {
    const char* arguments;  // FOLDER is "." (the tree) unless the case names it
    V paths;
  };
  const Case cases[] = {
      // * and ? stop at /; the letters fold as in PATTERN.
      {". 'src/*.c'", V{"./Src/D.C", "./src/a.c"}},
      {"-s . 'src/*.c'", V{"./src/a.c"}},
      {". '*'", V{"./Src", "./a.c", "./docs", "./src"}},
      {"-t f . '*/?.c'", V{"./Src/D.C", "./docs/a.c", "./src/a.c"}},
      // ** spans whole parts, none too; at the end, what lies below.
      {"-s -t f . 'src/**/*.c'", V{"./src/a.c", "./src/x/y/b.c"}},
      {"-s . 'src/**'", V{"./src/a.c", "./src/x", "./src/x/c.h", "./src/x/y", "./src/x/y/b.c"}},
      {". '**/a.c'", V{"./a.c", "./docs/a.c", "./src/a.c"}},
      {"-s . 'src/**/**/y/**'", V{"./src/x/y/b.c"}},
      // --and, -e and --regex beside it: the path, the path, the name.
      {"-s --and 'src/**' . '*/*'", V{"./src/a.c", "./src/x"}},
      {"-e h . '**'", V{"./src/x/c.h"}},
      {"-s --regex '^src/x/' .", V{"./src/x/c.h", "./src/x/y", "./src/x/y/b.c"}},
      {"-s --regex '^[^/]*$' -t f", V{"./a.c"}},
      // The path below FOLDER, whatever FOLDER is called: its own name is no part of it.
      {"-s src 'x/*'", V{"src/x/c.h", "src/x/y"}},
      {"-s src 'src/*'", V{}},
      // Without --full-path, PATTERN's folder part is still the folder it lists at every level.
  };
  for (const Case& c : cases)
    EXPECT_EQ(Ours(tree, std::string("--full-path ") + c.arguments), c.paths) << c.arguments;
  EXPECT_EQ(Ours(tree, "-s . 'x/*.h'"), V{"./src/x/c.h"});
}

// A pattern of many "**" on a deep path: each "**" may take any run of parts, which a match that
// tries them one by one takes longer than any user waits for (thirteen of them on forty levels);
// the match passes over the parts once.
TEST(VantorFindFullPath, ManyDoubleStarsOnADeepPath) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  std::string chain = "a";
  for (int level = 1; level < 40; ++level) chain += "/a";
  tree.Folder(chain);
  std::string pattern;
  for (int i = 0; i < 13; ++i) pattern += "**/a/";
  // Thirteen "a" and something below them: the folders from level 14 down to 40.
  EXPECT_EQ(Ours(tree, "--full-path . '" + pattern + "**'").size(), 27u);
  EXPECT_EQ(Ours(tree, "--full-path . '" + pattern + "b'").size(), 0u);
  pattern.pop_back();  // thirteen "a" at least: from level 13 down
  EXPECT_EQ(Ours(tree, "--full-path . '" + pattern + "'").size(), 28u);
}

// A tree of every kind of entry that kinds e and x tell apart.
void MakeKinds(const TempTree& tree) {
  ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);  // for a user without rights too
  tree.Folder("empty");
  tree.Folder("full/deeper");
  tree.Folder("hidden-only");
  tree.File("hidden-only/.keep");
  tree.File("empty.txt");
  tree.File("full/text", "x");
  tree.File("full/deeper/empty");
  struct Mode {
    const char* name;
    mode_t mode;
  };
  for (const Mode& m : {Mode{"run-all", 0755}, Mode{"run-owner", 0744}, Mode{"run-none", 0644},
                        Mode{"run-other", 0601}, Mode{"run-empty", 0711}}) {
    tree.File(m.name, m.name[4] == 'e' ? "" : "#!/bin/sh\n");
    ASSERT_EQ(chmod(tree.Path(m.name).c_str(), m.mode), 0);
  }
  tree.Folder("no-entry");  // others may list it, and not enter it
  ASSERT_EQ(chmod(tree.Path("no-entry").c_str(), 0744), 0);
  ASSERT_EQ(mkfifo(tree.Path("fifo").c_str(), 0644), 0);
  tree.Link("to-empty", "empty");
  tree.Link("to-run", "run-all");
  tree.Link("nowhere", "missing");
}

// Kinds e and x against find's -empty and -executable (which asks access(X_OK) as well), run by
// `launcher`.
void KindsAgreeWithFind(const TempTree& tree, const std::string& launcher) {
  struct Case {
    const char* ours;
    const char* find;  // its options, then its expression
  };
  const Case cases[] = {
      {"-t e", "-empty"},
      {"-t e -t f", "-type f -empty"},
      {"-t e -t d", "-type d -empty"},
      {"-t e -t l", "-empty"},   // a link is never empty: files and folders, as -t e alone
      {"-L -t e", "-L -empty"},  // a link that leads nowhere is neither, for both
      {"-t x", "-type f -executable"},
      {"-t x -t d", "\\( -type f -o -type d \\) -executable"},
      {"-L -t x", "-L -type f -executable"},
      {"-t x -t e", "-type f -executable -empty"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ours = Ours(tree, std::string(c.ours) + " '*'", launcher);
    for (std::string& path : ours) path.erase(0, 2);
    EXPECT_EQ(ours, Finds(tree, c.find, launcher))
        << c.ours << " against find " << c.find << " (" << launcher << ")";
    EXPECT_FALSE(ours.empty()) << c.ours;
  }
}

TEST(VantorFindKinds, EmptyAndExecutableAgreeWithFind) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  MakeKinds(tree);
  KindsAgreeWithFind(tree, "");
}

// For a user without rights, the files only their owner may run are not executable, nor is the
// folder only its owner may enter.
TEST(VantorFindKinds, ExecutableAsTheUserWhoSearches) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  MakeKinds(tree);
  const std::string nobody = Unprivileged();
  if (nobody.empty()) GTEST_SKIP() << "not root: no user of fewer rights to run as";
  if (const std::string missing = vantor::testing::MissingUnprivilegedRun(tree.root());
      !missing.empty())
    GTEST_SKIP() << missing;
  KindsAgreeWithFind(tree, nobody);
}

// Files given to other users and groups (as root, with fchown): --owner by number and by name,
// negated per part, against find's -uid and -gid; a link is owned as itself unless -L follows it.
TEST(VantorFindOwner, SelectsByUserAndGroupAsFindDoes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("theirs");
  struct Owned {
    const char* name;
    uid_t uid;
    gid_t gid;
  };
  for (const Owned& o :
       {Owned{"mine", 0, 0}, Owned{"theirs/both", 1234, 4321}, Owned{"theirs/user", 1234, 0},
        Owned{"group", 0, 4321}, Owned{"other", 4321, 1234}}) {
    tree.File(o.name);
    const int fd = open(tree.Path(o.name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchown(fd, o.uid, o.gid), 0);
    close(fd);
  }
  ASSERT_EQ(chown(tree.Path("theirs").c_str(), 1234, 4321), 0);
  tree.Link("link", "mine");
  ASSERT_EQ(lchown(tree.Path("link").c_str(), 1234, 1234), 0);
  struct Case {
    const char* owner;
    const char* find;
  };
  const Case cases[] = {
      {"1234", "-uid 1234"},
      {"'!1234'", "! -uid 1234"},
      {":4321", "-gid 4321"},
      {"':!4321'", "! -gid 4321"},
      {"1234:4321", "-uid 1234 -gid 4321"},
      {"'1234:!4321'", "-uid 1234 ! -gid 4321"},
      {"'!1234:1234'", "! -uid 1234 -gid 1234"},
      {"root", "-uid 0"},
      {"root:root", "-uid 0 -gid 0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ours = Ours(tree, std::string("--owner ") + c.owner + " '*'");
    for (std::string& path : ours) path.erase(0, 2);
    EXPECT_EQ(ours, Finds(tree, c.find)) << c.owner;
    std::vector<std::string> letter = Ours(tree, std::string("-o ") + c.owner + " '*'");
    for (std::string& path : letter) path.erase(0, 2);
    EXPECT_EQ(letter, ours) << "-o " << c.owner;
  }
  // -L: the link is the file it leads to, which root owns.
  EXPECT_EQ(Ours(tree, "-L --owner 1234 . 'l*'"), std::vector<std::string>{});
  EXPECT_EQ(Ours(tree, "-L --owner 0 . 'l*'"), std::vector<std::string>{"./link"});
}

// --long: the table's two columns and JSON's two keys, names where the system has them and
// numbers where it has none; without it, the rows are as they were.
TEST(VantorFindOwner, LongShowsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.File("root-owned");
  tree.File("numbered");
  ASSERT_EQ(chown(tree.Path("numbered").c_str(), 54321, 54320), 0);
  const std::string root = Quote(tree.root());
  const Result json = RunVantorFind("--long --format=json " + root + " 'numbered'");
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("\"Kind\":\"f\",\"Owner\":\"54321\",\"Group\":\"54320\"}\n"),
            std::string::npos)
      << json.out;
  const Result table = RunVantorFind("--long " + root + " '*'");
  ASSERT_EQ(table.exitCode, 0) << table.err;
  const std::vector<std::string> rows = Lines(table.out);
  ASSERT_EQ(rows.size(), 2u) << table.out;
  for (const std::string& row : rows) {
    const std::string expected = row.ends_with("/numbered")
                                     ? "  54321    54320    " + tree.root() + "/numbered"
                                     : "  root     root     " + tree.root() + "/root-owned";
    EXPECT_TRUE(row.ends_with(expected)) << row;
  }
  const Result plain = RunVantorFind("--format=json " + root + " 'numbered'");
  EXPECT_EQ(plain.out.find("Owner"), std::string::npos) << plain.out;
}

// With no FOLDER, the names lose their "./" in every format and for commands; a name that begins
// with "-" keeps it where a program reads it; the depths are counted as before.
TEST(VantorFindStripCwdPrefix, NamesWithoutDotSlash) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("s/deep");  // a first part shorter than "./"
  tree.File("s/deep/a.txt");
  tree.File("-dash.txt");
  const std::string cd = "cd " + Quote(tree.root());
  using V = std::vector<std::string>;
  struct Case {
    const char* arguments;
    V lines;
  };
  const Case cases[] = {
      {"--format=names '*'", V{"-dash.txt", "s/", "s/deep/", "s/deep/a.txt"}},
      {"--format=names --min-depth 3 '*'", V{"s/deep/a.txt"}},
      {"-x echo {} {//} \\; '*.txt'", V{"./-dash.txt .", "s/deep/a.txt s/deep"}},
      {"--format=names . '*.txt'", V{"./-dash.txt", "./s/deep/a.txt"}},
      {"--format=json -s 'a.txt'",
       V{"{\"FileNameFull\":\"s/deep/a.txt\",\"FileName\":\"a.txt\",\"FilePath\":\"s/deep/\","}},
  };
  for (const Case& c : cases) {
    const Result result = RunVantorFind(std::string("--strip-cwd-prefix ") + c.arguments, cd);
    ASSERT_EQ(result.exitCode, 0) << c.arguments << "\n" << result.err;
    std::vector<std::string> lines = SortedLines(result.out);
    if (std::string(c.arguments).find("json") != std::string::npos)
      for (std::string& line : lines) line.resize(std::min(line.size(), c.lines[0].size()));
    EXPECT_EQ(lines, c.lines) << c.arguments;
  }
  const Result nul = RunVantorFind("--strip-cwd-prefix -0 -s -t f '*.txt'", cd);
  std::vector<std::string> names;
  for (std::size_t at = 0; at < nul.out.size();) {
    const std::size_t end = nul.out.find('\0', at);
    names.push_back(nul.out.substr(at, end - at));
    at = end == std::string::npos ? nul.out.size() : end + 1;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (V{"./-dash.txt", "s/deep/a.txt"}));
}

}  // namespace
