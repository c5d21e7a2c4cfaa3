// The ignore stack on real trees: git's own check-ignore fixture, generated trees compared entry
// by entry with what `git check-ignore` says of them, the tool's own files, nested repositories,
// and ignore files that are no plain readable files.
#include "platform/posix/ignore_stack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../unit/failing_allocator.h"
#include "platform/posix/descriptor.h"
#include "temp_tree.h"

namespace vantor::platform::posix {
namespace {

using testing::HaveGit;
using testing::Shell;
using testing::TempTree;

// A work tree with a home folder of its own beside it, so that the user's git config plays no
// part but the one a test writes.
class GitTree {
 public:
  // Both folders sit side by side in one temporary folder, so the files written into the home
  // folder, and the lists GitIgnored() exchanges with git, are not entries of the walked work
  // tree.
  GitTree() {
    tree_.Folder("home");
    tree_.Folder("w");
  }
  bool Init() const { return Git("init -q") == 0; }
  std::string Path(const std::string& relative) const { return tree_.Path("w/" + relative); }
  std::string Home() const { return tree_.Path("home"); }
  void Folder(const std::string& relative) const { tree_.Folder("w/" + relative); }
  void File(const std::string& relative, const std::string& content = "") const {
    tree_.File("w/" + relative, content);
  }
  // The parent folder is made first. For a bare name such as ".gitconfig" the parent is empty and
  // the call just names the home folder again.
  void HomeFile(const std::string& relative, const std::string& content) const {
    tree_.Folder("home/" + std::filesystem::path(relative).parent_path().string());
    tree_.File("home/" + relative, content);
  }
  // `env -i` drops the runner's whole environment, so that a GIT_DIR or XDG_CONFIG_HOME set there
  // cannot change git's answers; only HOME, PATH and the switch against the system config are
  // handed back. The arguments go to the shell unquoted, which lets callers add redirections but
  // leaves any quoting to them.
  int Git(const std::string& arguments) const {
    const char* path = std::getenv("PATH");
    return Shell("cd '" + tree_.Path("w") + "' && env -i HOME='" + Home() + "' PATH='" +
                 (path ? path : "/usr/bin:/bin") + "' GIT_CONFIG_NOSYSTEM=1 git " + arguments);
  }
  // The paths among `paths` that git says are ignored, or an empty set with `ok` false.
  std::set<std::string> GitIgnored(const std::vector<std::string>& paths, bool* ok) const {
    {
      // The inner block closes the stream, and so flushes it, before git opens the file. Each path
      // ends with a NUL because names may hold spaces and backslashes that a line format would
      // have to quote.
      std::ofstream in(tree_.Path("paths"), std::ios::binary);
      for (const std::string& path : paths) in << path << '\0';
    }
    // check-ignore exits with 0 when at least one path is ignored and with 1 when none is, so both
    // are answers; other statuses are failures. With `-z` the output is NUL-separated and unquoted
    // too, and `--no-index` makes the rules decide even for tracked paths.
    const int status = Git("check-ignore --no-index --stdin -z <'" + tree_.Path("paths") + "' >'" +
                           tree_.Path("ignored") + "'");
    *ok = status == 0 || status == 1;
    std::set<std::string> ignored;
    std::ifstream out(tree_.Path("ignored"), std::ios::binary);
    // git echoes each ignored path just as it was given, so the strings can be looked up directly
    // among the paths the caller passed.
    for (std::string path; std::getline(out, path, '\0');) ignored.insert(path);
    return ignored;
  }
  // The home given to the stack is the one Git() passes as HOME; with different ones, the two
  // sides would read different global ignore files.
  IgnoreSettings Settings() const {
    IgnoreSettings settings;
    settings.home = Home();
    return settings;
  }

