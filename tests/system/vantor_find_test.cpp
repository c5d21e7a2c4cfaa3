// vantor-find as a user runs it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "../common/client_thread.h"
#include "run_vantor_find.h"
#include "temp_tree.h"

namespace {

using vantor::testing::TempTree;
using vantor::testing::TwoFoldersInListingOrder;

using vantor::testing::Lines;
using vantor::testing::Quote;
using vantor::testing::Result;
using vantor::testing::RunVantorFind;
using vantor::testing::SortedLines;
using vantor::testing::Unprivileged;

// Three of the four files match '*.txt', so a name holding a raw newline would show up as a fourth
// line. The expected order puts the contents of sub before the files that lie directly in the
// root, which is why a.txt is looked for in lines[0].
TEST(VantorFind, WritesOneJsonObjectALineInCollectionOrder) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("sub");
  tree.File("sub/a.txt", "abc");
  tree.File("quote\"back\\slash.txt", "");
  tree.File("line\nbreak.txt", "");
  tree.File("skip.log", "");
  Result result = RunVantorFind("-r --format=json " + Quote(tree.root()) + " '*.txt'");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  const std::string r = tree.root();
  // rfind with position 0 can match only at the very start, so this is a begins-with test. It
  // stops at "Created" because the times that follow depend on when the test ran.
  EXPECT_EQ(lines[0].rfind("{\"FileNameFull\":\"" + r +
                               "/sub/a.txt\",\"FileName\":\"a.txt\","
                               "\"FilePath\":\"" +
                               r +
                               "/sub/\",\"FileAttributes\":32,\"FileSize\":3,"
                               "\"Created\":",
                           0),
            0u)
      << lines[0];
  for (const auto& line : lines) {
    // Each search starts where the previous key was found, so a key that is present but out of
    // order fails as well. A plain find from the start of the line would accept the keys in any
    // order.
    std::size_t at = 0;
    for (const char* key :
         {"\"FileNameFull\":", "\"FileName\":", "\"FilePath\":", "\"FileAttributes\":",
          "\"FileSize\":", "\"Created\":", "\"Accessed\":", "\"Modified\":"}) {
      std::size_t found = line.find(key, at);
      ASSERT_NE(found, std::string::npos) << key << " in " << line;
      at = found;
    }
    EXPECT_EQ(line.back(), '}');
  }
  // The two names are looked for in the whole output because the listing order of files within one
  // folder is up to the file system.
  EXPECT_NE(result.out.find("\"FileName\":\"quote\\\"back\\\\slash.txt\""), std::string::npos);
  EXPECT_NE(result.out.find("\"FileName\":\"line\\nbreak.txt\""), std::string::npos);
}

TEST(VantorFind, TableShowsTimeSizeAttributesAndName) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.File("one.md", "12345");
  tree.File(".two.md", "");
  Result result = RunVantorFind(Quote(tree.root()) + " '*.md'");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // No header line into a pipe: `| wc -l` counts the results.
  std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // 2026-12-22T01:02:03 then the size right-aligned, the kind, the letters, the name.
    ASSERT_GE(lines[i].size(), 44u);
    // In a time such as 2026-12-22T01:02:03 the first dash is at index 4 and the T at index 10.
    // Checking these two places shows the shape of the column without knowing the time.
    EXPECT_EQ(lines[i][4], '-');
    EXPECT_EQ(lines[i][10], 'T');
    // Every row must show the path at the same column as the first row does, so the columns before
    // it have to be padded to one width.
    EXPECT_EQ(lines[i].find(tree.root()), lines[0].find(tree.root())) << "columns not aligned";
  }
  // The fragment begins at the last digit of the size, since the padding before it is not under
  // test here. A leading dot alone gives the H in the row of .two.md below.
  EXPECT_NE(result.out.find("5 f    ---A  " + tree.root() + "/one.md"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("0 f    -H-A  " + tree.root() + "/.two.md"), std::string::npos)
      << result.out;
}

