// The walk engine on real trees: walked in the search's order, what it hands over equals what
// reading each folder on the spot gives, with any number of threads; its window and its byte
// budget hold; what the walk passes over is cancelled without leaking a descriptor; each lookup
// is made once, by a worker or by the walk.
#include "platform/posix/walk_engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wildcard.h"
#include "temp_tree.h"

namespace vantor::platform::posix {
namespace {

using testing::TempTree;

// One line per entry of the walk, from a lookup made ahead when there is one, else on the spot.
std::string Describe(const FolderRead& read, const std::string& path, std::size_t index,
                     bool useAhead, bool* isFolder, std::size_t* ahead) {
  const Entry& entry = read.entries[index];
  const char* name = read.names.data() + entry.nameOffset;
  auto stat = [&](int flags, bool own, struct stat* st) {
    if (const Lookup* made = useAhead ? read.ahead.Find(index, flags, own) : nullptr) {
      ++*ahead;
      made->Load(st);
      return made->error;
    }
    return fstatat(read.fd.get(), name, st, flags) == 0 ? 0 : errno;
  };
  std::string line = path + name;
  struct stat st;
  bool link = entry.type == DT_LNK;
  *isFolder = entry.type == DT_DIR;
  if (entry.type == DT_UNKNOWN) {
    if (int error = stat(AT_SYMLINK_NOFOLLOW, true, &st))
      return line + " own-error " + std::to_string(error);
    link = S_ISLNK(st.st_mode);
    *isFolder = !link && S_ISDIR(st.st_mode);
  }
  if (*isFolder) return line + " folder";
  if (!WildcardMatch("*.txt", name) && !link) return line + " other";
  if (int error = stat(0, false, &st)) return line + " error " + std::to_string(error);
  *isFolder = S_ISDIR(st.st_mode);
  return line + (link ? " link " : " ") + std::to_string(st.st_mode) + " " +
         std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

struct WalkLog {
  bool useAhead = true;      // false: every lookup on the spot
  bool pauseAtRoot = false;  // gives the workers time to fill the window
  std::vector<std::string> lines;
  std::size_t ahead = 0;  // lookups that came from the read-ahead
};

// Walks as the search does: a folder, each subfolder with everything below it, then the folder's
// own entries. `skip` passes a subfolder over; links back to a folder of the descent are not
// entered.
void Walk(WalkEngine& engine, WalkEngine::Folder* folder, const std::string& path,
          std::vector<std::pair<dev_t, ino_t>>& up, WalkLog& log,
          const std::function<bool(const std::string&)>& skip) {
  int error = 0;
  std::unique_ptr<FolderRead> read = engine.Take(folder, &error);
  ASSERT_TRUE(read || error != 0) << "nothing to give for " << (folder ? "a folder" : "null");
  if (!read) {
    log.lines.push_back("cannot read, errno " + std::to_string(error));
    return;
  }
  if (log.pauseAtRoot && up.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  up.emplace_back(read->ahead.folder.st_dev, read->ahead.folder.st_ino);
  std::vector<std::string> described;
  for (std::size_t i = 0; i < read->entries.size(); ++i) {
    bool isFolder = false;
    described.push_back(Describe(*read, path, i, log.useAhead, &isFolder, &log.ahead));
    const std::string name = read->names.data() + read->entries[i].nameOffset;
    if (!isFolder || name == "." || name == ".." || skip(path + name)) continue;
    struct stat target;
    if (fstatat(read->fd.get(), name.c_str(), &target, 0) != 0) continue;
    bool back = false;
    for (const auto& [dev, ino] : up) back = back || (dev == target.st_dev && ino == target.st_ino);
    if (back) continue;
    log.lines.push_back("enter " + path + name);
    WalkEngine::Folder* below = engine.Child(folder, name);
    if (!below) {
      log.lines.push_back("not read ahead: " + path + name);
      continue;
    }
    Walk(engine, below, path + name + "/", up, log, skip);
  }
  engine.Done(folder);
  up.pop_back();
  for (std::string& line : described) log.lines.push_back(std::move(line));
}

WalkLog WalkWith(const std::string& root, unsigned workers, std::size_t maxFolders = 64,
                 const std::function<bool(const std::string&)>& skip = nullptr,
                 WalkEngine::Counts* counts = nullptr, bool useAhead = true) {
  const bool pause = counts != nullptr;
  WalkEngine::Settings settings;
  settings.workers = workers;
  settings.folderPattern = "*.*";
  settings.filePattern = "*.txt";
  settings.maxFolders = maxFolders;
  auto engine = std::make_shared<WalkEngine>(settings);
  WalkLog log;
  log.useAhead = useAhead;
  log.pauseAtRoot = pause;
  std::vector<std::pair<dev_t, ino_t>> up;
  Walk(
      *engine, engine->Root(root + "/", AT_FDCWD), root + "/", up, log,
      skip ? skip : [](const std::string&) { return false; });
  if (counts) *counts = engine->counts();
  return log;
}

// A tree of many small folders, with links of every kind.
void MakeTree(const TempTree& tree) {
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 6; ++b) {
      const std::string folder = "f" + std::to_string(a) + "/g" + std::to_string(b);
      tree.Folder(folder + "/h");
      for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(
            tree.SizedFile(folder + "/n" + std::to_string(i) + ".txt", a * 100 + b * 10 + i));
        tree.File(folder + "/h/other" + std::to_string(i) + ".dat", "x");
      }
    }
  }
  tree.Link("f0/g0/h/up", "../..");       // back to an ancestor: not entered
  tree.Link("f1/sideways", "../f2/g3");   // a folder elsewhere: entered
  tree.Link("f1/g1/file.txt", "n1.txt");  // a file
  tree.Link("f2/broken.txt", "nowhere");  // broken
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

TEST(WalkEngineThreads, HandsOverWhatReadingOnTheSpotGives) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  MakeTree(tree);
  const WalkLog alone = WalkWith(tree.root(), 0, 64, nullptr, nullptr, false);
  ASSERT_GT(alone.lines.size(), 400u);
  for (unsigned workers : {0u, 1u, 3u, 8u}) {
    const WalkLog ahead = WalkWith(tree.root(), workers);
    EXPECT_EQ(ahead.lines, alone.lines) << workers << " workers";
    EXPECT_GT(ahead.ahead, 100u) << workers << " workers looked up nothing ahead";
  }
  EXPECT_EQ(std::count_if(alone.lines.begin(), alone.lines.end(),
                          [](const std::string& line) { return line.starts_with("not read"); }),
            0)
      << "a subfolder that the walk entered was not read ahead";
}

TEST(WalkEngineThreads, KeepsToItsWindow) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  MakeTree(tree);
  for (std::size_t window : {1u, 3u}) {
    WalkEngine::Counts counts;
    const WalkLog ahead = WalkWith(tree.root(), 8, window, nullptr, &counts);
    EXPECT_EQ(ahead.lines, WalkWith(tree.root(), 0).lines);
    EXPECT_GE(counts.readAhead, window) << "window " << window;
    EXPECT_LE(counts.mostWaiting, window + 1) << "window " << window;  // and the one taken
  }
}

