// vantor-find's options as users of find and fd reach for them, on real trees with every kind of
// entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <sstream>

#include "on_a_terminal.h"
#include "run_vantor_find.h"
#include "temp_tree.h"

namespace {

using vantor::testing::Lines;
using vantor::testing::MissingTerminal;
using vantor::testing::OnATerminal;
using vantor::testing::Quote;
using vantor::testing::Result;
using vantor::testing::RunVantorFind;
using vantor::testing::SortedLines;
using vantor::testing::TempTree;
using vantor::testing::TwoFoldersInListingOrder;

// A tree with one entry of each kind that a test may make: a regular file, a folder with a file
// in it, a fifo, a socket, a link to the file, a link to the folder, a broken link and, where the
// test may make one, a character device. True for the device when it was made.
bool MakeEveryKind(const TempTree& tree) {
  tree.File("file.k", "12345");
  tree.Folder("folder.k");
  tree.File("folder.k/inner.k", "ab");
  EXPECT_EQ(mkfifo(tree.Path("fifo.k").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = tree.Path("socket.k");
  if (socketPath.size() < sizeof address.sun_path) {
    std::strcpy(address.sun_path, socketPath.c_str());
    EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  close(sock);
  tree.Link("link.k", "file.k");
  tree.Link("folderlink.k", "folder.k");
  tree.Link("broken.k", "nowhere");
  return mknod(tree.Path("null.k").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// The kind of each line of JSON output, by FileName.
std::map<std::string, std::string> KindsByName(const std::string& json) {
  std::map<std::string, std::string> kinds;
  for (const std::string& line : Lines(json)) {
    const std::size_t at = line.find("\"FileName\":\"") + 12;
    const std::size_t kind = line.find("\"Kind\":\"");
    EXPECT_NE(kind, std::string::npos) << line;
    kinds[line.substr(at, line.find('"', at) - at)] = line.substr(kind + 8, 1);
  }
  return kinds;
}

TEST(VantorFindKinds, EveryFormatTellsTheKindsApartAndTypeSelectsThem) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  if (tree.Path("socket.k").size() >= sizeof(sockaddr_un::sun_path))
    GTEST_SKIP() << "needs a temporary folder whose path leaves room for a socket's name: "
                 << tree.root();
  const bool device = MakeEveryKind(tree);
  const std::string root = Quote(tree.root());
  // Without -t: every entry, folders too, each with its kind; links as themselves (-P).
  std::map<std::string, std::string> expected = {
      {"file.k", "f"},   {"folder.k", "d"}, {"inner.k", "f"},      {"fifo.k", "p"},
      {"socket.k", "s"}, {"link.k", "l"},   {"folderlink.k", "l"}, {"broken.k", "l"}};
  if (device) expected["null.k"] = "c";
  for (const char* options : {"", "-P "}) {
    Result own = RunVantorFind(std::string(options) + "--format=json " + root + " '*.k'");
    EXPECT_EQ(own.exitCode, 0) << own.err;
    EXPECT_EQ(KindsByName(own.out), expected) << options << own.out;
  }
  // -L: a link is what it leads to, and one that leads nowhere is still a link, with no report
  // (as with find -L).
  expected["link.k"] = "f";
  expected["folderlink.k"] = "d";
  Result all = RunVantorFind("-L --format=json " + root + " '*.k'");
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(KindsByName(all.out), expected) << all.out;

  struct Case {
    const char* options;
    std::vector<std::string> found;
  };
  std::vector<Case> cases = {
      {"-L -t f", {"file.k", "folder.k/inner.k", "folderlink.k/inner.k", "link.k"}},
      {"-t f", {"file.k", "folder.k/inner.k"}},
      {"-L -t d", {"folder.k", "folderlink.k"}},  // a followed link is what it leads to
      {"-t d", {"folder.k"}},
      {"-t d -P", {"folder.k"}},
      {"--type=p -t s", {"fifo.k", "socket.k"}},
      {"-P -t l", {"broken.k", "folderlink.k", "link.k"}},
      {"-t l", {"broken.k", "folderlink.k", "link.k"}},
      {"-L -t l", {"broken.k"}},  // followed, only the link that leads nowhere is left
  };
  if (device) cases.push_back({"-t c", {"null.k"}});
  for (const Case& c : cases) {
    Result result = RunVantorFind(std::string(c.options) + " -0 " + root + " '*.k'");
    ASSERT_EQ(result.exitCode, 0) << c.options << ": " << result.err;
    std::vector<std::string> found;
    for (std::size_t at = 0, end; (end = result.out.find('\0', at)) != std::string::npos;
         at = end + 1)
      found.push_back(
          result.out.substr(at + tree.root().size() + 1, end - at - tree.root().size() - 1));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.found) << c.options;
  }
  // The table's kind letters, and a folder's size left blank; names end a folder with "/".
  Result table = RunVantorFind("-t d -t p " + root + " '*.k'");
  EXPECT_NE(table.out.find("0 p    ---A  " + tree.Path("fifo.k") + "\n"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("- d    ----  " + tree.Path("folder.k") + "\n"), std::string::npos)
      << table.out;
  EXPECT_EQ(table.out.find("1899"), std::string::npos) << "a folder without its times";
  Result names = RunVantorFind("-t d -P --format=names " + root + " '*.k'");
  EXPECT_EQ(names.out, tree.Path("folder.k") + "/\n");
}

// Recursive without asking, each FOLDER in turn, and the current folder when none is given.
TEST(VantorFindRoots, SearchesEveryFolderGivenInOrderAndBelowIt) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("one/deep");
  tree.Folder("two");
  tree.File("one/a.txt");
  tree.File("one/deep/b.txt");
  tree.File("two/c.txt");
  Result both = RunVantorFind("--format=names " + Quote(tree.Path("two")) + " " +
                              Quote(tree.Path("one")) + " '*.txt'");
  ASSERT_EQ(both.exitCode, 0) << both.err;
  EXPECT_EQ(Lines(both.out),
            (std::vector<std::string>{tree.Path("two/c.txt"), tree.Path("one/deep/b.txt"),
                                      tree.Path("one/a.txt")}));
  Result alone = RunVantorFind("--max-depth 1 --format=names " + Quote(tree.Path("one")) + " " +
                               Quote(tree.Path("two")) + " '*.txt'");
  EXPECT_EQ(Lines(alone.out),
            (std::vector<std::string>{tree.Path("one/a.txt"), tree.Path("two/c.txt")}));
  Result here = RunVantorFind("--format=names '*.txt'", "cd " + Quote(tree.Path("one")));
  EXPECT_EQ(Lines(here.out), (std::vector<std::string>{"./deep/b.txt", "./a.txt"}));
  // A missing FOLDER among them is named; the others are searched.
  Result missing = RunVantorFind("--format=names " + Quote(tree.Path("gone")) + " " +
                                 Quote(tree.Path("two")) + " '*.txt'");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "vantor-find: " + tree.Path("gone") + ": No such file or directory\n");
  EXPECT_EQ(Lines(missing.out), (std::vector<std::string>{tree.Path("two/c.txt")}));
}

TEST(VantorFindExec, RunsTheCommandForEachResultWithThePlaceholders) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("sub");
  tree.File("sub/a.tar.gz");
  tree.File("sub/.profile");
  tree.File("sub/it's \"odd\" $HOME.txt");
  Result result = RunVantorFind("--exec printf '%s|%s|%s|%s|%s\\n' {} {/} {//} {.} {/.} \\; " +
                                Quote(tree.Path("sub")) + " '*'");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string s = tree.Path("sub");
  EXPECT_EQ(SortedLines(result.out),
            (std::vector<std::string>{
                s + "/.profile|.profile|" + s + "|" + s + "/.profile|.profile",
                s + "/a.tar.gz|a.tar.gz|" + s + "|" + s + "/a.tar|a.tar",
                s + "/it's \"odd\" $HOME.txt|it's \"odd\" $HOME.txt|" + s + "|" + s +
                    "/it's \"odd\" $HOME|it's \"odd\" $HOME",
            }));
  // Without a placeholder the name comes last; without ";" the command runs to the end.
  Result plain = RunVantorFind(Quote(tree.Path("sub")) + " '*.gz' --exec echo name:");
  EXPECT_EQ(plain.out, "name: " + s + "/a.tar.gz\n") << plain.err;
  // A command that fails, or cannot be started, makes the exit status 1; the others still run.
  Result failing = RunVantorFind("--exec test -f {}.nothing \\; " + Quote(s) + " '*'");
  EXPECT_EQ(failing.exitCode, 1);
  EXPECT_EQ(failing.err, "");
  // (On a PATH of the system's own folders: one that the user cannot search would make it
  // "Permission denied".)
  Result absent = RunVantorFind("--exec no-such-program-here \\; " + Quote(s) + " '*.gz'",
                                "export PATH=/usr/bin:/bin");
  EXPECT_EQ(absent.exitCode, 1);
  EXPECT_EQ(absent.err, "vantor-find: no-such-program-here: No such file or directory\n");
}

// As few commands as the system's limit on a command line allows: one for a few results, more
// once their names pass the limit, and every result in exactly one of them.
TEST(VantorFindExec, BatchRunsAsFewCommandsAsTheLimitAllows) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (int i = 0; i < 300; ++i) tree.File("few" + std::to_string(i));
  Result few =
      RunVantorFind("--exec-batch sh -c 'echo $#' counter \\; " + Quote(tree.root()) + " 'few*'");
  ASSERT_EQ(few.exitCode, 0) << few.err;
  EXPECT_EQ(few.out, "300\n");
  // About 3 MB of names: more than the usual limit of 2 MB, arguments and environment together.
  const long limit = sysconf(_SC_ARG_MAX);
  if (limit <= 0 || limit > (4 << 20)) GTEST_SKIP() << "a limit too large to pass here";
  const std::string padding(200, 'p');
  const int count = static_cast<int>(limit / 200 * 3 / 2);
  for (int i = 0; i < count; ++i) tree.File("many" + std::to_string(i) + padding);
  Result many =
      RunVantorFind("--exec-batch sh -c 'echo $#' counter \\; " + Quote(tree.root()) + " 'many*'");
  ASSERT_EQ(many.exitCode, 0) << many.err;
  const std::vector<std::string> counts = Lines(many.out);
  EXPECT_GE(counts.size(), 2u);
  EXPECT_LE(counts.size(), 3u) << "not as few as the limit allows";
  int sum = 0;
  for (const std::string& line : counts) sum += std::stoi(line);
  EXPECT_EQ(sum, count);
}

TEST(VantorFindFilters, SizeAndWriteTime) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (const auto& [name, size] :
       std::vector<std::pair<std::string, std::uint64_t>>{{"0", 0},
                                                          {"999", 999},
                                                          {"1000", 1000},
                                                          {"1024", 1024},
                                                          {"1048576", 1048576},
                                                          {"1000000", 1000000}})
    ASSERT_TRUE(tree.SizedFile(name, size));
  tree.Folder("folder");
  ASSERT_EQ(mkfifo(tree.Path("fifo").c_str(), 0644), 0);
  tree.Link("link", "999");
  struct Case {
    const char* options;
    std::vector<std::string> found;
  };
  // The names each set of options gives out, sorted.
  const auto expectFound = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      Result result =
          RunVantorFind(std::string(c.options) + " --format=names " + Quote(tree.root()) + " '*'");
      ASSERT_EQ(result.exitCode, 0) << c.options << ": " << result.err;
      std::vector<std::string> expected;
      for (const std::string& name : c.found) expected.push_back(tree.Path(name));
      EXPECT_EQ(SortedLines(result.out), expected) << c.options;
    }
  };
  expectFound({
      {"-S +1k", {"1000", "1000000", "1024", "1048576"}},
      {"-S +1ki", {"1000000", "1024", "1048576"}},
      {"--size=-1000", {"0", "1000", "999"}},
      {"-S 1000", {"1000"}},
      {"-S 1M", {"1000000"}},
      {"-S 1mib", {"1048576"}},
      {"-S 1kb", {"1000"}},  // a b after the unit changes nothing
      {"-S +1k -S -1ki", {"1000", "1024"}},
      {"-t d -t f -t p -S -1", {"0"}},  // a folder or a fifo passes no size
      {"-P -S 3", {}},                  // nor a link's own size
      {"-S 999", {"999"}},
      {"-L -S 999", {"999", "link"}},  // a link followed is its file
  });

  // Write times: now, two hours ago, three days ago, and in 2000.
  const std::time_t now = std::time(nullptr);
  for (const auto& [name, age] : std::vector<std::pair<std::string, std::time_t>>{
           {"0", 0}, {"999", 2 * 3600}, {"1000", 3 * 86400}, {"1024", now - 946684800}}) {
    const timespec times[2] = {{0, UTIME_OMIT}, {now - age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tree.Path(name).c_str(), times, 0), 0);
  }
  expectFound({
      {"--changed-within 1h", {"0", "1000000", "1048576", "fifo", "folder/", "link"}},
      {"--changed-within 1d -S -1000", {"0", "999"}},
      {"-L --changed-within 1d -S -1000", {"0", "999", "link"}},
      {"--changed-within 1h30min --changed-before 1min", {}},
      {"--changed-before 1w", {"1024"}},
      {"--changed-before 2d --changed-within '2000-06-01 10:00:00'", {"1000"}},
      {"--changed-before 2000-01-02", {"1024"}},
  });
}