// A folder that cannot be searched is named with the reason, exit status 1; the search goes on.
TEST(VantorFind, FoldersThatCannotBeSearchedAreNamedAndExitOne) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  // The searches below run as another user, who must be able to enter and read the root. Otherwise
  // they would fail there and not at the folder under test.
  chmod(tree.root().c_str(), 0755);
  if (const std::string missing = vantor::testing::MissingUnprivilegedRun(tree.root());
      !missing.empty())
    GTEST_SKIP() << missing;
  tree.File("plain.txt");
  struct Case {
    std::string folder, message;
  };
  tree.Folder("locked");
  // With mode 0 the folder still shows up in its parent's listing but cannot be opened by an
  // ordinary user. Root is not held back by mode bits, hence the unprivileged run.
  chmod(tree.Path("locked").c_str(), 0);
  for (const Case& c : {
           Case{tree.Path("missing"),
                "vantor-find: " + tree.Path("missing") + ": No such file or directory\n"},
           Case{tree.Path("plain.txt"),
                "vantor-find: " + tree.Path("plain.txt") + ": Not a directory\n"},
           Case{tree.Path("locked"),
                "vantor-find: " + tree.Path("locked") + ": Permission denied\n"},
       }) {
    // FOLDER itself fails here, so the message has to be the same with and without -r. Comparing
    // the whole of standard error also shows that it is told only once.
    for (const char* recursion : {"", "-r "}) {
      Result result = RunVantorFind(
          std::string(recursion) + "--format=json " + Quote(c.folder) + " '*'", "", Unprivileged());
      EXPECT_EQ(result.exitCode, 1) << c.folder;
      EXPECT_EQ(result.err, c.message) << recursion << c.folder;
      EXPECT_EQ(result.out, "");
    }
  }
  // FOLDER is named as it was given.
  Result slash = RunVantorFind(Quote(tree.Path("missing/")) + " '*'");
  // The trailing slash has to survive into the message, so the path must not be tidied before it
  // is reported.
  EXPECT_EQ(slash.err, "vantor-find: " + tree.Path("missing/") + ": No such file or directory\n");
  // Deeper down: every readable file is still listed.
  tree.Folder("open/inner");
  tree.File("open/inner/deep.txt");
  // Modes are set outright because the umask may have taken read and search rights from other
  // users, and then these folders would be reported along with locked.
  chmod(tree.Path("open").c_str(), 0755);
  chmod(tree.Path("open/inner").c_str(), 0755);
  Result walk =
      RunVantorFind("-r --format=names " + Quote(tree.root()) + " '*.txt'", "", Unprivileged());
  EXPECT_EQ(walk.exitCode, 1);
  EXPECT_EQ(walk.err, "vantor-find: " + tree.Path("locked") + ": Permission denied\n");
  // The lines are compared unsorted: the file deep below open comes before plain.txt in the root,
  // as the contents of subfolders are written first. The failure at locked costs neither of them.
  EXPECT_EQ(Lines(walk.out),
            (std::vector<std::string>{tree.Path("open/inner/deep.txt"), tree.Path("plain.txt")}));
  // Gives back the right to open the folder, which an ordinary user needs to remove a tree
  // recursively.
  chmod(tree.Path("locked").c_str(), 0755);
}

// Unlike grep, which exits with 1 when nothing matches, an empty result is a success here. Status
// 1 is kept for searches that could not be done in full, so scripts can tell the two apart.
TEST(VantorFind, AFolderWithNothingThatMatchesIsNoFailure) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.File("a.log");
  Result result = RunVantorFind("-r --format=json " + Quote(tree.root()) + " '*.txt'");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

