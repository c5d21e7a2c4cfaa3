// vantor-find's defaults and letters against what the same keystrokes do in find and fd: links
// not followed, depths counted from FOLDER's entries as 1, folders among the results, fd's
// letters, a pattern with a folder in it, and names that no command reads as options.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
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

// What a shell command writes on standard output.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// The names in a program's output, sorted: split at NULs, line ends and blanks, a folder's
// trailing "/" dropped (fd writes one, -0 does not).
std::vector<std::string> Names(const std::string& out) {
  std::vector<std::string> names;
  std::string name;
  for (const char c : out + '\n') {
    if (c != '\0' && c != '\n' && c != ' ') {
      name += c;
      continue;
    }
    if (name.size() > 1 && name.back() == '/') name.pop_back();
    if (!name.empty()) names.push_back(name);
    name.clear();
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// fd's command, where it is installed.
std::string FdCommand() {
  for (const char* name : {"fdfind", "fd"})
    if (std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0)
      return name;
  return "";
}

// The README's own commands that remove what they find: a link to a folder outside the tree
// (and a link to a file there that matches) is not followed, so nothing outside is touched;
// with -L it is, as asked.
TEST(VantorFindDefaults, CommandsThatRemoveWhatIsFoundStayInTheTree) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("inside");
  tree.Folder("outside");
  tree.Link("inside/elsewhere", "../outside");
  tree.Link("inside/link.tmp", "../outside/linked.tmp");
  const std::string cd = "cd " + Quote(tree.Path("inside"));
  for (const std::string& command :
       {std::string("-t f . '*.tmp' --exec-batch rm --"), std::string("-0 . '*.tmp' | xargs -0 rm --")}) {
    for (const char* name : {"inside/own.tmp", "outside/keep.tmp", "outside/linked.tmp"})
      tree.File(name);
    if (!Exists(tree.Path("inside/link.tmp"))) tree.Link("inside/link.tmp", "../outside/linked.tmp");
    Result result = RunVantorFind(command, cd);
    EXPECT_EQ(result.exitCode, 0) << command << ": " << result.err;
    EXPECT_FALSE(Exists(tree.Path("inside/own.tmp"))) << command;
    EXPECT_TRUE(Exists(tree.Path("outside/keep.tmp"))) << command << " reached outside the tree";
    EXPECT_TRUE(Exists(tree.Path("outside/linked.tmp"))) << command << " removed a link's target";
    Result followed = RunVantorFind("-L " + command, cd);
    EXPECT_FALSE(Exists(tree.Path("outside/keep.tmp"))) << "-L " << command << " did not follow";
  }
}

// A PATTERN whose folder part has more than one folder follows no link in any of them unless
// -L: with x/a a link to a folder outside, 'a/b/*.tmp' had listed (and --exec-batch rm removed)
// outside/b/keep.tmp, a link being refused only as the folder part's last folder.
TEST(VantorFindDefaults, APatternsFolderPartFollowsNoLinkInAnyOfItsFolders) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("inside/x");
  tree.Folder("inside/y/a/b");
  tree.Folder("outside/b");
  tree.Link("inside/x/a", "../../outside");
  tree.Link("inside/y/link", "a");
  const std::string cd = "cd " + Quote(tree.Path("inside"));
  for (const char* pattern : {"'a/b/*.tmp'", "'link/b/*.tmp'"}) {
    for (const char* name : {"inside/y/a/b/own.tmp", "outside/b/keep.tmp"}) tree.File(name);
    const Result listed = RunVantorFind(std::string("--format=names . ") + pattern, cd);
    EXPECT_EQ(listed.exitCode, 0) << pattern << ": " << listed.err;
    EXPECT_EQ(listed.err, "") << pattern;
    const std::vector<std::string> own =
        pattern[1] == 'a' ? std::vector<std::string>{"./y/a/b/own.tmp"} : std::vector<std::string>{};
    EXPECT_EQ(SortedLines(listed.out), own) << pattern;
    const Result removed = RunVantorFind(std::string("-t f . ") + pattern + " --exec-batch rm --", cd);
    EXPECT_EQ(removed.exitCode, 0) << pattern << ": " << removed.err;
    EXPECT_TRUE(Exists(tree.Path("outside/b/keep.tmp"))) << pattern << " reached outside the tree";
    // Followed (what rm left): the file outside through x/a, the own one through y/link.
    const Result followed = RunVantorFind(std::string("-L --format=names . ") + pattern, cd);
    EXPECT_EQ(SortedLines(followed.out),
              std::vector<std::string>{pattern[1] == 'a' ? "./x/a/b/keep.tmp" : "./y/link/b/own.tmp"})
        << pattern;
  }
}