// A second before 1970 is the moment -1, which the conversion of a local time also gives for
// "none": it is a moment like any other.
TEST(VantorFindFilters, MomentsAroundNineteenSeventy) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (const auto& [name, seconds] : std::vector<std::pair<std::string, std::time_t>>{
           {"minus2", -2}, {"minus1", -1}, {"zero", 0}}) {
    tree.File(name);
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tree.Path(name).c_str(), times, 0), 0) << std::strerror(errno);
    struct stat st;
    ASSERT_EQ(stat(tree.Path(name).c_str(), &st), 0) << std::strerror(errno);
    if (st.st_mtime != seconds) GTEST_SKIP() << "the temporary folder keeps no times before 1970";
  }
  struct Case {
    const char* options;
    std::vector<std::string> found;
  };
  for (const Case& c : std::vector<Case>{
           {"--changed-before '1969-12-31 23:59:59'", {"minus2"}},
           {"--changed-within '1969-12-31 23:59:59' --changed-before 1970-01-01", {"minus1"}},
           {"--changed-within '1969-12-31 23:59:58' --changed-before '1969-12-31 23:59:59'",
            {"minus2"}},
           {"--changed-within '1969-12-31T23:59' --changed-before 1d",
            {"minus1", "minus2", "zero"}},
       }) {
    Result result = RunVantorFind(
        std::string(c.options) + " --format=names " + Quote(tree.root()) + " '*'", "export TZ=UTC");
    ASSERT_EQ(result.exitCode, 0) << c.options << ": " << result.err;
    std::vector<std::string> expected;
    for (const std::string& name : c.found) expected.push_back(tree.Path(name));
    EXPECT_EQ(SortedLines(result.out), expected) << c.options;
  }
}