TEST(WalkEngineThreads, DropsWhatTheWalkPassesOver) {
  if (access("/proc/self/fd", R_OK) != 0)
    GTEST_SKIP() << "needs /proc/self/fd to count open descriptors: " << testing::Errno();
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  MakeTree(tree);
  const std::size_t before = OpenDescriptors();
  auto skip = [](const std::string& path) {
    return path.ends_with("g1") || path.ends_with("g4") || path.ends_with("/f3");
  };
  const WalkLog alone = WalkWith(tree.root(), 0, 64, skip);
  for (int round = 0; round < 5; ++round)
    EXPECT_EQ(WalkWith(tree.root(), 6, 64, skip).lines, alone.lines);
  EXPECT_EQ(OpenDescriptors(), before);
}

// A folder passed over cancels the jobs of everything below it that no worker has begun: with
// room for three folders ahead, a walk that goes from the top straight to its last folder (in the
// listing's order) has the three read before it moved on read in vain, and then only that
// folder's subtree.
TEST(WalkEngineThreads, AFolderPassedOverCancelsItsJobs) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  MakeTree(tree);
  WalkEngine::Settings settings;
  settings.workers = 1;
  settings.folderPattern = "*.*";
  settings.maxFolders = 3;
  auto engine = std::make_shared<WalkEngine>(settings);
  int error = 0;
  WalkEngine::Folder* root = engine->Root(tree.root() + "/", AT_FDCWD);
  std::unique_ptr<FolderRead> top = engine->Take(root, &error);
  ASSERT_TRUE(top);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the window fills
  EXPECT_EQ(engine->counts().readAhead, 3u);
  std::string last;
  for (const Entry& entry : top->entries)
    if (entry.type == DT_DIR && top->names[entry.nameOffset] == 'f')
      last = top->names.data() + entry.nameOffset;
  WalkEngine::Folder* lastFolder = engine->Child(root, last);
  ASSERT_NE(lastFolder, nullptr);
  EXPECT_GT(engine->counts().cancelled, 0u);
  WalkLog log;
  std::vector<std::pair<dev_t, ino_t>> up;
  Walk(*engine, lastFolder, tree.root() + "/" + last + "/", up, log,
       [](const std::string&) { return false; });
  engine->Done(root);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const WalkEngine::Counts counts = engine->counts();
  // Its g0 to g5 and their h; f1 holds a link to f2/g3, which holds h.
  const std::size_t below = 6 * 2 + (last == "f1" ? 2 : 0);
  EXPECT_EQ(counts.readAhead + counts.readByCaller, 1 + 3 + 1 + below);
}