// Depths, folders and links as find has them, on a generated tree: the same entries for every
// --min-depth and --max-depth (FOLDER itself is never one), links not followed unless -L (and a
// link that leads nowhere listed under -L too).
TEST(VantorFindDefaults, DepthsFoldersAndLinksAreFindsOnAGeneratedTree) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (const char* folder : {"a/b/c/d", "a/e", "f/g"}) tree.Folder(folder);
  int made = 0;
  for (const char* folder : {"", "a/", "a/b/", "a/b/c/", "a/b/c/d/", "a/e/", "f/", "f/g/"})
    for (const char* name : {"one", ".hidden", "two.dat"})
      tree.File(std::string(folder) + name + std::to_string(made++));
  tree.Link("a/to-file", "../one0");
  tree.Link("a/b/to-folder", "../e");  // no ancestor: find -L descends it once
  tree.Link("f/g/nowhere", "../missing");
  struct Case {
    int minDepth, maxDepth;  // -1: not given
  };
  const Case cases[] = {{-1, -1}, {0, -1}, {1, -1}, {2, -1}, {4, -1}, {-1, 0}, {-1, 1},
                        {-1, 2},  {-1, 3}, {-1, 6}, {2, 2},  {1, 3},  {3, 1}};
  for (const char* links : {"", "-L "}) {
    for (const Case& c : cases) {
      std::string ours = links, theirs = std::string("find ") + links + Quote(tree.root());
      if (c.minDepth >= 0) ours += "--min-depth " + std::to_string(c.minDepth) + " ";
      theirs += " -mindepth " + std::to_string(std::max(c.minDepth, 1));
      if (c.maxDepth >= 0) {
        ours += (c.maxDepth % 2 ? "-d " : "--max-depth ") + std::to_string(c.maxDepth) + " ";
        theirs += " -maxdepth " + std::to_string(c.maxDepth);
      }
      Result result = RunVantorFind(ours + "-0 " + Quote(tree.root()) + " '*'");
      EXPECT_EQ(result.exitCode, 0) << ours << ": " << result.err;
      EXPECT_EQ(result.err, "") << ours;
      const std::vector<std::string> expected = Names(Output(theirs + " -print0 2>/dev/null"));
      if (c.maxDepth < 0 || (c.maxDepth > 0 && c.minDepth <= c.maxDepth)) {
        EXPECT_FALSE(expected.empty()) << theirs << " found nothing";
      }
      EXPECT_EQ(Names(result.out), expected) << ours << " against " << theirs;
    }
  }
  // --max-depth 0 lists nothing, and still names a FOLDER that is not there.
  Result missing = RunVantorFind("--max-depth 0 " + Quote(tree.Path("missing")) + " '*'");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "vantor-find: " + tree.Path("missing") + ": No such file or directory\n");
}

// A PATTERN with a folder in it lists that folder below each level, a level deeper than the one
// that lists it: its results keep to --max-depth and --min-depth as find counts them (-d 1 with
// 'b/*' had listed the entries of FOLDER/b).
TEST(VantorFindDefaults, APatternWithAFolderKeepsToTheDepthsAsFindCountsThem) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (const char* folder : {"b/c/b/d", "a/b/e", "a/x/b"}) tree.Folder(folder);
  for (const char* file : {"b/one", "b/c/b/two", "b/c/b/d/three", "a/b/four", "a/x/b/five"})
    tree.File(file);
  struct Case {
    int minDepth, maxDepth;  // -1: not given
  };
  const Case cases[] = {{-1, 1}, {-1, 2}, {-1, 3}, {-1, 4}, {-1, -1}, {3, 4}, {4, -1}};
  for (const Case& c : cases) {
    std::string ours, theirs = "find " + Quote(tree.root()) + " -mindepth 1";
    if (c.minDepth >= 0) {
      ours += "--min-depth " + std::to_string(c.minDepth) + " ";
      theirs += " -mindepth " + std::to_string(c.minDepth);
    }
    if (c.maxDepth >= 0) {
      ours += "-d " + std::to_string(c.maxDepth) + " ";
      theirs += " -maxdepth " + std::to_string(c.maxDepth);
    }
    Result result = RunVantorFind(ours + "-0 " + Quote(tree.root()) + " 'b/*'");
    EXPECT_EQ(result.exitCode, 0) << ours << ": " << result.err;
    EXPECT_EQ(result.err, "") << ours;
    const std::vector<std::string> expected =
        Names(Output(theirs + " -regextype posix-extended -regex '.*/b/[^/]+' -print0"));
    if (c.maxDepth != 1) {
      EXPECT_FALSE(expected.empty()) << theirs << " found nothing";
    }
    EXPECT_EQ(Names(result.out), expected) << ours << " against " << theirs;
  }
}