 private:
  TempTree tree_;
};

// Takes either AT_FDCWD with a full path or the parent folder's descriptor with a single name.
// O_DIRECTORY makes the open fail on anything but a folder.
Descriptor OpenAt(int at, const std::string& path) {
  return Descriptor(openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The stack's verdict on `path` (relative to `top`, which the stack starts at): the folders on
// the way are pushed as a walk would push them.
bool IgnoredPath(IgnoreStack& stack, const std::string& top, const std::string& path,
                 bool isFolder) {
  // Each call starts the stack afresh at `top`, so one stack can serve many paths. On return the
  // stack still stands in the last folder pushed, and some tests go on to call excluded(), Pop()
  // and Ignored() from there.
  Descriptor fd = OpenAt(AT_FDCWD, top);
  stack.Start(fd.get());
  std::vector<Descriptor> open;
  std::size_t start = 0;
  // For "a/b/one" the loop pushes "a" and then "b", which leaves `start` at 4, and the stack is
  // asked about "one". A path without a slash pushes nothing and is asked about whole. The folders
  // on the way must exist; the last name need not.
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string name = path.substr(start, slash - start);
    // Each folder is opened relative to the one before it, and the vector holds all of them until
    // the verdict is given.
    open.push_back(OpenAt(open.empty() ? fd.get() : open.back().get(), name));
    stack.Push(open.back().get(), name);
  }
  return stack.Ignored(path.substr(start), isFolder);
}

// Every entry below the open folder `fd` (whose path is `prefix`) with the stack's verdict, the
// ignored folders descended too; ".git" left out.
void Collect(IgnoreStack& stack, int fd, const std::string& prefix,
             std::map<std::string, bool>* verdicts) {
  std::vector<std::string> names;
  // fdopendir() takes over the descriptor it gets and closedir() closes it, hence the duplicate:
  // `fd` is still needed below for fstatat() and OpenAt(). The duplicate shares its read position
  // with `fd`, so a folder can be listed only once through the same open descriptor without
  // rewinding.
  if (DIR* listing = fdopendir(dup(fd))) {
    while (const dirent* e = readdir(listing)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name != ".git") names.push_back(name);
    }
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat st;
    // A symbolic link is judged as a link, not as what it points to, so a link to a folder counts
    // as no folder and is not descended.
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool folder = S_ISDIR(st.st_mode);
    (*verdicts)[prefix + name] = stack.Ignored(name, folder);
    if (!folder) continue;
    const Descriptor child = OpenAt(fd, name);
    // The verdict on the folder itself was asked above, while the stack still stood in the parent.
    // Push and Pop must stay paired around the recursion, or the next name in this loop would be
    // judged from the wrong folder.
    stack.Push(child.get(), name);
    Collect(stack, child.get(), prefix + name + "/", verdicts);
    stack.Pop();
  }
}

// Compares the stack's verdict on every entry below `start` (a folder of the work tree, "" for
// its root) with git's; the differences, one a line.
std::string Differences(const GitTree& tree, const std::string& start) {
  IgnoreStack stack(tree.Settings());
  const Descriptor fd = OpenAt(AT_FDCWD, tree.Path(start));
  stack.Start(fd.get());
  std::map<std::string, bool> verdicts;
  // The prefix makes the collected paths relative to the work tree's root even when the walk
  // starts further down, because git runs in the root and reads them from there.
  Collect(stack, fd.get(), start.empty() ? "" : start + "/", &verdicts);
  std::vector<std::string> paths;
  for (const auto& [path, ignored] : verdicts) paths.push_back(path);
  bool ok = false;
  const std::set<std::string> git = tree.GitIgnored(paths, &ok);
  // The failure is returned as a difference, so that a caller expecting "" fails instead of taking
  // the empty set for git's verdict.
  if (!ok) return "git check-ignore failed\n";
  std::string differences;
  for (const auto& [path, ignored] : verdicts)
    if (ignored != git.contains(path))
      differences += path + (ignored ? ": ignored, git keeps it\n" : ": kept, git ignores it\n");
  return differences;
}

// git's t0008-ignores.sh: its fixture and what its cases expect of check-ignore.
TEST(IgnoreStack, DecidesGitsCheckIgnoreCases) {
  if (!HaveGit()) GTEST_SKIP() << "git is not installed";
  GitTree tree;
  ASSERT_TRUE(tree.Init());
  for (const char* folder : {"a/b/ignored-dir", "a/b", "b", "c"}) tree.Folder(folder);
  tree.File(".gitignore", "one\nignored-*\ntop-level-dir/\n");
  tree.File("a/.gitignore", "two*\n*three\n");
  tree.File("a/b/.gitignore",
            "four\nfive\n# this comment should affect the line numbers\nsix\nignored-dir/\n"
            "# and so should this blank line:\n\n!on*\n!two\n");
  tree.File("a/b/ignored-dir/.gitignore", "seven\n");
  tree.File("global-excludes", "globalone\n!globaltwo\nglobalthree\nusually-ignored\n");
  tree.File(".git/info/exclude", "per-repo\n!usually-ignored\n");
  // This lands in the repository's own config, and the relative name is resolved from the work
  // tree's root. The stack has to read that config to find the file: "globalone" has no other rule
  // that ignores it.
  ASSERT_EQ(tree.Git("config core.excludesfile global-excludes"), 0);
  struct Case {
    const char* path;
    bool isFolder;
    bool ignored;
  };
  // Within the .gitignore files the deepest one with a matching rule decides. For "a/b/one" the
  // root's `one` ignores, but a/b's `!on*` matches as well and lies deeper, so it is kept.
  // "a/three-not-this-one" is kept because `*three` must match to the end of the name.
  const Case cases[] = {
      {"one", false, true},
      {"a/one", false, true},
      {"not-ignored", false, false},
      {"a/not-ignored", false, false},
      {"ignored-and-untracked", false, true},
      {"a/ignored-and-untracked", false, true},
      {"a/3-three", false, true},
      {"a/three-not-this-one", false, false},
      {"a/b/on", false, false},  // !on* includes again
      {"a/b/one", false, false},
      {"a/b/one one", false, false},
      {"a/b/two", false, false},
      {"a/b/twooo", false, true},  // a/.gitignore's two*, which a/b's !two does not cover
      {"a/b/not-ignored", false, false},
      {"a/b/ignored-dir", true, true},
      {"a/b/ignored-dir/foo", false, true},  // inside an ignored folder
      {"a/b/ignored-dir/twoooo", false, true},
      {"a/b/ignored-dir/seven", false, true},
      {"top-level-dir", true, true},
      {"per-repo", false, true},
      {"a/per-repo", false, true},
      {"globalone", false, true},
      {"globalthree", false, true},
      {"a/globalthree", false, true},
      {"globaltwo", false, false},
      {"a/globaltwo", false, false},
      {"a/b/globaltwo", false, false},
      {"b/globaltwo", false, false},
      {"c/not-ignored", false, false},
      {"usually-ignored", false, false},  // info/exclude decides over core.excludesFile
  };
  IgnoreStack stack(tree.Settings());
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    // git looks on the disk to tell whether a path is a folder, which rules such as
    // `top-level-dir/` depend on, while the stack takes the caller's word. The file cases need not
    // exist for either side.
    if (c.isFolder) tree.Folder(c.path);
    EXPECT_EQ(IgnoredPath(stack, tree.Path(""), c.path, c.isFolder), c.ignored) << c.path;
    paths.push_back(c.path);
  }
  // The table as git reads the fixture, so that it says what git says.
  bool ok = false;
  const std::set<std::string> git = tree.GitIgnored(paths, &ok);
  ASSERT_TRUE(ok);
  for (const Case& c : cases) EXPECT_EQ(git.contains(c.path), c.ignored) << "git: " << c.path;

