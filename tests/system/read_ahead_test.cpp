// The read-ahead engine on real trees: walked in the search's order, what it hands over equals
// what reading each folder on the spot gives, with any number of threads; its window holds; what
// the walk passes over is dropped without leaking a descriptor.
#include "platform/posix/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/spread_lookups.h"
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
void Walk(ReadAhead& engine, ReadAhead::Folder* folder, const std::string& path,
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
    ReadAhead::Folder* below = engine.Child(folder, name);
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
                 ReadAhead::Counts* counts = nullptr, bool useAhead = true) {
  const bool pause = counts != nullptr;
  ReadAhead::Settings settings;
  settings.workers = workers;
  settings.folderPattern = "*.*";
  settings.filePattern = "*.txt";
  settings.maxFolders = maxFolders;
  settings.longestWait = std::chrono::hours(1);  // however slow the workers (sanitizers)
  ReadAhead engine(settings);
  WalkLog log;
  log.useAhead = useAhead;
  log.pauseAtRoot = pause;
  std::vector<std::pair<dev_t, ino_t>> up;
  Walk(
      engine, engine.Root(root + "/", AT_FDCWD), root + "/", up, log,
      skip ? skip : [](const std::string&) { return false; });
  if (counts) *counts = engine.counts();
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

TEST(ReadAheadThreads, HandsOverWhatReadingOnTheSpotGives) {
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

TEST(ReadAheadThreads, KeepsToItsWindow) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  MakeTree(tree);
  for (std::size_t window : {1u, 3u}) {
    ReadAhead::Counts counts;
    const WalkLog ahead = WalkWith(tree.root(), 8, window, nullptr, &counts);
    EXPECT_EQ(ahead.lines, WalkWith(tree.root(), 0).lines);
    EXPECT_GE(counts.readAhead, window) << "window " << window;
    EXPECT_LE(counts.mostWaiting, window + 1) << "window " << window;  // and the one taken
  }
}

TEST(ReadAheadThreads, DropsWhatTheWalkPassesOver) {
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

TEST(ReadAheadThreads, AFolderThatCannotBeOpenedGivesItsError) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  ReadAhead::Settings settings;
  settings.workers = 2;
  settings.folderPattern = "*.*";
  ReadAhead engine(settings);
  int error = 0;
  EXPECT_EQ(engine.Take(engine.Root(tree.Path("missing/"), AT_FDCWD), &error), nullptr);
  EXPECT_EQ(error, ENOENT);
}

// The lookups of a big folder made by helper threads are those the find would make for each
// match, entry by entry: nothing for a folder or a name that does not match, a link followed, a
// broken link's error.
TEST(SpreadLookupsThreads, MakeTheLookupsOfEachMatch) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  const std::size_t files = 3 * SpreadLookups::kLeastEntries;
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
  std::unique_ptr<SpreadLookups> spread = SpreadLookups::Start(fd.get(), folder, "*.txt", true, 4);
  ASSERT_TRUE(spread);
  // Time for the helpers to fill their window before the walk asks.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Wildcard pattern("*.txt");
  std::size_t made = 0;
  for (std::size_t i = 0; i < folder.entries.size(); ++i) {
    const char* name = folder.names.data() + folder.entries[i].nameOffset;
    const Lookup* lookup = spread->Find(i, 0, false);
    const bool wanted = folder.entries[i].type != DT_DIR && pattern.Matches(name);
    if (!wanted) {
      EXPECT_EQ(lookup, nullptr) << name;
      continue;
    }
    if (!lookup) continue;  // left to the caller
    ++made;
    struct stat st;
    const int error = fstatat(fd.get(), name, &st, 0) == 0 ? 0 : errno;
    EXPECT_EQ(lookup->error, error) << name;
    if (error == 0) {
      EXPECT_EQ(lookup->size, st.st_size) << name;
      EXPECT_EQ(lookup->ino, st.st_ino) << name;
    }
  }
  EXPECT_GT(spread->chunksUsed(), 0u);
  EXPECT_GT(made, SpreadLookups::kChunk / 2);
}

}  // namespace
}  // namespace vantor::platform::posix