// The names of a -print0 listing, sorted, a folder's trailing "/" dropped.
std::vector<std::string> NulNames(const std::string& out) {
  std::vector<std::string> names;
  for (std::size_t from = 0; from < out.size();) {
    std::size_t to = out.find('\0', from);
    if (to == std::string::npos) to = out.size();
    std::string name = out.substr(from, to - from);
    if (name.size() > 1 && name.back() == '/') name.pop_back();
    if (!name.empty()) names.push_back(name);
    from = to + 1;
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `path` is a folder that is also a folder of its own descent from `root` (a link back
// up, or a folder swapped in below itself): find -L names it as a loop and leaves it out, the
// walk lists it and does not enter it again. With `orBelowOne`, also whether any folder on the
// way down to it is one.
bool MetAgainOnItsDescent(const std::string& root, std::string path, bool orBelowOne) {
  for (bool first = true; path.size() > root.size(); first = false) {
    struct stat at, up;
    if ((first || orBelowOne) && stat(path.c_str(), &at) == 0 && S_ISDIR(at.st_mode)) {
      for (std::string p = path.substr(0, path.rfind('/')); p.size() >= root.size();
           p = p.substr(0, p.rfind('/')))
        if (stat(p.c_str(), &up) == 0 && up.st_dev == at.st_dev && up.st_ino == at.st_ino)
          return true;
    }
    if (!orBelowOne) return false;
    path = path.substr(0, path.rfind('/'));
  }
  return false;
}

// On small random trees of folders, files and links (to files, to folders, back up, absolute
// and to nowhere), random sets of -L, -d, --min-depth, -t, -E and PATTERN (with folders in it
// too) list what find lists, except a folder met again on its own descent under -L (above).
TEST(VantorFindDefaults, ListsWhatFindListsOnRandomTrees) {
  const char* const names[] = {"a", "b", "sub", "Ab.txt", "x.txt", "y.log", ".h", "c d", "z.TXT"};
  const char* const patterns[] = {"*",     "a*",      "*.txt",   "?b*",   "*x*",
                                  "sub/*", "a/*.txt", "sub/a/*", "a/b/*", "b/sub/*.txt"};
  const char* const kinds[] = {"", "f", "d", "l"};
  const char* const excluded[] = {"", "", "a*", "sub", "*.log"};
  std::mt19937 random(20261225);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  int compared = 0;
  for (int treeNumber = 0; treeNumber < 30; ++treeNumber) {
    TempTree tree;
    ASSERT_TRUE(tree.ok());
    std::vector<std::string> folders = {""};
    for (int i = 0; i < 40; ++i) {
      const std::string in = folders[pick(folders.size())];
      const std::string name =
          std::string(names[pick(std::size(names))]) + (pick(2) ? std::to_string(pick(4)) : "");
      const std::string relative = in.empty() ? name : in + "/" + name;
      struct stat st;
      if (lstat(tree.Path(relative).c_str(), &st) == 0) continue;
      const std::size_t kind = pick(20);
      if (kind < 7) {
        tree.Folder(relative);
        folders.push_back(relative);
      } else if (kind < 16) {
        tree.File(relative, std::string(pick(3000), 'x'));
      } else {
        const std::string target = pick(8) ? folders[pick(folders.size())] : "nowhere";
        std::string up;  // from the link's folder to the tree's top
        for (char c : in) up += c == '/' ? "/.." : "";
        if (!in.empty()) up = ".." + up + "/";
        tree.Link(relative,
                  pick(4) ? (up.empty() && target.empty() ? "." : up + target) : tree.Path(target));
      }
    }
    for (int trial = 0; trial < 12; ++trial) {
      const bool follow = pick(2);
      const int maxDepth = static_cast<int>(pick(5)) - 1;  // -1: not given
      const int minDepth = static_cast<int>(pick(4));      // 0: not given
      const std::string kind = kinds[pick(std::size(kinds))];
      const std::string pattern = patterns[pick(std::size(patterns))];
      // find's -mindepth keeps its -prune from the levels above it.
      const std::string exclude = minDepth > 1 ? "" : excluded[pick(std::size(excluded))];
      std::string ours = follow ? "-L " : "";
      std::string theirs = std::string("find ") + (follow ? "-L " : "") + Quote(tree.root()) +
                           " -mindepth " + std::to_string(std::max(minDepth, 1));
      if (maxDepth >= 0) {
        ours += "-d " + std::to_string(maxDepth) + " ";
        theirs += " -maxdepth " + std::to_string(maxDepth);
      }
      if (minDepth > 0) ours += "--min-depth " + std::to_string(minDepth) + " ";
      if (!exclude.empty()) {
        ours += "-E " + Quote(exclude) + " ";
        theirs += " -iname " + Quote(exclude) + " -prune -o";
      }
      if (!kind.empty()) {
        ours += "-t " + kind + " ";
        theirs += " -type " + kind;
      }
      const std::size_t slash = pattern.rfind('/');
      if (slash == std::string::npos) {
        theirs += " -iname " + Quote(pattern);
      } else {
        std::string name;
        for (char c : pattern.substr(slash + 1))
          name += c == '*'   ? std::string("[^/]*")
                  : c == '.' ? std::string("\\.")
                             : std::string(1, c);
        theirs += " -iregex " + Quote(".*/" + pattern.substr(0, slash) + "/" + name);
      }
      const Result result = RunVantorFind(ours + "-0 " + Quote(tree.root()) + " " + Quote(pattern));
      ASSERT_EQ(result.exitCode == 2, false) << ours << ": " << result.err;
      std::vector<std::string> listed, found;
      for (const std::string& name : NulNames(result.out))
        if (!follow || !MetAgainOnItsDescent(tree.root(), name, slash != std::string::npos))
          listed.push_back(name);
      for (const std::string& name : NulNames(Output(theirs + " -print0 2>/dev/null")))
        if (!follow || !MetAgainOnItsDescent(tree.root(), name, false)) found.push_back(name);
      EXPECT_EQ(listed, found) << ours << Quote(pattern) << " against " << theirs;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 360);
}

// find / -xdev -name passwd lists the folder /usr/share/doc/passwd; so does vantor-find, and the
// searched folder itself is never a result.
TEST(VantorFindDefaults, FoldersAreResultsButNeverTheSearchedFolder) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("passwd/inner");
  tree.Folder("doc/passwd");
  tree.Folder("etc-passwd");
  tree.File("etc-passwd/passwd");
  Result all = RunVantorFind("--format=names " + Quote(tree.root()) + " passwd");
  EXPECT_EQ(SortedLines(all.out),
            (std::vector<std::string>{tree.Path("doc/passwd/"), tree.Path("etc-passwd/passwd"),
                                      tree.Path("passwd/")}));
  Result files = RunVantorFind("-t f --format=names " + Quote(tree.root()) + " passwd");
  EXPECT_EQ(Lines(files.out), (std::vector<std::string>{tree.Path("etc-passwd/passwd")}));
  Result itself = RunVantorFind("--format=names " + Quote(tree.Path("passwd")) + " passwd");
  EXPECT_EQ(itself.exitCode, 0) << itself.err;
  EXPECT_EQ(itself.out, "");
}

// Each of fd's letters does what its long form does, and what fd does with it: the same names
// from the same tree (fd with -H -I, which lists what vantor-find lists: hidden entries, no
// ignore file read).
TEST(VantorFindLetters, EachOfFdsLettersDoesWhatItDoesInFd) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("a/b");
  tree.Folder("skip");
  tree.File("a/b/c.txt");
  tree.File("a/x.txt");
  tree.File("C.TXT");
  tree.File(".hidden.txt");
  tree.File("skip/in.txt");
  tree.File(".gitignore", "a\n*.txt\n");
  ASSERT_TRUE(tree.SizedFile("big.bin", 2000));
  tree.Link("lnk", "a");
  struct Case {
    std::string letter, word, fd;  // vantor-find's short and long forms, and fd's options
    std::string pattern;
    bool changes;  // gives other names than no option
  };
  const std::vector<Case> cases = {
      {"-d 2", "--max-depth 2", "-d 2", "*", true},
      {"-E skip", "--exclude skip", "-E skip", "*", true},
      {"-L", "--follow", "-L", "*", true},
      {"-a", "--absolute-path", "-a", "*", true},
      {"-H", "--hidden", "", "*", false},
      {"-I", "--no-ignore", "", "*", false},
      {"-t d", "--type d", "-t d", "*", true},
      {"-S +1k", "--size +1k", "-S +1k", "*", true},
      {"-s", "--case-sensitive", "-s", "c.txt", true},
      {"-i", "--ignore-case", "-i", "c.txt", false},
      {"-0", "--print0", "-0", "*", false},
      {"-x echo \\;", "--exec echo \\;", "-x echo \\;", "*.txt", false},
      {"-X echo \\;", "--exec-batch echo \\;", "-X echo \\;", "*.txt", false},
      {"-j 1", "--jobs 1", "-j 1", "*", false},
      {"-q", "--quiet", "-q", "*", true},
  };
  const std::string cd = "cd " + Quote(tree.root());
  const std::string fd = FdCommand();
  for (const Case& c : cases) {
    const bool bare = c.letter[1] == '0' || c.letter[1] == 'x' || c.letter[1] == 'X' ||
                      c.letter[1] == 'q';
    const std::string format = bare ? " " : " --format=names ";
    const std::string operands = " . " + Quote(c.pattern);
    Result letter = RunVantorFind(c.letter + format + operands, cd);
    ASSERT_EQ(letter.exitCode, 0) << c.letter << ": " << letter.err;
    Result word = RunVantorFind(c.word + format + operands, cd);
    EXPECT_EQ(letter.out, word.out) << c.letter << " against " << c.word;
    Result plain = RunVantorFind("--format=names" + operands, cd);
    EXPECT_EQ(Names(letter.out) != Names(plain.out), c.changes) << c.letter;
    if (!fd.empty()) {
      const std::string theirs =
          cd + " && " + fd + " -H -I " + c.fd + " --glob " + Quote(c.pattern) + " .";
      EXPECT_EQ(Names(letter.out), Names(Output(theirs))) << c.letter << " against " << theirs;
    }
  }
  if (fd.empty()) GTEST_SKIP() << "fd is not installed: the letters were not compared with fd's";
}

// No short letter of vantor-find means something else in fd: every letter that fd also has is
// the short form of the same option there (--jobs is fd's --threads).
TEST(VantorFindLetters, NoLetterMeansAnythingElseThanInFd) {
  const std::string fd = FdCommand();
  if (fd.empty()) GTEST_SKIP() << "fd is not installed";
  // "  -x, --exec <cmd>..." in fd's help, "  -x,--exec CMD ..." in ours.
  const auto letters = [](const std::string& help) {
    std::map<char, std::set<std::string>> found;
    for (const std::string& line : Lines(help)) {
      const std::size_t start = line.find_first_not_of(' ');
      if (start != 2 || line.size() < 6 || line[2] != '-' || line[3] == '-' || line[4] != ',')
        continue;
      std::string names = line.substr(5, line.find_first_of(" <", 6) - 5);
      for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find(',', at), names.size());
        const std::string name = names.substr(names.find_first_not_of(' ', at), end - at);
        if (name.rfind("--", 0) == 0) found[line[3]].insert(name.substr(2));
        at = end + 1;
      }
    }
    return found;
  };
  const auto ours = letters(RunVantorFind("--help").out);
  const auto theirs = letters(Output(fd + " --help"));
  ASSERT_GE(ours.size(), 15u);
  ASSERT_GE(theirs.size(), 15u);
  int shared = 0;
  for (const auto& [letter, names] : ours) {
    const auto fds = theirs.find(letter);
    if (fds == theirs.end()) continue;
    ++shared;
    std::set<std::string> same = names;
    if (names.count("jobs")) same.insert("threads");
    bool agrees = false;
    for (const std::string& name : fds->second) agrees = agrees || same.count(name) > 0;
    EXPECT_TRUE(agrees) << "-" << letter << " is --" << *names.begin() << " here, --"
                        << *fds->second.begin() << " in fd";
  }
  EXPECT_GE(shared, 15);
}