// A usage error is one line that says what is wrong, then where to read more; exit status 2.
TEST(VantorFind, UsageErrorsAreOneLineAndExitTwo) {
  struct Case {
    const char* arguments;
    const char* what;
  };
  // The arguments go through a shell, so the quotes and the $(printf ...) in them are the shell's;
  // that one puts a real escape byte into the value, which the message must show as \x1b. The
  // number cases sit just past a limit: 16777216ti is 2^24 times 2^40, which is 2^64 and one more
  // than fits, and 2147483648 is one more than the largest 32-bit int.
  const Case cases[] = {
      {"", "PATTERN is missing"},
      {"--format=xml . '*'", "--format: 'xml' is none of table, json, names"},
      {"--bogus . '*'", "unexpected argument '--bogus'"},
      {"--jobs 0 . '*'", "--jobs: '0' is less than 1"},
      {"--max-depth -1 . '*'", "--max-depth: '-1' is no whole number"},
      {"--max-depth x . '*'", "--max-depth: 'x' is no whole number"},
      {"--format= . '*'", "--format: an empty value"},  // FOLDER is not taken for the format
      {"-0 --format=json . '*'", "--format excludes --print0"},
      {"-q --format=json . '*'", "--format excludes --quiet"},
      {"-L -P . '*'", "--no-follow excludes --follow"},
      {"-s -i . '*'", "--case-sensitive excludes --ignore-case"},
      {"-1 --max-results 2 . '*'", "--max-results excludes -1"},
      {"--exec echo \\; -0 . '*'", "--exec excludes --print0"},
      {"--exec echo \\; --exec-batch echo \\; . '*'",
       "--exec-batch and --exec given together; the commands of one search are of one kind"},
      {"--exec", "--exec needs a command"},
      {"-X", "--exec-batch needs a command"},
      {"-Lx echo \\; . '*'",
       "-x and -X take the command in the words after them: write them alone"},
      {". ''", "an empty PATTERN finds nothing"},
      {"-e txt /usr/share/doc",
       "PATTERN '/usr/share/doc' begins with /, but PATTERN is looked for below FOLDER; to "
       "search /usr/share/doc, give it as FOLDER: vantor-find /usr/share/doc '*'"},
      {"'' '*'", "an empty FOLDER names no folder"},
      {"-t z . '*'", "--type: 'z' is none of f, d, l, p, s, b, c, e, x"},
      {"-S 10q . '*'",
       "--size: '10q' is no size: +N (at least), -N (at most) or N (exactly), in bytes or with k, "
       "m, g, t (1000s) or ki, mi, gi, ti (1024s)"},
      {"--changed-within soon . '*'",
       "--changed-within: 'soon' is neither a time (30min, 2h, 3d, 1w) nor a local date and time "
       "(2026-12-01, 2026-12-01 10:00:00)"},
      {"--color=sometimes . '*'", "--color: 'sometimes' is none of auto, always, never"},
      // Paths below FOLDER have no empty part; owners are users and groups this system knows.
      {"--full-path . '/src/*'",
       "--full-path: PATTERN '/src/*' has an empty part; the path below FOLDER begins and ends "
       "with a name"},
      {"--full-path . 'src/'",
       "--full-path: PATTERN 'src/' has an empty part; the path below FOLDER begins and ends with "
       "a name"},
      {"--full-path --and 'a//b' . '*'",
       "--and: 'a//b' has an empty part; the path below FOLDER begins and ends with a name"},
      {"--and 'a/b' . '*'",
       "--and: 'a/b' holds a /; --and matches the name alone (--full-path: the path below "
       "FOLDER)"},
      {"--owner no-such-user-here . '*'", "--owner: 'no-such-user-here' is no user name here"},
      {"-o 'root:no-such-group-here' . '*'", "--owner: 'no-such-group-here' is no group name here"},
      {"--owner 1:2:3 . '*'",
       "--owner: '1:2:3' holds more than one ':'; write USER, :GROUP or USER:GROUP"},
      {"--owner : . '*'",
       "--owner: ':' names neither a user nor a group; write USER, :GROUP or USER:GROUP"},
      {"--owner '1000:!' . '*'", "--owner: '1000:!': no name or number after the !"},
      {"--long -0 . '*'", "--long shows the owner in the table and JSON alone"},
      {"--long --format=names . '*'", "--long shows the owner in the table and JSON alone"},
      {"--long -q . '*'", "--long shows the owner in the table and JSON alone"},
      {"--long -x true \\; . '*'", "--long shows the owner in the table and JSON alone"},
      {"-t \"$(printf 'x\\033[31m')\" . '*'",
       "--type: 'x\\x1b[31m' is none of f, d, l, p, s, b, c, e, x"},
      {"--changed-before '' . '*'",
       "--changed-before: '' is neither a time (30min, 2h, 3d, 1w) nor a local date and time "
       "(2026-12-01, 2026-12-01 10:00:00)"},
      {"-S 1bb . '*'",
       "--size: '1bb' is no size: +N (at least), -N (at most) or N (exactly), in bytes or with k, "
       "m, g, t (1000s) or ki, mi, gi, ti (1024s)"},
      {"-S +18446744073709551616 . '*'",
       "--size: '+18446744073709551616' is too large (at most 2^64 - 1 bytes)"},
      {"-S 16777216ti . '*'", "--size: '16777216ti' is too large (at most 2^64 - 1 bytes)"},
      {"--max-results 99999999999 . '*'",
       "--max-results: '99999999999' is too large (at most 2147483647)"},
      {"-j 99999999999 . '*'", "--jobs: '99999999999' is too large (at most 2147483647)"},
      {"--max-depth 2147483648 . '*'",
       "--max-depth: '2147483648' is too large (at most 2147483647)"},
      {"--min-depth 1x . '*'", "--min-depth: '1x' is no whole number"},
  };
  for (const Case& c : cases) {
    Result result = RunVantorFind(c.arguments);
    EXPECT_EQ(result.exitCode, 2) << c.arguments;
    // Standard error is compared whole, so a second complaint or a missing hint fails too. A new
    // case needs only the text between the program's name and the line end.
    EXPECT_EQ(result.err, "vantor-find: " + std::string(c.what) +
                              "\nTry 'vantor-find --help' for more information.\n")
        << c.arguments;
    EXPECT_EQ(result.out, "") << c.arguments;
  }
}