  // Started inside the ignored folder ("cd to ignored sub-directory"), as inside any other.
  EXPECT_TRUE(IgnoredPath(stack, tree.Path("a/b/ignored-dir"), "foo", false));
  EXPECT_TRUE(stack.excluded());
  // Rules from above the starting folder count as well: "twooo" needs a/.gitignore, and
  // "globalthree" needs the file named in the repository's config.
  EXPECT_FALSE(IgnoredPath(stack, tree.Path("a/b"), "one", false));
  EXPECT_TRUE(IgnoredPath(stack, tree.Path("a/b"), "twooo", false));
  EXPECT_TRUE(IgnoredPath(stack, tree.Path("a"), "globalthree", false));
}

// Generated trees: random names with the bytes that rules treat specially, random rules of every
// form in nested .gitignore files, info/exclude and the global file; every entry's verdict, from
// the root and from a folder inside, must be git's.
class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  // The entries are made before any rule, because Rules() picks names from `entries_`; the other
  // way round most rules would match nothing. The global file is either git's default one in the
  // home folder or one named in .gitconfig, with a "~" and a space in its path for the stack to
  // resolve.
  void Build(const GitTree& tree) {
    MakeFolder(tree, "", 0);
    for (const std::string& folder : folders_)
      if (Chance(50)) tree.File(folder + ".gitignore", Rules(folder));
    tree.File(".git/info/exclude", Rules(""));
    if (Chance(50)) {
      tree.HomeFile(".config/git/ignore", Rules(""));
    } else {
      tree.HomeFile(".gitconfig", "[core]\n\texcludesFile = \"~/global ignore\"\n");
      tree.HomeFile("global ignore", Rules(""));
    }
  }
  // A folder of the tree (not the root), "" when there is none.
  std::string SomeFolder() {
    // The root is entry 0, since MakeFolder() adds a folder before it descends. With three
    // folders, Pick(2) gives 0 or 1 and so index 1 or 2. With the root alone it would be Pick(0),
    // a division by zero.
    if (folders_.size() < 2) return "";
    const std::string& folder = folders_[1 + Pick(folders_.size() - 1)];
    return folder.substr(0, folder.size() - 1);
  }