TEST(VantorFindCase, IgnoresTheCaseOfEveryLetterUnlessAskedNotTo) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.File("\xC3\x89t\xC3\xA9.TXT");  // Ete with accents, in capitals where they fit
  tree.File("plain.txt");
  tree.Folder("\xC3\x89X");
  tree.File("\xC3\x89X/inside.txt");
  struct Case {
    const char* options;
    const char* pattern;
    std::vector<std::string> found;
  };
  const std::string ete = "\xC3\x89t\xC3\xA9.TXT";
  for (const Case& c : std::vector<Case>{
           {"", "'\xC3\xA9t\xC3\xA9.txt'", {ete}},
           {"-i", "'\xC3\x89T\xC3\x89.*'", {ete}},
           {"-s", "'\xC3\xA9t\xC3\xA9.txt'", {}},
           {"--case-sensitive", "'*.TXT'", {ete}},
           {"-s", "'\xC3\x89t\xC3\xA9.TXT'", {ete}},
           {"--exclude '\xC3\xA9x'", "'*.txt'", {ete, "plain.txt"}},  // --exclude folds too
           {"-s --exclude '\xC3\xA9x'", "'*.txt'", {"\xC3\x89X/inside.txt", "plain.txt"}},
       }) {
    Result result = RunVantorFind(std::string(c.options) + " --format=names " + Quote(tree.root()) +
                                  " " + c.pattern);
    ASSERT_EQ(result.exitCode, 0) << c.options << ": " << result.err;
    std::vector<std::string> expected;
    for (const std::string& name : c.found) expected.push_back(tree.Path(name));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedLines(result.out), expected) << c.options << " " << c.pattern;
  }
}