// --help (and the manual page made from it) shows every option in an example.
TEST(VantorFind, HelpShowsEveryOptionInAnExample) {
  Result help = RunVantorFind("--help");
  ASSERT_EQ(help.exitCode, 0);
  // Cuts the help in two: options are collected from the part before the heading and looked up in
  // the part after it. An option mentioned only in its own description therefore does not count as
  // shown.
  const std::size_t examples = help.out.find("\nExamples:\n");
  ASSERT_NE(examples, std::string::npos) << help.out;
  const std::string shown = help.out.substr(examples);
  int options = 0;
  for (const std::string& line : Lines(help.out.substr(0, examples))) {
    // "  -t,--type KIND ..." or "  --format FORMAT" or "  -1 ..."
    if (line.size() < 4 || line.compare(0, 3, "  -") != 0) continue;
    // Takes the text from column 2 up to the next space, so "  -t,--type KIND" gives "-t,--type".
    // On a line without a further space find returns npos, and substr then simply runs to the end
    // of the line.
    const std::string names = line.substr(2, line.find(' ', 2) - 2);
    if (names == "-h,--help" || names == "--version") continue;
    ++options;
    bool found = false;
    // Walks the comma-separated spellings, one of which is enough. For "-t,--type" (9 characters)
    // the first comma is at 2, giving "-t"; then at is 3, no comma is left, min gives 9 and
    // "--type" is tried; at becomes 10 and the loop ends.
    for (std::size_t at = 0; at <= names.size();) {
      const std::size_t comma = std::min(names.find(',', at), names.size());
      // The space before and the space or = after keep one option from being found inside a longer
      // one, as --exec would be inside --exec-batch.
      found = found || shown.find(" " + names.substr(at, comma - at) + " ") != std::string::npos ||
              shown.find(" " + names.substr(at, comma - at) + "=") != std::string::npos;
      at = comma + 1;
    }
    EXPECT_TRUE(found) << names << " has no example";
  }
  // Without a lower bound, a change in the layout of the help that hid the option lines from the
  // loop would let the test pass having checked nothing.
  EXPECT_GE(options, 20);
}

}  // namespace

namespace {

TEST(VantorFind, ReportsGoToStandardErrorWhenAsked) {
  if (const std::string missing = vantor::testing::MissingShm(); !missing.empty())
    GTEST_SKIP() << missing;
  TempTree tree(vantor::testing::ShmFolder());
  ASSERT_TRUE(tree.ok());
  if (!tree.KeepsTimesPastTheYear9999())
    GTEST_SKIP() << "needs a file system that keeps times past the year 9999 (tmpfs) in "
                 << vantor::testing::ShmFolder();
  tree.File("future.txt");
  // UTIME_OMIT leaves the access time alone. The write time, 300000000000 seconds after 1970,
  // falls in about the year 11476, past the four-digit years, and this is what brings about the
  // report.
  const timespec times[2] = {{0, UTIME_OMIT}, {300000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tree.Path("future.txt").c_str(), times, 0), 0);
  Result result = RunVantorFind("--log=stderr --format=json " + Quote(tree.root()) + " '*'");
  EXPECT_EQ(result.exitCode, 0);
  // The time that cannot be shown causes a report but neither drops the file from the results nor
  // changes the exit status.
  EXPECT_EQ(Lines(result.out).size(), 1u);
  EXPECT_NE(result.err.find("\tLine Number: 102\r\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("RunTime Error in Vantor"), std::string::npos);
  // Without --log=stderr the report goes to standard error only when the system log cannot
  // take it (a machine without a system log socket, as many containers are).
  Result quiet = RunVantorFind("--format=json " + Quote(tree.root()) + " '*'");
  struct stat log;
  // Nothing is asserted when /dev/log exists, since the log may take the report or refuse it. Only
  // without the socket is it certain that the report has to come out on standard error.
  if (stat("/dev/log", &log) != 0) {
    EXPECT_NE(quiet.err.find("\tLine Number: 102\r\n"), std::string::npos) << quiet.err;
  }
  EXPECT_EQ(quiet.exitCode, 0);
}

}  // namespace

namespace {

// The program on the kinds of entries a real tree holds.
TEST(VantorFind, ReportsLinksHiddenReadOnlyAndLargeFiles) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("sub");
  tree.File("plain.txt", "12345");
  tree.File(".hidden.txt", "h");
  tree.File("locked.txt", "ro");
  chmod(tree.Path("locked.txt").c_str(), 0444);
  tree.Link("link.txt", "plain.txt");
  tree.Link("sub/loop", "..");  // back to the search's own folder: not descended
  // The size is 5 * 2^30 + 1 = 5368709121 bytes. Cut to 32 bits it would read 1073741825, so a
  // size that passes through a narrow integer on its way to the output is caught.
  if (!tree.SizedFile("big.txt", (std::uint64_t{5} << 30) + 1)) {
    // errno must still be the one SizedFile left, so nothing may be called in between. A file
    // system with a lower limit on file size is a reason to skip; other errors are real failures.
    if (errno == EFBIG)
      GTEST_SKIP() << "needs a temporary folder that holds a file past 4 GiB: "
                   << vantor::testing::Errno();
    FAIL() << "big.txt: " << vantor::testing::Errno();
  }
  Result result = RunVantorFind("-L -r --format=json " + Quote(tree.root()) + " '*.txt'");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::map<std::string, std::string> lines;  // name -> its line
  for (const auto& line : Lines(result.out)) {
    // The searched text is 12 characters long, so at lands on the first character of the name. The
    // quote right after FileName keeps it from matching FileNameFull. The map is keyed by the bare
    // name, so files added to this tree need names that differ across folders.
    const std::size_t at = line.find("\"FileName\":\"") + 12;
    lines[line.substr(at, line.find('"', at) - at)] = line;
  }
  ASSERT_EQ(lines.size(), 5u) << result.out;
  struct Expected {
    const char* name;
    const char* fields;
  };
  // The values add up: 32 for a plain file, 2 more for a leading dot, 1 more for a file without
  // write permission. Under -L link.txt has the attributes and size of plain.txt, not those of a
  // link.
  for (const Expected& e :
       {Expected{"plain.txt", "\"FileAttributes\":32,\"FileSize\":5,"},
        Expected{".hidden.txt", "\"FileAttributes\":34,\"FileSize\":1,"},
        Expected{"locked.txt", "\"FileAttributes\":33,\"FileSize\":2,"},
        Expected{"link.txt", "\"FileAttributes\":32,\"FileSize\":5,"},
        Expected{"big.txt", "\"FileAttributes\":32,\"FileSize\":5368709121,"}}) {
    ASSERT_TRUE(lines.count(e.name)) << e.name;
    EXPECT_NE(lines[e.name].find(e.fields), std::string::npos) << lines[e.name];
  }
}

}  // namespace

namespace {

// Output that is safe on a terminal, exact for programs, and whole-number sizes.
TEST(VantorFind, TableEscapesNamesWhileJsonNamesAndNulKeepThemExact) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  // Holds a terminal title sequence, a colour sequence and the byte 0xff, which cannot occur in
  // valid UTF-8. Each output form has to deal with all three.
  const std::string evil = "evil\x1b]0;title\x07\x1b[31mred\xff.txt";
  tree.File(evil, "");
  ASSERT_TRUE(tree.SizedFile("round.txt", 100000));
  Result table = RunVantorFind(Quote(tree.root()) + " '*.txt'");
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(tree.root() + "/evil\\x1b]0;title\\x07\\x1b[31mred\\xff.txt\n"),
            std::string::npos)
      << table.out;
  // A round size has to be written out in digits, not in a shortened form such as 1e+05.
  EXPECT_NE(table.out.find(" 100000 f    ---A  " + tree.root() + "/round.txt\n"), std::string::npos)
      << table.out;