 private:
  static constexpr const char* kNames[] = {
      "a",  "b",  "ab",  "x.o", "y.txt", "build",        "a b", "#c",  "!d",      "[e]",
      "f*", "g?", "h\\", "t ",  ".hid",  "node_modules", "Foo", "foo", "z.o.txt",
  };

  // Plain remainders of std::mt19937, whose sequence the standard fixes, rather than the library's
  // distributions, whose results may differ from one standard library to another.
  bool Chance(unsigned percent) { return random_() % 100 < percent; }
  std::size_t Pick(std::size_t n) { return random_() % n; }
  std::string Name() { return kNames[Pick(std::size(kNames))]; }
  std::string OneOf(std::initializer_list<const char*> texts) {
    return *(texts.begin() + Pick(texts.size()));
  }

  void MakeFolder(const GitTree& tree, const std::string& folder, int depth) {
    folders_.push_back(folder);
    std::set<std::string> names;
    // Two to six entries. The set drops repeated names and the loop goes on until enough distinct
    // ones are in, so the count must stay below the number of names in `kNames`.
    const std::size_t count = 2 + Pick(5);
    while (names.size() < count) names.insert(Name());
    for (const std::string& name : names) {
      const std::string path = folder + name;
      entries_.push_back(path);
      // The root is depth 0, so folders nest three deep below it and a path has at most four
      // names.
      if (depth < 3 && Chance(40)) {
        tree.Folder(path);
        MakeFolder(tree, path + "/", depth + 1);
      } else {
        tree.File(path);
      }
    }
  }

  // Makes a name match only itself: "f*" becomes `f\*`, and the escaped space in "t " survives
  // git's trimming of trailing spaces. A leading "#" is left to Rule(). A leading "!" stays as it
  // is, so a rule made from the name "!d" can take back "d" instead.
  static std::string Escape(const std::string& text) {
    std::string escaped;
    for (char c : text) {
      if (c == '*' || c == '?' || c == '[' || c == '\\' || c == ' ') escaped += '\\';
      escaped += c;
    }
    return escaped;
  }

  // An entry below `folder`, relative to it; its name alone when there is none.
  std::string Below(const std::string& folder) {
    std::vector<std::string> below;
    // A folder ends with "/", so "a/" takes "a/b" but not "ab"; the root's "" takes every entry.
    for (const std::string& entry : entries_)
      if (entry.starts_with(folder)) below.push_back(entry.substr(folder.size()));
    return below.empty() ? Name() : below[Pick(below.size())];
  }