TEST(VantorFindCounts, QuietMaxResultsAndMinDepth) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  chmod(tree.root().c_str(), 0755);
  // The folder listed first holds the matches; the one after it cannot be read: a search that
  // ends once it has what it was asked for never meets it.
  const auto [first, second] = TwoFoldersInListingOrder(tree);
  chmod(tree.Path(first).c_str(), 0755);
  tree.Folder(first + "/deeper");
  chmod(tree.Path(first + "/deeper").c_str(), 0755);
  tree.File(first + "/deeper/d.txt");
  tree.File(first + "/a.txt");
  tree.File(first + "/b.txt");
  tree.File("top.txt");
  chmod(tree.Path(second).c_str(), 0);
  if (const std::string missing = vantor::testing::MissingUnprivilegedRun(tree.root());
      !missing.empty())
    GTEST_SKIP() << missing;
  const std::string root = Quote(tree.root()), user = vantor::testing::Unprivileged();
  const std::string locked = "vantor-find: " + tree.Path(second) + ": Permission denied\n";

  Result quiet = RunVantorFind("-q " + root + " '*.txt'", "", user);
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  Result none = RunVantorFind("--quiet " + Quote(tree.Path(first)) + " '*.none'", "", user);
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out + none.err, "");
  for (const auto& [options, count] :
       std::vector<std::pair<std::string, std::size_t>>{{"-1", 1}, {"--max-results 2", 2}}) {
    Result limited = RunVantorFind(options + " --format=names " + root + " '*.txt'", "", user);
    EXPECT_EQ(limited.exitCode, 0) << options;
    EXPECT_EQ(limited.err, "") << options;
    EXPECT_EQ(Lines(limited.out).size(), count) << options << ": " << limited.out;
  }
  Result all = RunVantorFind("--max-results 10 --format=names " + root + " '*.txt'", "", user);
  EXPECT_EQ(all.exitCode, 1);
  EXPECT_EQ(all.err, locked);
  EXPECT_EQ(Lines(all.out).size(), 4u);

  chmod(tree.Path(second).c_str(), 0755);
  // Depths as find counts them: FOLDER's own entries are at depth 1.
  for (const auto& [depth, found] : std::vector<std::pair<int, std::vector<std::string>>>{
           {0, {first + "/a.txt", first + "/b.txt", first + "/deeper/d.txt", "top.txt"}},
           {1, {first + "/a.txt", first + "/b.txt", first + "/deeper/d.txt", "top.txt"}},
           {2, {first + "/a.txt", first + "/b.txt", first + "/deeper/d.txt"}},
           {3, {first + "/deeper/d.txt"}},
           {4, {}}}) {
    Result result = RunVantorFind("--min-depth " + std::to_string(depth) + " --format=names " +
                                  root + " '*.txt'");
    std::vector<std::string> expected;
    for (const std::string& name : found) expected.push_back(tree.Path(name));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedLines(result.out), expected) << depth;
  }
}