  Result json = RunVantorFind("--format=json " + Quote(tree.root()) + " '*.txt'");
  EXPECT_NE(json.out.find("\"FileName\":\"evil\\u001b]0;title\\u0007\\u001b[31mred\\udcff.txt\""),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"FileName\":\"round.txt\",\"FilePath\":\"" + tree.root() +
                          "/\",\"FileAttributes\":32,\"FileSize\":100000,"),
            std::string::npos)
      << json.out;

  struct Case {
    const char* options;
    char end;
  };
  for (const Case& c : {Case{"-0", '\0'}, Case{"--print0", '\0'}, Case{"--format=names", '\n'}}) {
    Result names = RunVantorFind(std::string(c.options) + " " + Quote(tree.root()) + " '*.txt'");
    ASSERT_EQ(names.exitCode, 0) << names.err;
    // Adding c.end as a char appends even a NUL, which a C string literal would lose. Both orders
    // are accepted because the listing order is the file system's, and the whole output is
    // compared so that nothing else may stand in it.
    const std::string a = tree.Path(evil) + c.end, b = tree.Path("round.txt") + c.end;
    EXPECT_TRUE(names.out == a + b || names.out == b + a) << c.options << ": " << names.out;
  }
}

TEST(VantorFind, AFailedWriteIsToldAndExitsOne) {
  // The check for a character device matters because a redirection to /dev/full on a machine
  // without the device may create an ordinary file there, and writes to that would succeed.
  struct stat full;
  if (stat("/dev/full", &full) != 0 || !S_ISCHR(full.st_mode))
    GTEST_SKIP() << "needs /dev/full, a device that is always full";
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  // Thousands of lines are due, yet the reason must be told once and not for each write that
  // fails.
  for (int i = 0; i < 2000; ++i) tree.File("file" + std::to_string(i) + ".txt");
  struct Case {
    const char* redirection;
    const char* reason;
  };
  for (const Case& c :
       {Case{">/dev/full", "vantor-find: standard output: No space left on device\n"},
        Case{">&-", "vantor-find: standard output: Bad file descriptor\n"}}) {
    for (const char* format : {"--format=json", "--format=table", "-0"}) {
      // The redirection is part of the command line, so the shell applies it before the program
      // starts: writes to /dev/full fail with ENOSPC, and >&- leaves descriptor 1 closed, which
      // gives EBADF.
      Result result =
          RunVantorFind(std::string(format) + " " + Quote(tree.root()) + " '*' " + c.redirection);
      EXPECT_EQ(result.exitCode, 1) << c.redirection << " " << format;
      EXPECT_EQ(result.err, c.reason) << c.redirection << " " << format;
    }
  }
}