TEST(WalkEngineThreads, AFolderThatCannotBeOpenedGivesItsError) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  WalkEngine::Settings settings;
  settings.workers = 2;
  settings.folderPattern = "*.*";
  WalkEngine engine(settings);
  int error = 0;
  EXPECT_EQ(engine.Take(engine.Root(tree.Path("missing/"), AT_FDCWD), &error), nullptr);
  EXPECT_EQ(error, ENOENT);
}

// A system that starts no thread, or fewer than asked: the walk does every job itself and hands
// over the same.
TEST(WalkEngineThreads, ThreadsThatCannotBeStartedOnlySlowTheWalk) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  MakeTree(tree);
  const WalkLog alone = WalkWith(tree.root(), 0);
  for (int allowed : {0, 1}) {
    WalkEngine::Settings settings;
    settings.workers = 4;
    settings.folderPattern = "*.*";
    settings.filePattern = "*.txt";
    settings.mayStartThread = [left = allowed]() mutable { return left-- > 0; };
    auto engine = std::make_shared<WalkEngine>(settings);
    EXPECT_EQ(engine->counts().threadsStarted, static_cast<std::size_t>(allowed));
    WalkLog log;
    std::vector<std::pair<dev_t, ino_t>> up;
    Walk(*engine, engine->Root(tree.root() + "/", AT_FDCWD), tree.root() + "/", up, log,
         [](const std::string&) { return false; });
    EXPECT_EQ(log.lines, alone.lines) << allowed << " threads";
  }
}

struct SpreadCase {
  const char* pattern;
  LetterCase letterCase;
  bool matchesText;  // "*.txt" files match
};