  // Picks one of eleven forms and then decorates it. Every form yields at least one character,
  // which front() below relies on.
  std::string Rule(const std::string& folder) {
    std::string body;
    switch (Pick(11)) {
      case 0:
        body = Escape(Name());
        break;
      case 1:
        body = std::string("*") + OneOf({".o", ".txt", "b", "o"});
        break;
      case 2:
        body = OneOf({"?", "??", "a?", "?.o"});
        break;
      case 3:
        body = OneOf({"[a-c]*", "[!a]*", "[^xy]*", "[[:alpha:]]", "*[].]"});
        break;
      case 4:
        body = "**/" + Escape(Name());
        break;
      case 5: {
        const std::string below = Below(folder);
        body = Escape(below.substr(0, below.rfind('/') + 1)) + "**";
        break;
      }
      case 6:
        body = Escape(Name()) + "/**/" + Escape(Name());
        break;
      case 7:
        body = "/" + Escape(Below(folder));
        break;
      case 8: {
        std::string below = Escape(Below(folder));
        const std::size_t slash = below.rfind('/');
        body = slash == std::string::npos ? below + "/*" : below.substr(0, slash) + "/*";
        break;
      }
      case 9:
        body = Chance(30) ? "*" : "*a*";
        break;
      default:
        body = Escape(Below(folder));
        break;
    }
    // The order of these steps matters. The slash must end the pattern, and the "!" must stand
    // before it.
    if (Chance(25)) body += '/';
    if (Chance(30)) body = "!" + body;
    // Runs after the negation: a plain `#c` would be read as a comment and becomes `\#c`, while
    // `!#c` already starts with another character and is left alone.
    if (body.front() == '#') body = "\\" + body;
    // Added last, after the slash, as unescaped trailing spaces that git drops from the pattern.
    if (Chance(10)) body += "  ";
    return body;
  }

  std::string Rules(const std::string& folder) {
    std::string text;
    const std::size_t count = 1 + Pick(5);
    for (std::size_t i = 0; i < count; ++i) {
      if (Chance(5)) text += "# a comment\n";
      if (Chance(5)) text += "\n";
      text += Rule(folder) + "\n";
    }
    return text;
  }

  // All choices draw from this one sequence, so adding or moving a draw changes every later choice
  // of that seed's tree.
  std::mt19937 random_;
  std::vector<std::string> folders_;  // each "" or ending with "/"
  // Files and folders alike, relative to the root and without a trailing slash.
  std::vector<std::string> entries_;
};

TEST(IgnoreStack, AgreesWithGitOnGeneratedTrees) {
  if (!HaveGit()) GTEST_SKIP() << "git is not installed";
  for (unsigned seed = 1; seed <= 40; ++seed) {
    GitTree tree;
    ASSERT_TRUE(tree.Init());
    Generator generator(seed);
    generator.Build(tree);
    EXPECT_EQ(Differences(tree, ""), "") << "seed " << seed << ", from the root";
    const std::string inside = generator.SomeFolder();
    // Without a subfolder the name is "", which would only repeat the comparison from the root.
    if (!inside.empty()) {
      EXPECT_EQ(Differences(tree, inside), "") << "seed " << seed << ", from " << inside;
    }
  }
}

// Whether `folder` lies outside every git work tree (the temporary folder might not).
bool OutsideWorkTrees(const std::string& folder) {
  return Shell("git -C '" + folder + "' rev-parse >/dev/null 2>&1") != 0;
}

