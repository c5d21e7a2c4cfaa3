// Rows for other programs: --template on real trees, and --time-format=iso, whose times come to
// the nanosecond from the file system itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "on_a_terminal.h"
#include "run_vantor_find.h"
#include "temp_tree.h"

namespace vantor {
namespace {

using testing::Lines;
using testing::MissingTerminal;
using testing::OnATerminal;
using testing::Quote;
using testing::Result;
using testing::RunVantorFind;
using testing::SortedLines;
using testing::TempTree;

// Sets a file's access and write times (a link's own, not its target's).
bool SetTimes(const std::string& path, timespec accessed, timespec modified) {
  const timespec times[2] = {accessed, modified};
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// True when the file system keeps the nanoseconds that SetTimes gave `path`.
bool KeepsNanoseconds(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && st.st_mtim.tv_nsec == 123456789;
}

TEST(VantorFindTemplate, PlaceholdersAndFields) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("sub");
  tree.File("sub/x.tar.gz", "12345");
  tree.File("sub/.profile", "");
  const std::string root = tree.root(), sub = tree.Path("sub");
  struct Case {
    const char* template_;
    std::vector<std::string> rows;  // sorted
  };
  for (const Case& c : std::vector<Case>{
           {"{}|{/}|{//}|{.}|{/.}",
            {sub + "/.profile|.profile|" + sub + "|" + sub + "/.profile|.profile",
             sub + "/x.tar.gz|x.tar.gz|" + sub + "|" + sub + "/x.tar|x.tar"}},
           {"{{{/}}} {kind} {size} {attributes}", {"{.profile} f 0 -H-A", "{x.tar.gz} f 5 ---A"}},
           {"{{}}{{", {"{}{", "{}{"}},
           {"plain", {"plain", "plain"}},
       }) {
    const Result result =
        RunVantorFind("-t f --template " + Quote(c.template_) + " " + Quote(root) + " '*'");
    ASSERT_EQ(result.exitCode, 0) << c.template_ << ": " << result.err;
    EXPECT_EQ(SortedLines(result.out), c.rows) << c.template_;
  }
  // A folder: its size is "-", its kind d.
  const Result folder = RunVantorFind("-t d --template '{/} {kind} {size}' " + Quote(root) + " '*'");
  EXPECT_EQ(folder.out, "sub d -\n");
}

// A template of the name and kind alone looks nothing up, as the names format: a file that can
// be listed but not looked up (its folder can be read, not searched) is still written, while a
// template with a field leaves it out and says why.
TEST(VantorFindTemplate, NamesAloneLookNothingUp) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  chmod(tree.root().c_str(), 0755);
  tree.Folder("listed");
  tree.File("listed/x.txt", "abc");
  chmod(tree.Path("listed").c_str(), 0444);
  if (const std::string missing = testing::MissingUnprivilegedRun(tree.root()); !missing.empty()) {
    chmod(tree.Path("listed").c_str(), 0755);
    GTEST_SKIP() << missing;
  }
  const std::string user = testing::Unprivileged(), root = Quote(tree.Path("listed"));
  const Result names = RunVantorFind("--template '{/} {kind}' " + root + " '*'", "", user);
  const Result sized = RunVantorFind("--template '{/} {size}' " + root + " '*'", "", user);
  chmod(tree.Path("listed").c_str(), 0755);
  EXPECT_EQ(names.exitCode, 0) << names.err;
  EXPECT_EQ(names.out, "x.txt f\n");
  EXPECT_EQ(sized.exitCode, 1);
  EXPECT_EQ(sized.out, "");
  EXPECT_NE(sized.err.find("Permission denied"), std::string::npos) << sized.err;
}

TEST(VantorFindTemplate, UsageErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"--template '{name}' . '*'",
       "--template: {name} is no placeholder (the name: {} {/} {//} {.} {/.}; the fields: {size} "
       "{modified} {accessed} {created} {kind} {attributes}; {{ and }} are braces)"},
      {"--template 'a{' . '*'", "--template: a lone { (write {{ for a brace)"},
      {"--template '}' . '*'", "--template: a lone } (write }} for a brace)"},
      {"--template '{}' --format=json . '*'", "--format excludes --template"},
      {"--template '{}' -0 . '*'", "--print0 excludes --template"},
      {"--template '{}' -x echo \\; . '*'", "--exec excludes --template"},
  };
  for (const auto& [arguments, told] : cases) {
    const Result result = RunVantorFind(arguments);
    EXPECT_EQ(result.exitCode, 2) << arguments;
    EXPECT_EQ(Lines(result.err).at(0), std::string("vantor-find: ") + told) << arguments;
  }
}