// The lookups of a big folder's file pass, made in chunks by the workers and the walk, are those
// the find would make for each match, with the search's letter case, and each is made once.
TEST(WalkEngineThreads, SpreadLookupsAreMadeOnceForEachMatch) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  const std::size_t files = 12 * WalkEngine::kChunk;
  for (std::size_t i = 0; i < files; ++i)
    ASSERT_TRUE(tree.SizedFile(std::to_string(i) + (i % 2 ? ".dat" : ".txt"), i % 1009));
  tree.Folder("folder.txt");
  tree.Link("link.txt", "4.txt");
  tree.Link("broken.txt", "nowhere");
  Descriptor fd(open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  FolderReading folder;
  std::vector<char> buffer(kEntryBufferSize);
  ASSERT_TRUE(ReadFolder(fd.get(), buffer.data(), folder));
  for (const SpreadCase& c : {SpreadCase{"*.txt", LetterCase::kExact, true},
                              SpreadCase{"*.TXT", LetterCase::kExact, false},
                              SpreadCase{"*.TXT", LetterCase::kAsciiIgnored, true}}) {
    WalkEngine::Settings settings;
    settings.workers = 3;
    settings.letterCase = c.letterCase;
    auto engine = std::make_shared<WalkEngine>(settings);
    std::unique_ptr<WalkEngine::Lookups> spread =
        engine->Spread(fd.get(), folder, nullptr, c.pattern);
    ASSERT_TRUE(spread);
    // Time for the workers to fill the budget before the walk asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Wildcard pattern(c.pattern, c.letterCase);
    std::size_t wanted = 0, byWalk = 0, made = 0;
    for (std::size_t i = 0; i < folder.entries.size(); ++i) {
      const char* name = folder.names.data() + folder.entries[i].nameOffset;
      if (folder.entries[i].type == DT_DIR || !pattern.Matches(name)) continue;
      ++wanted;
      const Lookup* lookup = spread->Find(i, 0, false);
      if (!lookup) {
        ++byWalk;
        continue;
      }
      ++made;
      struct stat st;
      const int error = fstatat(fd.get(), name, &st, 0) == 0 ? 0 : errno;
      EXPECT_EQ(lookup->error, error) << name;
      if (error == 0) {
        EXPECT_EQ(lookup->size, st.st_size) << name;
        EXPECT_EQ(lookup->ino, st.st_ino) << name;
      }
    }
    spread.reset();
    const WalkEngine::Counts counts = engine->counts();
    EXPECT_EQ(wanted > 0, c.matchesText) << c.pattern;
    EXPECT_EQ(counts.lookupsMade, made) << c.pattern << ": made and not used, or made twice";
    EXPECT_EQ(made + byWalk, wanted) << c.pattern;
    if (c.matchesText) {
      EXPECT_GT(made, WalkEngine::kChunk) << c.pattern;
    }
  }
}

// Rows of some 300 bytes an entry, as a file pass's JSON rows take.
class WideRows final : public WalkEngine::Finisher {
 public:
  void Finish(FolderRead& read, std::string_view, std::size_t most) override {
    for (const Entry& entry : read.entries) {
      read.rows.append(read.names.data() + entry.nameOffset).append(300, ' ');
      if (read.rows.size() > most) return;
    }
    read.rowResults = read.entries.size();
    read.firstGiven = 0;
    read.rowsMade = true;
  }
};