TEST(IgnoreStack, ReadsTheToolsFilesEverywhereAndGitsInTheirOwnWorkTree) {
  if (!HaveGit()) GTEST_SKIP() << "git is not installed";
  TempTree tree;
  // Inside a work tree the top .gitignore would count by default, and cases such as "a.log" would
  // not hold.
  if (!OutsideWorkTrees(tree.root())) GTEST_SKIP() << "the temporary folder is in a work tree";
  tree.Folder("sub");
  tree.Folder("repo/inner");
  // The two files are layered: .ignore takes "keep.tmp" and "other.tmp" back from `*.tmp`, then
  // .vantorignore ignores "keep.tmp" again, so only "other.tmp" stays kept.
  tree.File(".ignore", "*.tmp\n!keep.tmp\n!other.tmp\n");
  tree.File(".vantorignore", "keep.tmp\n");  // decides over .ignore
  tree.File(".gitignore", "*.log\n");
  tree.File("sub/.ignore", "!b.tmp\n");
  ASSERT_EQ(Shell("git init -q '" + tree.Path("repo") + "' && git init -q '" +
                  tree.Path("repo/inner") + "'"),
            0);
  tree.File("repo/.gitignore", "*.o\n");
  tree.File("repo/.git/info/exclude", "*.bak\n");
  tree.File("repo/inner/.gitignore", "*.c\n");
  struct Case {
    const char* path;
    bool ignored;             // by default
    bool ignoredGitAnywhere;  // with .gitignore files read outside work trees too
  };
  // The two columns differ only for "a.log" and "sub/a.log", which lie outside both repositories.
  // At a repository's border the outer git rules end even when .gitignore files are read anywhere,
  // whereas .ignore rules reach through: "repo/inner/c.tmp" is still ignored by the top folder's
  // `*.tmp`.
  const Case cases[] = {
      {"a.tmp", true, true},
      {"keep.tmp", true, true},
      {"other.tmp", false, false},
      {"a.log", false, true},
      {"sub/a.tmp", true, true},
      {"sub/b.tmp", false, false},
      {"sub/a.log", false, true},
      {"y.bak", false, false},
      {"repo/x.o", true, true},
      {"repo/x.log", false, false},  // the outer tree's rule
      {"repo/c.tmp", true, true},
      {"repo/y.bak", true, true},
      {"repo/inner/z.o", false, false},  // the outer repository's rule
      {"repo/inner/z.c", true, true},
      {"repo/inner/c.tmp", true, true},
      {"repo/inner/y.bak", false, false},
  };
  for (const bool anywhere : {false, true}) {
    IgnoreSettings settings;
    settings.gitOutsideWorkTree = anywhere;
    IgnoreStack stack(settings);
    for (const Case& c : cases)
      EXPECT_EQ(IgnoredPath(stack, tree.root(), c.path, false),
                anywhere ? c.ignoredGitAnywhere : c.ignored)
          << c.path << (anywhere ? " with .gitignore anywhere" : "");
  }
}

TEST(IgnoreStack, IgnoresEveryEntryNamedGitAndWhatLiesInIgnoredFolders) {
  TempTree tree;
  tree.Folder("out/deep");
  tree.File(".ignore", "out/\n!keep\n");
  tree.File("out/.ignore", "!*\n");  // in an ignored folder: never read
  IgnoreStack stack({});
  for (const bool folder : {true, false}) {
    EXPECT_TRUE(IgnoredPath(stack, tree.root(), ".git", folder));
    EXPECT_TRUE(IgnoredPath(stack, tree.root(), "out/deep/.git", folder));
  }
  EXPECT_FALSE(IgnoredPath(stack, tree.root(), ".gitignore", false));
  EXPECT_TRUE(IgnoredPath(stack, tree.root(), "out", true));
  EXPECT_FALSE(IgnoredPath(stack, tree.root(), "out", false));  // a file of that name is kept
  // The root's `!keep` matches this name but cannot bring back what lies in an ignored folder.
  EXPECT_TRUE(IgnoredPath(stack, tree.root(), "out/keep", false));
  EXPECT_TRUE(IgnoredPath(stack, tree.root(), "out/deep/keep", false));
  // The last call left the stack at out/deep, three levels with the root; two pops lead back to
  // the root, where `!keep` counts again.
  EXPECT_TRUE(stack.excluded());
  stack.Pop();
  stack.Pop();
  EXPECT_FALSE(stack.excluded());
  EXPECT_FALSE(stack.Ignored("keep", false));
  EXPECT_EQ(stack.depth(), 1u);
}

TEST(IgnoreStack, ReadsTheSharedExcludesOfALinkedWorkTree) {
  if (!HaveGit()) GTEST_SKIP() << "git is not installed";
  GitTree tree;
  ASSERT_TRUE(tree.Init());
  // A linked work tree needs a commit to check out, and the empty home folder offers no identity,
  // so one is given on the command line.
  ASSERT_EQ(tree.Git("-c user.name=t -c user.email=t@t commit -q --allow-empty -m x"), 0);
  ASSERT_EQ(tree.Git("worktree add -q ../linked 2>/dev/null"), 0);
  // Written to the main repository only; the stack has to get there through the linked tree's .git
  // file.
  tree.File(".git/info/exclude", "*.bak\n");
  const std::string linked = tree.Path("../linked");
  struct stat st;
  ASSERT_EQ(lstat((linked + "/.git").c_str(), &st), 0);
  ASSERT_TRUE(S_ISREG(st.st_mode)) << "a linked work tree has a .git file";
  IgnoreStack stack(tree.Settings());
  EXPECT_TRUE(IgnoredPath(stack, linked, "q.bak", false));
  EXPECT_FALSE(IgnoredPath(stack, linked, "q.txt", false));
  // Run directly because GitTree::Git() works in the main tree. Status 0 means that git ignores
  // the path too.
  EXPECT_EQ(Shell("cd '" + linked + "' && git check-ignore -q --no-index q.bak"), 0);
}