TEST(VantorFindTerminal, HeaderAndColoursOnATerminalOnly) {
  if (const std::string missing = MissingTerminal(); !missing.empty()) GTEST_SKIP() << missing;
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("sub");
  tree.File("sub/a.tar");
  ASSERT_EQ(mkfifo(tree.Path("fifo.tar").c_str(), 0644), 0);
  const std::string header = "Modified                  Size            Kind Attr  Name";
  const std::string plain = OnATerminal({"--color=never", tree.root(), "*.tar"});
  EXPECT_EQ(plain.find(header), 0u) << plain;
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  // From LS_COLORS; what is no colour code in it is left out.
  const std::vector<std::string> colors = {"LS_COLORS=di=01;34:pi=33:*.tar=01;31:fi=\x1b]0;x"};
  const std::string colored = OnATerminal({"--format=names", tree.root(), "*.tar"}, colors);
  EXPECT_NE(colored.find("\x1b[01;34m" + tree.root() + "/sub/\x1b[0m\x1b[01;31ma.tar\x1b[0m"),
            std::string::npos)
      << colored;
  EXPECT_NE(colored.find("\x1b[33mfifo.tar\x1b[0m"), std::string::npos) << colored;
  EXPECT_EQ(colored.find("\x1b]"), std::string::npos) << colored;
  std::vector<std::string> noColor = colors;
  noColor.push_back("NO_COLOR=1");
  EXPECT_EQ(OnATerminal({"--format=names", tree.root(), "*.tar"}, noColor).find('\x1b'),
            std::string::npos);
  // Into a pipe: no header, no colour, unless asked.
  Result piped = RunVantorFind(Quote(tree.root()) + " '*.tar'");
  EXPECT_EQ(piped.out.find("Modified"), std::string::npos) << piped.out;
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;
  Result always = RunVantorFind("--color=always --format=names " + Quote(tree.root()) + " '*.tar'");
  EXPECT_NE(always.out.find("\x1b["), std::string::npos) << always.out;
  EXPECT_EQ(RunVantorFind("--color=always --format=json " + Quote(tree.root()) + " '*.tar'")
                .out.find('\x1b'),
            std::string::npos);
}

