// vantor-find's names beside PATTERN: --and, -e / --extension and --regex, each set against
// find's -regex on the same generated tree (find reads a regular expression against the whole
// path, so each of its expressions starts with ".*/" and spans the name alone).
#include <gtest/gtest.h>

#include <algorithm>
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

// Names that tell the rules apart: endings of one and two parts, letters in both cases, names
// that are an ending alone or begin with a dot, a byte that is no UTF-8.
const char* const kNames[] = {"main.c",   "util.H",   "Main.cc",  "README.md", "Makefile",
                              "lib.so.1", "x.tar.gz", "y.TAR.GZ", ".c",        ".hidden.c",
                              "a.c.txt",  "mean.C",   "amen.h",   "\xff.c",    "c"};

void MakeNames(const TempTree& tree) {
  for (const char* folder : {"", "src/", "src/deep/", "other/"}) {
    if (*folder) tree.Folder(folder);
    for (const char* name : kNames) tree.File(std::string(folder) + name);
  }
}

// Sorted full names of files, as vantor-find gives them and as find does, in the C locale (so
// that find reads every byte as a character and letters as ASCII).
std::vector<std::string> Ours(const std::string& options, const std::string& operands) {
  const Result result = RunVantorFind("--format=names -t f " + options + " " + operands);
  EXPECT_EQ(result.exitCode, 0) << options << "\n" << result.err;
  return SortedLines(result.out);
}
std::vector<std::string> Finds(const std::string& folders, const std::string& expression) {
  std::string out;
  FILE* pipe = popen(
      ("LC_ALL=C find " + folders + " -regextype posix-extended -type f " + expression).c_str(),
      "r");
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << expression;
  return SortedLines(out);
}

TEST(VantorFindNames, AgreeWithFindsRegex) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  MakeNames(tree);
  const std::string root = Quote(tree.root());
  struct Case {
    const char* options;  // of vantor-find; PATTERN '*' follows unless --regex takes its place
    const char* find;     // find's expression for the same files
  };
  const Case cases[] = {
      {"--regex '\\.(c|h)$'", "-iregex '.*/[^/]*\\.(c|h)'"},
      {"-s --regex '^[a-z]+\\.[ch]$'", "-regex '.*/[a-z]+\\.[ch]'"},
      {"--regex 'ea'", "-iregex '.*/[^/]*ea[^/]*'"},
      {"--regex '^'", "-regex '.*'"},
      {"-e c -e .h", "-iregex '.*/[^/]+\\.(c|h)'"},
      {"-s -e c", "-regex '.*/[^/]+\\.c'"},
      {"-e tar.gz", "-iregex '.*/[^/]+\\.tar\\.gz'"},
      {"--and '*a*'", "-iregex '.*/[^/]*a[^/]*'"},
      {"--and 'm*' --and '*n*'", "-iregex '.*/m[^/]*' -iregex '.*/[^/]*n[^/]*'"},
      {"-s --and 'm*' -e c -e h", "-regex '.*/m[^/]*' -regex '.*/[^/]+\\.(c|h)'"},
      {"--regex '^[^.]' -e c --and '*i*'", "-iregex '.*/[^./][^/]*\\.c' -iregex '.*/[^/]*i[^/]*'"},
  };
  for (const Case& c : cases) {
    const std::string options = c.options;
    const std::string operands =
        options.find("--regex") == std::string::npos ? root + " '*'" : root;
    const std::vector<std::string> ours = Ours(options, operands);
    EXPECT_EQ(ours, Finds(root, c.find)) << c.options;
    EXPECT_FALSE(ours.empty()) << c.options;
  }
  // PATTERN narrows as ever beside them.
  EXPECT_EQ(Ours("-e c", root + " 'm*'"), Finds(root, "-iregex '.*/m[^/]*\\.c'"));
}

TEST(VantorFindNames, RegexTakesPatternsPlace) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  MakeNames(tree);
  // Every operand is a FOLDER; none at all is the current folder.
  const std::string folders = Quote(tree.Path("src/deep")) + " " + Quote(tree.Path("other"));
  EXPECT_EQ(Ours("--regex '^main'", folders), Finds(folders, "-iregex '.*/main[^/]*'"));
  const Result here =
      RunVantorFind("--format=names -t f --regex '^amen'", "cd " + Quote(tree.root()));
  EXPECT_EQ(SortedLines(here.out), (std::vector<std::string>{"./amen.h", "./other/amen.h",
                                                             "./src/amen.h", "./src/deep/amen.h"}))
      << here.err;
}

TEST(VantorFindNames, LettersBeyondAsciiFoldByUnicode) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.File("Über.TXT");
  tree.File("straße.txt");
  const std::string root = Quote(tree.root());
  struct Case {
    const char* options;
    std::vector<std::string> names;
  } cases[] = {
      {"--regex '^über\\.txt$'", {"Über.TXT"}},  // über
      {"-s --regex '^über'", {}},
      {"--regex '^\\w+\\.txt$'", {"Über.TXT", "straße.txt"}},
      {"--regex 'ss'", {}},  // one letter never matches two
      {"--and 'ü*' -e txt", {"Über.TXT"}},
      {"-s -e txt", {"straße.txt"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (const std::string& name : c.names) expected.push_back(tree.Path(name));
    std::sort(expected.begin(), expected.end());
    const std::string options = c.options;
    const std::string operands =
        options.find("--regex") == std::string::npos ? root + " '*'" : root;
    EXPECT_EQ(Ours(options, operands), expected) << c.options;
  }
}

TEST(VantorFindNames, UnreadableRulesAreUsageErrors) {
  struct Case {
    const char* arguments;
    const char* told;
  } cases[] = {
      {"--regex '(' .", "vantor-find: --regex: '(': missing closing parenthesis (at byte 2)"},
      {"--regex a --regex b .", "--regex"},
      {"-e '' . '*'", "vantor-find: --extension: '' is no extension"},
      {"-e a/b . '*'", "vantor-find: --extension: 'a/b' is no extension"},
      {"--and '' . '*'", "vantor-find: --and: an empty PATTERN finds nothing"},
      {"--and 'sub/*' . '*'",
       "vantor-find: --and: 'sub/*' holds a /; --and matches the name alone"},
  };
  for (const Case& c : cases) {
    const Result result = RunVantorFind(c.arguments);
    EXPECT_EQ(result.exitCode, 2) << c.arguments;
    EXPECT_NE(result.err.find(c.told), std::string::npos) << c.arguments << "\n" << result.err;
    EXPECT_EQ(result.out, "") << c.arguments;
  }
}

// An expression that cannot finish on a name (PCRE2's limits) names it and fails the search,
// which goes on with the other names.
TEST(VantorFindNames, RegexThatCannotFinishIsReported) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  const std::string runaway(60, 'a');
  tree.File(runaway);
  tree.File("ab");
  const Result result = RunVantorFind("--format=names --regex '^(a+)+c$|b' " + Quote(tree.root()));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, tree.Path("ab") + "\n");
  EXPECT_NE(result.err.find("vantor-find: " + runaway + ": --regex: "), std::string::npos)
      << result.err;
}

}  // namespace