// Ignore files that are no plain file the walk may read: each is skipped, the walk neither hangs
// nor stops, and the folder's other sources still count.
TEST(IgnoreStack, SkipsIgnoreFilesThatAreNoPlainFiles) {
  GitTree tree;
  ASSERT_TRUE(tree.Init());
  for (const char* folder : {"fifo", "large", "folder"}) tree.Folder(folder);
  // Were the link at .gitignore followed, `*` would ignore everything; that "a" is kept below
  // shows that it was not.
  tree.File("rules", "*\n");
  tree.File("rules2", "b\n");
  ASSERT_EQ(symlink("rules", tree.Path(".gitignore").c_str()), 0);  // not followed, as by git
  // `git init` may have put a file here from its template, and symlink() fails on an existing
  // name. The link's target is resolved from .git/info, so two steps up lead to the work tree.
  std::filesystem::remove(tree.Path(".git/info/exclude"));
  ASSERT_EQ(symlink("../../rules2", tree.Path(".git/info/exclude").c_str()), 0);  // followed
  // A plain open for reading would block on a pipe that has no writer, so a stack that opened it
  // that way would hang here.
  ASSERT_EQ(mkfifo(tree.Path("fifo/.gitignore").c_str(), 0644), 0);
  tree.File("fifo/.ignore", "c\n");
  // Two bytes over the limit, with the rule at the very start: if the first part of the file were
  // used, "d" would be ignored.
  tree.File("large/.gitignore", "d\n" + std::string(IgnoreStack::kMostFileBytes, '#'));
  tree.File("large/.ignore", "e\n");
  tree.Folder("folder/.gitignore");
  tree.File("folder/.ignore", "f\n");
  IgnoreStack stack(tree.Settings());
  EXPECT_FALSE(IgnoredPath(stack, tree.Path(""), "a", false));
  EXPECT_TRUE(IgnoredPath(stack, tree.Path(""), "b", false));
  EXPECT_TRUE(IgnoredPath(stack, tree.Path(""), "fifo/c", false));
  EXPECT_FALSE(IgnoredPath(stack, tree.Path(""), "large/d", false));
  EXPECT_TRUE(IgnoredPath(stack, tree.Path(""), "large/e", false));
  EXPECT_TRUE(IgnoredPath(stack, tree.Path(""), "folder/f", false));
}

TEST(IgnoreStack, SkipsAnIgnoreFileItCannotRead) {
  TempTree tree;
  tree.File(".gitignore", "a\n");
  tree.File(".ignore", "b\n");
  chmod(tree.Path(".ignore").c_str(), 0);
  // A privileged user can read the file in spite of its mode, and then there is nothing to test.
  if (access(tree.Path(".ignore").c_str(), R_OK) == 0) GTEST_SKIP() << "this user reads any file";
  IgnoreSettings settings;
  // There is no repository here, so without this the .gitignore would not count and could not show
  // that the other source is still read.
  settings.gitOutsideWorkTree = true;
  IgnoreStack stack(settings);
  EXPECT_FALSE(IgnoredPath(stack, tree.root(), "b", false));
  EXPECT_TRUE(IgnoredPath(stack, tree.root(), "a", false));
}