// The first result reaches a reader at once, and the program ends as soon as the reader has
// gone, even while the rest of the walk would find nothing more to write.
TEST(VantorFind, WritesTheFirstResultAtOnceAndEndsWhenTheReaderLeaves) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  // The folder listed first holds the one match; the other is a long walk that matches nothing.
  const auto [first, second] = TwoFoldersInListingOrder(tree);
  tree.File(first + "/hit.match");
  // These folders match nothing, so after the first hit the program has no result left to write
  // and cannot learn from a failing write of one that the reader has gone. Their number keeps the
  // walk going long enough for the reader to leave first.
  for (int i = 0; i < 2000; ++i) tree.Folder(second + "/" + std::to_string(i));

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], 1);
    // A child that kept the read end open would count as a reader of its own pipe, and SIGPIPE
    // would not come after the parent has closed its end.
    close(out[0]);
    close(out[1]);
    execl(VANTOR_FIND, VANTOR_FIND, "-r", "--format=names", tree.root().c_str(), "*.match",
          static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without running the exit handlers and flushing
    // the buffers that the child copied from the test program.
    _exit(127);
  }
  // The parent's copy of the write end has to go, or the read loop below would wait for ever
  // instead of seeing the end of the pipe if the child died without writing.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);  // as `head -1` does
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(line, tree.Path(first + "/hit.match"));
  // Death by SIGPIPE is the expected end, as for other programs in a pipe. An ordinary exit would
  // mean that the walk ran to its end with nobody reading.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited " << WEXITSTATUS(status) << " after its reader left";
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

// Running out of memory at any point is one message and exit 1, never an abort, and what was
// written before stays whole.
TEST(VantorFind, OutOfMemoryIsOneMessageAndExitOne) {
  // A sanitizer's run time reserves terabytes of shadow memory and cannot start under a limit.
  if (vantor::testing::kSanitized) GTEST_SKIP() << "address space limits need an unsanitized build";
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  // A few results first, then a folder whose listing takes megabytes.
  const auto [small, big] = TwoFoldersInListingOrder(tree);
  for (int i = 0; i < 20; ++i) tree.File(small + "/" + std::to_string(i) + ".txt");
  // Some 20000 names of over 150 bytes come to about 3 MB for one listing. None of them ends in
  // .txt, so they use memory without adding to the output; only last.txt does.
  const std::string longName(150, 'n');
  for (int i = 0; i < 20000; ++i) tree.File(big + "/" + std::to_string(i) + longName);
  tree.File(big + "/last.txt");
  const std::string arguments = "-r --format=names " + Quote(tree.root()) + " '*.txt'";
  Result full = RunVantorFind(arguments);
  ASSERT_EQ(full.exitCode, 0) << full.err;
  int outOfMemory = 0;
  // Tries 33 limits in steps of 500 KiB, so that memory runs out at different points of the run.
  // The limits that work depend on the machine and its libraries, hence a range and not one chosen
  // value.
  for (int limit = 4000; limit <= 20000; limit += 500) {  // KiB of address space
    Result result = RunVantorFind(arguments, "ulimit -v " + std::to_string(limit));
    // Too tight to reach main: the loader fails, or the library's static objects do.
    if (result.err.find("error while loading") != std::string::npos ||
        result.err.find("cannot allocate TLS data structures") != std::string::npos ||
        (result.out.empty() && result.err == "terminate called without an active exception\n"))
      continue;
    // A run that claims success under a limit must have found everything; a result cut short with
    // status 0 would be the worst outcome.
    if (result.exitCode == 0) {
      EXPECT_EQ(result.out, full.out) << limit;
      continue;
    }
    ++outOfMemory;
    EXPECT_EQ(result.exitCode, 1) << limit << ": " << result.err;
    EXPECT_EQ(result.err, "vantor-find: out of memory\n") << limit;
    // What was written must be a beginning of the full output, and the next check wants it to stop
    // at a line end. Together they rule out half a line and lines that are skipped. This relies on
    // the walk giving the same order in each run.
    EXPECT_EQ(full.out.compare(0, result.out.size(), result.out), 0) << limit;
    EXPECT_TRUE(result.out.empty() || result.out.back() == '\n') << limit;
  }
  // If each limit were either roomy enough or too tight to start, the checks above would not have
  // run at all, so at least one real case is required.
  EXPECT_GT(outOfMemory, 0) << "no limit was tight enough";
}

}  // namespace