// Names go out exact into a pipe or a file, in colour or not; escaped on a terminal only (and
// always in the table, which is for people).
TEST(VantorFindTerminal, NamesAreEscapedOnATerminalOnly) {
  if (const std::string missing = MissingTerminal(); !missing.empty()) GTEST_SKIP() << missing;
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  const std::string odd =
      "odd\x01"
      "back\\slash\x1b[31m.tar";
  const std::string escaped = "odd\\x01back\\\\slash\\x1b[31m.tar";
  tree.File(odd);
  const std::string colors = "LS_COLORS=di=01;34:*.tar=01;31";
  const std::string folder = "\x1b[01;34m" + tree.root() + "/\x1b[0m";
  struct Case {
    bool terminal;
    const char* options;
    std::string shown;  // the name as written, after its folder
  };
  for (const Case& c : std::vector<Case>{
           {false, "--format=names", odd},
           {false, "--format=names --color=always", "\x1b[01;31m" + odd + "\x1b[0m"},
           {false, "--color=always", "\x1b[01;31m" + escaped + "\x1b[0m"},
           {false, "--color=never", escaped},
           {true, "--format=names", "\x1b[01;31m" + escaped + "\x1b[0m"},
           {true, "--format=names --color=never", escaped},
       }) {
    std::string shown;
    if (c.terminal) {
      std::vector<std::string> arguments;
      std::istringstream words(c.options);
      for (std::string word; words >> word;) arguments.push_back(word);
      arguments.push_back(tree.root());
      arguments.push_back("*.tar");
      shown = OnATerminal(arguments, {colors});
    } else {
      shown = RunVantorFind(c.options + std::string(" ") + Quote(tree.root()) + " '*.tar'",
                            "export " + Quote(colors))
                  .out;
    }
    const bool colored = std::string(c.options).find("never") == std::string::npos &&
                         (c.terminal || std::string(c.options).find("always") != std::string::npos);
    const std::string expected = (colored ? folder : tree.root() + "/") + c.shown;
    EXPECT_NE(shown.find(expected), std::string::npos)
        << (c.terminal ? "on a terminal, " : "into a pipe, ") << c.options << ":\n"
        << shown;
  }
}

