// The walk engine with ignore files: a folder that the rules leave out is not read ahead, and an
// entry they leave out is not looked up ahead, with the rules of every folder on the way (a
// deeper file over a shallower one), whichever thread reads.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/walk_engine.h"
#include "temp_tree.h"

namespace vantor::platform::posix {
namespace {

using testing::TempTree;

// The rules' verdict on the entry `name` of `read`, as the reading carries it to the search.
int VerdictOn(const FolderRead& read, const std::string& name) {
  if (read.ignored.size() != read.entries.size()) return -1;  // none made
  for (std::size_t i = 0; i < read.entries.size(); ++i)
    if (name == read.names.data() + read.entries[i].nameOffset) return read.ignored[i];
  ADD_FAILURE() << name << " is not in the folder";
  return -1;
}

// Whether the entry `name` of `read` was looked up ahead, as a file match is.
bool LookedUpAhead(const FolderRead& read, const std::string& name) {
  for (std::size_t i = 0; i < read.entries.size(); ++i)
    if (name == read.names.data() + read.entries[i].nameOffset) return read.ahead.Find(i, 0, false);
  ADD_FAILURE() << name << " is not in the folder";
  return false;
}

TEST(WalkEngineIgnoreThreads, ReadsAndLooksUpNothingTheRulesLeaveOut) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  tree.Folder("home");
  for (const char* folder : {"w/a/skipped/deep", "w/a/b", "w/skipme"}) tree.Folder(folder);
  tree.File("w/.ignore", "skip*/\n*.txt\n!keep.txt\n");
  tree.File("w/a/.vantorignore", "!again.txt\nb/\n");
  for (const char* file : {"w/a/x.txt", "w/a/keep.txt", "w/a/again.txt", "w/skipme/s.txt",
                           "w/a/skipped/deep/in.txt", "w/a/b/c.txt", "w/top.txt"})
    tree.File(file);
  for (unsigned workers : {0u, 3u}) {
    WalkEngine::Settings settings;
    settings.workers = workers;
    settings.folderPattern = "*.*";
    settings.filePattern = "*.txt";
    IgnoreSettings ignore;
    ignore.home = tree.Path("home");
    settings.ignore = ignore;
    WalkEngine engine(settings);
    WalkEngine::Folder* root = engine.Root(tree.Path("w") + "/", AT_FDCWD);
    int error = 0;
    const std::unique_ptr<FolderRead> top = engine.Take(root, &error);
    ASSERT_TRUE(top) << "errno " << error;
    EXPECT_FALSE(LookedUpAhead(*top, "top.txt")) << workers << " workers";
    // Every entry is judged with the reading, folders and files alike.
    for (const auto& [name, verdict] : {std::pair<const char*, int>{"top.txt", kIgnoredEntry},
                                        {"skipme", kIgnoredEntry},
                                        {"a", 0},
                                        {".ignore", 0},
                                        {".", 0}})
      EXPECT_EQ(VerdictOn(*top, name), verdict) << name << ", " << workers << " workers";
    EXPECT_EQ(engine.Child(root, "skipme"), nullptr) << workers << " workers";
    WalkEngine::Folder* a = engine.Child(root, "a");
    ASSERT_NE(a, nullptr) << workers << " workers";
    const std::unique_ptr<FolderRead> inA = engine.Take(a, &error);
    ASSERT_TRUE(inA) << "errno " << error;
    EXPECT_FALSE(LookedUpAhead(*inA, "x.txt")) << workers << " workers";
    EXPECT_TRUE(LookedUpAhead(*inA, "keep.txt")) << workers << " workers";
    EXPECT_TRUE(LookedUpAhead(*inA, "again.txt")) << workers << " workers";
    for (const auto& [name, verdict] : {std::pair<const char*, int>{"x.txt", kIgnoredEntry},
                                        {"keep.txt", 0},
                                        {"again.txt", 0},
                                        {"b", kIgnoredEntry},
                                        {"skipped", kIgnoredEntry}})
      EXPECT_EQ(VerdictOn(*inA, name), verdict) << name << ", " << workers << " workers";
    EXPECT_EQ(engine.Child(a, "skipped"), nullptr) << workers << " workers";
    EXPECT_EQ(engine.Child(a, "b"), nullptr) << workers << " workers";
    engine.Done(a);
    engine.Done(root);
  }
}

// The lookups of a big folder's file pass leave out every entry that the listing's verdicts leave
// out (ignored, or judged by the listing itself), whichever thread makes them.
TEST(WalkEngineIgnoreThreads, SpreadLookupsLeaveOutWhatTheVerdictsLeaveOut) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  const std::size_t files = 4 * WalkEngine::kChunk;
  for (std::size_t i = 0; i < files; ++i)
    ASSERT_TRUE(tree.SizedFile(std::to_string(i) + ".txt", 0)) << testing::Errno();
  Descriptor fd(open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  FolderReading folder;
  std::vector<char> buffer(kEntryBufferSize);
  ASSERT_TRUE(ReadFolder(fd.get(), buffer.data(), folder));
  std::vector<std::uint8_t> leftOut(folder.entries.size());
  for (std::size_t i = 0; i < leftOut.size(); ++i) leftOut[i] = static_cast<std::uint8_t>(i % 3);
  WalkEngine::Settings settings;
  settings.workers = 3;
  auto engine = std::make_shared<WalkEngine>(settings);
  std::unique_ptr<WalkEngine::Lookups> spread =
      engine->Spread(fd.get(), folder, nullptr, "*", &leftOut);
  ASSERT_TRUE(spread);
  // Time for the workers to make every chunk before the walk asks.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::size_t made = 0;
  for (std::size_t i = 0; i < folder.entries.size(); ++i) {
    const char* name = folder.names.data() + folder.entries[i].nameOffset;
    if (folder.entries[i].type == DT_DIR) continue;
    const bool lookedUp = spread->Find(i, 0, false) != nullptr;
    made += lookedUp;
    if (leftOut[i] != 0) {
      EXPECT_FALSE(lookedUp) << name << " verdict " << int{leftOut[i]};
    }
  }
  spread.reset();
  EXPECT_EQ(engine->counts().lookupsMade, made) << "lookups made and not used";
  EXPECT_GT(made, WalkEngine::kChunk / 3);
}

}  // namespace
}  // namespace vantor::platform::posix