namespace {

// -P (the default) lists a link as an entry of its own and descends into none; -L follows them.
TEST(VantorFind, NoFollowListsLinksAsEntriesAndFollowGoesThroughThem) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.File("file.txt", "12345");
  // A walk that went through this link would spread over the whole machine, so the count of six
  // lines below also shows that the default does not descend into it.
  tree.Link("to-root", "/");
  tree.Link("to-file", "file.txt");
  tree.Folder("sub");
  tree.File("sub/inner.txt");
  tree.Link("to-sub", "sub");
  for (const char* option : {"-P", "--no-follow", ""}) {
    Result result =
        RunVantorFind(std::string(option) + " -r --format=json " + Quote(tree.root()) + " '*'");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::map<std::string, std::string> lines;  // name -> its line
    for (const auto& line : Lines(result.out)) {
      const std::size_t at = line.find("\"FileName\":\"") + 12;
      lines[line.substr(at, line.find('"', at) - at)] = line;
    }
    ASSERT_EQ(lines.size(), 6u) << result.out;  // the folder sub among them
    // A link's own size is the length of what it names; 0x420: a link, not a folder.
    EXPECT_NE(lines["to-root"].find("\"FileAttributes\":1056,\"FileSize\":1,"), std::string::npos)
        << lines["to-root"];
    EXPECT_NE(lines["to-file"].find("\"FileAttributes\":1056,\"FileSize\":8,"), std::string::npos)
        << lines["to-file"];
    EXPECT_NE(lines["to-sub"].find("\"FileAttributes\":1056,\"FileSize\":3,"), std::string::npos)
        << lines["to-sub"];
    EXPECT_NE(lines["file.txt"].find("\"FileAttributes\":32,\"FileSize\":5,"), std::string::npos);
    EXPECT_TRUE(lines.count("inner.txt"));
  }
  std::filesystem::remove(tree.Path("to-root"));  // followed, it would lead over the machine
  for (const char* option : {"-L", "--follow"}) {
    Result result = RunVantorFind(std::string(option) + " -r --format=names " + Quote(tree.root()) +
                                  " '*.txt'");
    // inner.txt is found twice, once through sub and once through the link to-sub, each under the
    // path that led to it. to-file is missing because the pattern is matched against the link's
    // own name, not its target's.
    EXPECT_EQ(SortedLines(result.out),
              (std::vector<std::string>{tree.Path("file.txt"), tree.Path("sub/inner.txt"),
                                        tree.Path("to-sub/inner.txt")}))
        << option;
  }
}

TEST(VantorFind, ExcludeSkipsMatchingNamesAndTheFoldersUnderThem) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.File("keep.txt");
  tree.File("drop.log");
  tree.Folder("Build/deep");
  tree.File("Build/deep/hidden.txt");
  tree.Folder("src");
  tree.File("src/main.txt");
  tree.File("src/main.LOG");
  Result result = RunVantorFind("-r --exclude build --exclude='*.log' --format=names " +
                                Quote(tree.root()) + " '*'");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Excludes ignore case here: build drops Build, and '*.log' drops main.LOG. hidden.txt matches
  // no exclude itself but goes with its folder. A folder among the results is written with a slash
  // at its end, as src/ shows.
  EXPECT_EQ(SortedLines(result.out),
            (std::vector<std::string>{tree.Path("keep.txt"), tree.Path("src/"),
                                      tree.Path("src/main.txt")}));
}

TEST(VantorFind, MaxDepthStopsTheDescent) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("a/b/c");
  tree.File("top.txt");
  tree.File("a/one.txt");
  tree.File("a/b/two.txt");
  tree.File("a/b/c/three.txt");
  struct Case {
    const char* options;
    std::vector<std::string> found;
  };
  // As find and fd count: 1 is FOLDER's own entries, 0 nothing at all.
  for (const Case& c :
       {Case{"--max-depth 0", {}}, Case{"--max-depth 1", {"top.txt"}},
        Case{"--max-depth=2", {"a/one.txt", "top.txt"}}, Case{"-d 2", {"a/one.txt", "top.txt"}},
        Case{"-r --max-depth 3", {"a/b/two.txt", "a/one.txt", "top.txt"}},
        Case{"-r", {"a/b/c/three.txt", "a/b/two.txt", "a/one.txt", "top.txt"}}}) {
    // Cases without -r still reach a/one.txt, so giving a depth turns on the descent by itself.
    Result result = RunVantorFind(std::string(c.options) + " --format=names " + Quote(tree.root()) +
                                  " '*.txt'");
    ASSERT_EQ(result.exitCode, 0) << c.options << ": " << result.err;
    std::vector<std::string> expected;
    // The lists in the cases must be in sorted order, since they are compared with SortedLines;
    // putting the same root before each name does not change that order.
    for (const auto& name : c.found) expected.push_back(tree.Path(name));
    EXPECT_EQ(SortedLines(result.out), expected) << c.options;
  }
  // Where the value is left out, the option takes the next word, the tree's path, which is no
  // whole number. These therefore end as usage errors too.
  for (const char* bad : {"--max-depth -1", "--max-depth x", "--max-depth", "-d"}) {
    Result result = RunVantorFind(std::string(bad) + " " + Quote(tree.root()) + " '*'");
    EXPECT_EQ(result.exitCode, 2) << bad;
  }
}