TEST(IgnoreStack, LooksOnlyForTheSourcesItIsToldAreThere) {
  TempTree tree;
  tree.Folder("sub");
  tree.File("sub/.ignore", "a\n");
  tree.File("sub/.vantorignore", "b\n");
  IgnoreStack stack({});
  const Descriptor top = OpenAt(AT_FDCWD, tree.root());
  const Descriptor sub = OpenAt(top.get(), "sub");
  stack.Start(top.get());
  unsigned listed = 0;
  // Names that are no source add no bit, not even ".gitignore.bak", which merely begins like one.
  for (const char* name : {".ignore", ".vantorignore", "a", "b", ".gitignore.bak"})
    listed |= IgnoreStack::SourceBit(name);
  EXPECT_EQ(listed, IgnoreStack::kIgnore | IgnoreStack::kVantorIgnore);
  stack.Push(sub.get(), "sub", listed);
  EXPECT_TRUE(stack.Ignored("a", false));
  EXPECT_TRUE(stack.Ignored("b", false));
  stack.Pop();
  // The same folder with one bit fewer: .vantorignore is still on the disk, but its rule for "b"
  // no longer counts. A caller that leaves out a bit loses that file's rules.
  stack.Push(sub.get(), "sub", IgnoreStack::kIgnore);
  EXPECT_TRUE(stack.Ignored("a", false));
  EXPECT_FALSE(stack.Ignored("b", false));
}

TEST(IgnoreStack, ACopyAnswersAsTheStackDidAndGoesOnAlone) {
  TempTree tree;
  tree.Folder("sub/deeper");
  // Anchored to the root, so it matches in the copy only if the copy also keeps the path walked so
  // far.
  tree.File(".ignore", "/sub/x\n");
  tree.File("sub/.ignore", "y\n");
  tree.File("sub/deeper/.ignore", "!y\n");
  IgnoreStack stack({});
  const Descriptor top = OpenAt(AT_FDCWD, tree.root());
  const Descriptor sub = OpenAt(top.get(), "sub");
  const Descriptor deeper = OpenAt(sub.get(), "deeper");
  stack.Start(top.get());
  stack.Push(sub.get(), "sub");
  IgnoreStack copy(stack);
  stack.Pop();
  EXPECT_FALSE(stack.Ignored("y", false));
  EXPECT_TRUE(copy.Ignored("x", false));
  EXPECT_TRUE(copy.Ignored("y", false));
  copy.Push(deeper.get(), "deeper");
  // The deeper `!y` decides over sub's `y`, and "x" here is sub/deeper/x, which `/sub/x` does not
  // cover.
  EXPECT_FALSE(copy.Ignored("y", false));
  EXPECT_FALSE(copy.Ignored("x", false));
  EXPECT_EQ(stack.depth(), 1u);
}

TEST(IgnoreStack, AsksWithoutAllocating) {
  if (!testing::CanFailAllocations()) GTEST_SKIP() << "allocations cannot be failed here";
  TempTree tree;
  tree.Folder("src/app");
  tree.File(".ignore", "*.o\nnode_modules/\n/src/app/gen\n**/app/*.tmp\nsrc/**/*.bak\n!keep.o\n");
  tree.File("src/.ignore", "a?c\n[xy]*.log\n");
  IgnoreStack stack({});
  const Descriptor top = OpenAt(AT_FDCWD, tree.root());
  const Descriptor src = OpenAt(top.get(), "src");
  const Descriptor app = OpenAt(src.get(), "app");
  stack.Start(top.get());
  stack.Push(src.get(), "src");
  stack.Push(app.get(), "app");
  // Built before allocations start to fail, as the string itself allocates.
  const std::string longName = std::string(250, 'l') + ".o";  // longer than the path so far
  std::size_t ignored = 0;
  // Nothing but the stack's own work may allocate until the switch back, so the names are plain C
  // strings, the verdicts are merely summed, and the expectations wait until afterwards.
  testing::FailAllocationAfter(0);
  for (const char* name :
       {"x.o", "keep.o", "gen", "b.tmp", "c.bak", "abc", "y1.log", "main.c", longName.c_str()})
    ignored += stack.Ignored(name, false);
  testing::FailAllocationAfter(-1);
  EXPECT_FALSE(testing::AllocationFailed());
  // All but "keep.o", which `!keep.o` takes back, and "main.c", which no rule matches.
  EXPECT_EQ(ignored, 7u);
}

}  // namespace
}  // namespace vantor::platform::posix
