// The read-ahead with ignore files: a folder that the rules leave out is not read ahead, and an
// entry they leave out is not looked up ahead, with the rules of every folder on the way (a
// deeper file over a shallower one), whichever thread reads.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/posix/read_ahead.h"
#include "temp_tree.h"

namespace vantor::platform::posix {
namespace {

using testing::TempTree;

// Whether the entry `name` of `read` was looked up ahead, as a file match is.
bool LookedUpAhead(const FolderRead& read, const std::string& name) {
  for (std::size_t i = 0; i < read.entries.size(); ++i)
    if (name == read.names.data() + read.entries[i].nameOffset) return read.ahead.Find(i, 0, false);
  ADD_FAILURE() << name << " is not in the folder";
  return false;
}

TEST(ReadAheadIgnoreFiles, ReadsAndLooksUpNothingTheRulesLeaveOut) {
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
    ReadAhead::Settings settings;
    settings.workers = workers;
    settings.folderPattern = "*.*";
    settings.filePattern = "*.txt";
    settings.longestWait = std::chrono::hours(1);  // however slow the workers (sanitizers)
    IgnoreSettings ignore;
    ignore.home = tree.Path("home");
    settings.ignore = ignore;
    ReadAhead engine(settings);
    ReadAhead::Folder* root = engine.Root(tree.Path("w") + "/", AT_FDCWD);
    int error = 0;
    const std::unique_ptr<FolderRead> top = engine.Take(root, &error);
    ASSERT_TRUE(top) << "errno " << error;
    EXPECT_FALSE(LookedUpAhead(*top, "top.txt")) << workers << " workers";
    EXPECT_EQ(engine.Child(root, "skipme"), nullptr) << workers << " workers";
    ReadAhead::Folder* a = engine.Child(root, "a");
    ASSERT_NE(a, nullptr) << workers << " workers";
    const std::unique_ptr<FolderRead> inA = engine.Take(a, &error);
    ASSERT_TRUE(inA) << "errno " << error;
    EXPECT_FALSE(LookedUpAhead(*inA, "x.txt")) << workers << " workers";
    EXPECT_TRUE(LookedUpAhead(*inA, "keep.txt")) << workers << " workers";
    EXPECT_TRUE(LookedUpAhead(*inA, "again.txt")) << workers << " workers";
    EXPECT_EQ(engine.Child(a, "skipped"), nullptr) << workers << " workers";
    EXPECT_EQ(engine.Child(a, "b"), nullptr) << workers << " workers";
    engine.Done(a);
    engine.Done(root);
  }
}

}  // namespace
}  // namespace vantor::platform::posix