// A pattern with a folder in it: each level that has that folder lists it; a level without it
// has nothing to list and says nothing. Only a folder that exists and cannot be read is told,
// and a FOLDER that is not there.
TEST(VantorFindPatterns, APatternWithAFolderIsSilentWhereTheFolderIsNot) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  chmod(tree.root().c_str(), 0755);
  for (const char* folder : {"sub", "other/deep/sub", "plain", "file-named"}) tree.Folder(folder);
  tree.File("sub/a.txt");
  tree.File("other/deep/sub/b.txt");
  tree.File("file-named/sub");  // a file where the folder would be
  const std::string cd = "cd " + Quote(tree.root());
  // Depths count to the result, as find's do: ./sub/a.txt lies at 2, the other at 4.
  const std::pair<const char*, std::vector<std::string>> depths[] = {
      {"", {"./other/deep/sub/b.txt", "./sub/a.txt"}},
      {"-d 1 ", {}},
      {"-d 3 ", {"./sub/a.txt"}},
      {"-d 4 ", {"./other/deep/sub/b.txt", "./sub/a.txt"}}};
  for (const auto& [depth, expected] : depths) {
    Result result = RunVantorFind(std::string(depth) + "--format=names . 'sub/*.txt'", cd);
    EXPECT_EQ(result.exitCode, 0) << depth << result.err;
    EXPECT_EQ(result.err, "") << depth;
    EXPECT_EQ(SortedLines(result.out), expected) << depth;
  }
  for (const char* depth : {"", "-d 1 "}) {
    Result missing = RunVantorFind(std::string(depth) + "missing 'sub/*.txt'", cd);
    EXPECT_EQ(missing.exitCode, 1) << depth;
    EXPECT_EQ(missing.err, "vantor-find: missing: No such file or directory\n") << depth;
    Result file = RunVantorFind(std::string(depth) + "file-named/sub 'sub/*.txt'", cd);
    EXPECT_EQ(file.exitCode, 1) << depth;
    EXPECT_EQ(file.err, "vantor-find: file-named/sub: Not a directory\n") << depth;
  }
  tree.Folder("closed/sub");
  chmod(tree.Path("closed/sub").c_str(), 0);
  Result locked = RunVantorFind("--format=names . 'sub/*.txt'", cd, Unprivileged());
  EXPECT_EQ(locked.exitCode, 1);
  EXPECT_EQ(locked.err, "vantor-find: ./closed/sub: Permission denied\n");
  EXPECT_EQ(SortedLines(locked.out),
            (std::vector<std::string>{"./other/deep/sub/b.txt", "./sub/a.txt"}));
  chmod(tree.Path("closed/sub").c_str(), 0755);
}

// A FOLDER whose name begins with "-" gives results that a command would read as options: each
// goes to a command, and out with -0, with "./" in front, as fd writes them.
TEST(VantorFindDash, ResultsBelowAFolderNamedDashGoOutWithDotSlash) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("-");
  tree.Folder("-bar");
  tree.File("-/foo");
  tree.File("-bar/baz");
  const std::string cd = "cd " + Quote(tree.root());
  struct Case {
    const char* arguments;
    std::string out;
  };
  for (const Case& c : {
           Case{"-0 - '*'", std::string("./-/foo\0", 8)},
           Case{"-0 -- -bar '*'", std::string("./-bar/baz\0", 11)},
           Case{"-x printf '[%s|%s]\\n' {} {//} \\; - '*'", "[./-/foo|./-]\n"},
           Case{"--exec-batch printf '[%s]\\n' \\; -- -bar '*'", "[./-bar/baz]\n"},
           Case{"--format=names - '*'", "-/foo\n"},  // for people: as typed
       }) {
    Result result = RunVantorFind(c.arguments, cd);
    EXPECT_EQ(result.exitCode, 0) << c.arguments << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.arguments;
  }
}

}  // namespace