// Made ahead and untaken, readings, lookups and rows keep to the byte budget whatever the
// folder's size: a folder whose reading is bigger than a worker's share is left to the walk, and
// its lookups (and, with a finisher, its rows) are made a chunk at a time.
TEST(WalkEngineThreads, KeepsToItsByteBudgetOnABigFolder) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  const std::size_t files = 200000;
  tree.Folder("big");
  for (std::size_t i = 0; i < files; ++i)
    ASSERT_TRUE(tree.SizedFile("big/" + std::string(24, 'n') + std::to_string(i) + ".txt", 1));
  // The bounds hold on every try. How far the workers got ahead depends on the cores other
  // programs leave them (other tests beside this one): it is judged on the best of three tries.
  const auto tryOnce = [&](std::size_t budget, bool rows, std::string& short_) {
    WalkEngine::Settings settings;
    settings.workers = 4;
    settings.folderPattern = "*.*";
    settings.filePattern = "*.txt";
    settings.budget = budget;
    if (rows) settings.newFinisher = [] { return std::make_unique<WideRows>(); };
    auto engine = std::make_shared<WalkEngine>(settings);
    int error = 0;
    WalkEngine::Folder* root = engine->Root(tree.root() + "/", AT_FDCWD);
    std::unique_ptr<FolderRead> top = engine->Take(root, &error);
    ASSERT_TRUE(top) << error;
    WalkEngine::Folder* big = engine->Child(root, "big");
    ASSERT_NE(big, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Some 7 MiB of names: more than a share of either budget.
    EXPECT_EQ(engine->Take(big, &error), nullptr);
    EXPECT_EQ(error, 0);
    Descriptor fd(openat(top->fd.get(), "big", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FolderReading reading;
    std::vector<char> buffer(kEntryBufferSize);
    ASSERT_TRUE(ReadFolder(fd.get(), buffer.data(), reading));
    // The heap itself, not only the engine's count of it: what the chunks passed held must be
    // given back as the walk goes.
    const std::size_t heapBefore = mallinfo2().uordblks;
    std::size_t mostGrown = 0;
    const std::string below = "big/";
    std::unique_ptr<WalkEngine::Lookups> spread =
        engine->Spread(fd.get(), reading, nullptr, "*.txt", nullptr, rows ? &below : nullptr);
    ASSERT_TRUE(spread);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::size_t made = 0, rowsTaken = 0;
    for (std::size_t i = 0; i < reading.entries.size(); ++i) {
      if (spread->Find(i, 0, false)) ++made;
      if (i % WalkEngine::kChunk != 0) continue;
      std::string_view text;
      std::size_t results = 0;
      if (spread->Rows(i, &text, &results)) {
        ++rowsTaken;
        EXPECT_EQ(results, std::min(WalkEngine::kChunk, reading.entries.size() - i));
      }
      const std::size_t heapNow = mallinfo2().uordblks;
      if (heapNow > heapBefore) mostGrown = std::max(mostGrown, heapNow - heapBefore);
    }
    spread.reset();
    // The budget, and the shares of the chunks under way (a chunk's lookups twice at most, and
    // its rows while they are made, for each worker), and the jobs themselves.
    EXPECT_LE(mostGrown, budget + ((rows ? std::size_t{4} : std::size_t{2}) << 20))
        << "heap bytes grown, budget " << budget << (rows ? ", with rows" : "");
    engine->Done(root);
    const WalkEngine::Counts counts = engine->counts();
    EXPECT_LE(counts.mostHeld, budget);
    // With rows the workers' lead depends on how fast rows are made (ThreadSanitizer's threads
    // kept under 2 MiB ahead): the rows taken below show it instead.
    short_.clear();
    if (!rows && counts.mostHeld <= budget / 8) short_ = "the budget was not used";
    // A chunk made into rows keeps only the lookups that come before its first row.
    if (rows && rowsTaken <= files / WalkEngine::kChunk / 4)
      short_ = std::to_string(rowsTaken) + " chunks' rows taken from the workers";
    if (!rows && made <= files / 4) short_ = std::to_string(made) + " lookups made ahead";
  };
  for (const auto& [budget, rows] : {std::pair{std::size_t{1} << 20, false},
                                    std::pair{WalkEngine::kBudget, false},
                                    std::pair{WalkEngine::kBudget, true}}) {
    std::string short_ = "not tried";
    for (int tries = 0; tries < 3 && !short_.empty(); ++tries) {
      tryOnce(budget, rows, short_);
      ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(short_, "") << "budget " << budget << (rows ? ", with rows" : "");
  }
}

}  // namespace
}  // namespace vantor::platform::posix