// Names are written as they are into a pipe and escaped on a terminal; the template's own text
// is the user's and stays as given.
TEST(VantorFindTemplate, NamesAreEscapedOnATerminalOnly) {
  if (const std::string missing = MissingTerminal(); !missing.empty()) GTEST_SKIP() << missing;
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  const std::string odd = "odd\x1b[31m\\.tar";
  tree.File(odd);
  const Result piped = RunVantorFind("--template '<{/}>' " + Quote(tree.root()) + " '*.tar'");
  EXPECT_EQ(piped.out, "<" + odd + ">\n");
  const std::string shown = OnATerminal({"--template", "<{/}>\t", tree.root(), "*.tar"});
  EXPECT_NE(shown.find("<odd\\x1b[31m\\\\.tar>\t"), std::string::npos) << shown;
}

// --time-format=iso: UTC to the nanosecond in the table, JSON and templates, so that two files
// written within one second differ and their texts sort as their times do; a link followed shows
// its target's times, and a link not followed its own.
TEST(VantorFindTimes, IsoToTheNanosecond) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.File("early.txt");
  tree.File("late.txt");
  tree.Link("link.txt", "late.txt");
  ASSERT_TRUE(SetTimes(tree.Path("early.txt"), {1700000000, 5}, {1700000000, 123456789}));
  if (!KeepsNanoseconds(tree.Path("early.txt")))
    GTEST_SKIP() << "the file system of " << tree.root() << " keeps no nanoseconds";
  ASSERT_TRUE(SetTimes(tree.Path("late.txt"), {1700000000, 6}, {1700000000, 623456789}));
  ASSERT_TRUE(SetTimes(tree.Path("link.txt"), {946684800, 0}, {946684800, 0}));
  tree.File("old.txt");  // before 1970: a second and a half
  ASSERT_TRUE(SetTimes(tree.Path("old.txt"), {-2, 500000000}, {-2, 500000000}));
  const std::string root = Quote(tree.root());

  const Result rows = RunVantorFind(
      "--time-format=iso --template '{/} {modified} {accessed}' " + root + " '*.txt'");
  ASSERT_EQ(rows.exitCode, 0) << rows.err;
  EXPECT_EQ(SortedLines(rows.out),
            (std::vector<std::string>{
                "early.txt 2023-11-14T22:13:20.123456789Z 2023-11-14T22:13:20.000000005Z",
                "late.txt 2023-11-14T22:13:20.623456789Z 2023-11-14T22:13:20.000000006Z",
                "link.txt 2000-01-01T00:00:00.000000000Z 2000-01-01T00:00:00.000000000Z",
                "old.txt 1969-12-31T23:59:58.500000000Z 1969-12-31T23:59:58.500000000Z"}));
  const Result followed =
      RunVantorFind("-L --time-format=iso --template '{modified}' " + root + " 'link.txt'");
  EXPECT_EQ(followed.out, "2023-11-14T22:13:20.623456789Z\n");

  const Result json = RunVantorFind("--time-format iso --format=json " + root + " 'early.txt'");
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("\"Accessed\":\"2023-11-14T22:13:20.000000005Z\",\"Modified\":"
                          "\"2023-11-14T22:13:20.123456789Z\""),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"Created\":\"20"), std::string::npos) << json.out;

  const Result table = RunVantorFind("--time-format=iso -t f " + root + " 'early.txt'");
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(table.out.substr(0, 31), "2023-11-14T22:13:20.123456789Z ") << table.out;

  // The default stays as it was: JSON's date-time values, the table's local time.
  const Result plain = RunVantorFind("--format=json " + root + " 'early.txt'", "export TZ=UTC");
  EXPECT_NE(plain.out.find("\"Modified\":45244.92592592"), std::string::npos) << plain.out;
  const Result local = RunVantorFind("-t f " + root + " 'early.txt'", "export TZ=UTC");
  EXPECT_EQ(local.out.substr(0, 21), "2023-11-14T22:13:20Z ") << local.out;
}

TEST(VantorFindTimes, UsageErrors) {
  const Result result = RunVantorFind("--time-format=unix . '*'");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(Lines(result.err).at(0),
            "vantor-find: --time-format: 'unix' is none of default, iso");
}

}  // namespace
}  // namespace vantor