// --one-file-system stays on the file system of FOLDER, also where a followed link leads off it.
TEST(VantorFind, OneFileSystemDoesNotDescendIntoAnother) {
  if (const std::string missing = vantor::testing::MissingShm(); !missing.empty())
    GTEST_SKIP() << missing;
  struct stat shm, tmp;
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  ASSERT_EQ(stat(vantor::testing::ShmFolder().c_str(), &shm), 0) << vantor::testing::Errno();
  ASSERT_EQ(stat(tree.root().c_str(), &tmp), 0) << vantor::testing::Errno();
  // Equal device numbers mean that both folders are on one file system, and then there would be no
  // border for the option to stop at.
  if (shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "needs a file system apart from the temporary folder's: it is on "
                 << vantor::testing::ShmFolder();
  TempTree other(vantor::testing::ShmFolder());
  ASSERT_TRUE(other.ok());
  other.File("far.txt");
  tree.File("near.txt");
  tree.Link("elsewhere", other.root());
  for (const char* option : {"--one-file-system", "--mount", "--xdev"}) {
    Result result = RunVantorFind("-L -r " + std::string(option) + " --format=names " +
                                  Quote(tree.root()) + " '*.txt'");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Lines(result.out), (std::vector<std::string>{tree.Path("near.txt")})) << option;
  }
  // The same search without the option does find far.txt, which proves that the link leads there
  // and that its absence above is the option's doing.
  Result across = RunVantorFind("-L -r --format=names " + Quote(tree.root()) + " '*.txt'");
  EXPECT_EQ(SortedLines(across.out),
            (std::vector<std::string>{tree.Path("elsewhere/far.txt"), tree.Path("near.txt")}));
}

}  // namespace
// The bench tree (small) with links, a link cycle and odd names: the same output, byte for
// byte, in every format, whatever the number of jobs.
TEST(VantorFindThreads, JobsChangeNothingInAnyFormat) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  const std::string root = tree.Path("tree");
  ASSERT_EQ(std::system(("python3 " + Quote(VANTOR_SOURCE_DIR "/bench/make-tree") +
                         " --files 4000 --folders 400 --root " + Quote(root) + " >/dev/null")
                            .c_str()),
            0);
  // The link points to the folder that holds it, so a walk with -L would go round for ever unless
  // it notices the cycle.
  tree.Link("tree/back", ".");
  tree.Link("tree/broken", "nowhere");
  tree.File("tree/new\nline.txt", "x");
  tree.File("tree/bad-\xFF.txt", "y");
  for (const char* format : {"--format=json", "--format=table", "--format=names", "-0"}) {
    // With the reports on standard error, their text and order can be compared between runs as
    // well as the results.
    const std::string arguments =
        std::string(format) + " --log=stderr -L -r " + Quote(root) + " '*.*'";
    // One job gives the reference that the runs with 2, 8 and the default number of jobs must
    // repeat. Results found in parallel must thus be put back into the order of a single walk
    // before they are written.
    const Result alone = RunVantorFind("-j 1 " + arguments);
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    // At least 160000 bytes, 40 for each of the 4000 files, so that two empty or badly cut outputs
    // cannot pass as equal.
    ASSERT_GT(alone.out.size(), 4000u * 40) << format;
    for (const char* jobs : {"-j 2", "--jobs 8", ""}) {
      const Result ahead = RunVantorFind(std::string(jobs) + " " + arguments);
      EXPECT_EQ(ahead.exitCode, 0) << ahead.err;
      // Compared inside EXPECT_TRUE so that a failure does not print both outputs, which are
      // hundreds of kilobytes long.
      EXPECT_TRUE(ahead.out == alone.out) << format << " " << jobs << ": the outputs differ";
      EXPECT_EQ(ahead.err, alone.err) << format << " " << jobs;
    }
  }
  EXPECT_EQ(RunVantorFind("-j 0 " + Quote(root) + " '*'").exitCode, 2);
}