// A folder that can be listed by its parent but not entered (the parent can be read, not
// searched), with folders among the results: its own two passes and its parent's lookup of it
// meet it, and it is named once; the dot entries, which are no results, are not looked up.
TEST(VantorFindReports, AFolderThatCannotBeEnteredIsNamedOnce) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("parent/locked");
  tree.File("parent/file");
  chmod(tree.root().c_str(), 0755);
  if (const std::string missing = vantor::testing::MissingUnprivilegedRun(tree.root());
      !missing.empty())
    GTEST_SKIP() << missing;
  chmod(tree.Path("parent").c_str(), 0444);
  const std::string user = vantor::testing::Unprivileged();
  const std::string denied = ": Permission denied";
  for (const char* options : {"--format=json", "-t d --format=json", "-t d -t f -j 1 --format=json",
                              "-t d --format=table"}) {
    Result result =
        RunVantorFind(std::string(options) + " " + Quote(tree.root()) + " '*'", "", user);
    EXPECT_EQ(result.exitCode, 1) << options;
    EXPECT_EQ(SortedLines(result.err),
              (std::vector<std::string>{"vantor-find: " + tree.Path("parent/file") + denied,
                                        "vantor-find: " + tree.Path("parent/locked") + denied}))
        << options;
  }
  chmod(tree.Path("parent").c_str(), 0755);
}

TEST(VantorFindReports, ALinkLoopIsNamedOnce) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Link("l1", "l2");
  tree.Link("l2", "l1");
  tree.File("plain");
  // Not followed, they are two links like any other.
  Result own = RunVantorFind("--format=names " + Quote(tree.root()) + " '*'");
  EXPECT_EQ(own.exitCode, 0) << own.err;
  EXPECT_EQ(SortedLines(own.out),
            (std::vector<std::string>{tree.Path("l1"), tree.Path("l2"), tree.Path("plain")}));
  Result result = RunVantorFind("-L --format=names " + Quote(tree.root()) + " '*'");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, tree.Path("plain") + "\n");
  const std::string loop = ": Too many levels of symbolic links\n";
  EXPECT_EQ(SortedLines(result.err),
            (std::vector<std::string>{
                "vantor-find: " + tree.Path("l1") + loop.substr(0, loop.size() - 1),
                "vantor-find: " + tree.Path("l2") + loop.substr(0, loop.size() - 1)}));
}

// Created is the birth time where the file system records one, whether the search or a thread
// reading ahead of it looked the file up.
TEST(VantorFindTimes, CreatedIsTheBirthTimeWhereTheFileSystemHasOne) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  // Enough folders that the threads reading ahead look most of the files up.
  const timespec times[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01, written today
  for (int i = 0; i < 64; ++i) {
    const std::string name = "sub" + std::to_string(i) + "/old.txt";
    tree.Folder("sub" + std::to_string(i));
    tree.File(name);
    ASSERT_EQ(utimensat(AT_FDCWD, tree.Path(name).c_str(), times, 0), 0);
  }
  struct statx st;
  ASSERT_EQ(statx(AT_FDCWD, tree.Path("sub0/old.txt").c_str(), 0, STATX_BTIME, &st), 0);
  const bool born = st.stx_mask & STATX_BTIME;
  const double today = 25569 + static_cast<double>(std::time(nullptr)) / 86400;
  for (const char* jobs : {"-j 1", "-j 4"}) {
    Result result =
        RunVantorFind(std::string(jobs) + " --format=json " + Quote(tree.root()) + " '*.txt'");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 64u);
    for (const std::string& line : lines) {
      const std::size_t at = line.find("\"Created\":");
      ASSERT_NE(at, std::string::npos) << line;
      const double created = std::stod(line.substr(at + 10));
      if (born) {
        EXPECT_NEAR(created, today, 1.0) << jobs << ": " << line;
      } else {
        EXPECT_EQ(created, 36526) << line;  // the write time, earlier than the change
      }
    }
  }
}

}  // namespace
