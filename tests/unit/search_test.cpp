/*
 * Runs searches against a FakeFind whose folders each test sets up, so no real disk decides the
 * results. A test fills the fake, hands it to Search::Create, calls SearchFiles and compares the
 * collected Files; many also compare what the fake recorded: patterns, parents and handles. A
 * recursive walk asks for each folder twice, first with "*.*" to reach its subfolders, then with
 * the caller's pattern to collect its files. The fake is declared before the search that uses it,
 * and its record is read after the walk.
 */
#include <vantor/search.h>

#include <gtest/gtest.h>

#include "../common/client_thread.h"
#include "../common/recording_event_log.h"
#include "diagnostics/call_stack.h"
#include "diagnostics/report_error.h"
#include "fake_find.h"
#include "full_names.h"
#include <vantor/error.h>

namespace vantor {
namespace {

using testing::FakeFind;
using testing::FullNames;

TEST(SearchFiles, SearchesEverySubfolderBeforeTheFolderItself) {
  FakeFind find;
  find.AddExampleTree();
  auto search = Search::Create(find);
  search->SearchFiles(u"D", u"*", -1);
  EXPECT_EQ(FullNames(*search->Files()),
            (std::vector<Text>{u"D/A/a1", u"D/B/C/c1", u"D/B/b1", u"D/d1", u"D/d2"}));
  EXPECT_EQ(find.openHandles, 0);
  EXPECT_EQ(find.maxOpenHandles, 3);  // one a level, D to D/B/C
  // Each folder is listed with the open listing of the folder that holds it, one find a search.
  EXPECT_EQ(find.patterns, (std::vector<std::string>{"D/*.*", "D/A/*.*", "D/A/*", "D/B/*.*",
                                                     "D/B/C/*.*", "D/B/C/*", "D/B/*", "D/*"}));
  // Entry by entry this pairs with the patterns above. "-" stands for a listing without a parent,
  // the start folder D; both finds in D/B/C/ go through D/B/, not through D/.
  EXPECT_EQ(find.parents,
            (std::vector<std::string>{"-", "D/", "D/", "D/", "D/B/", "D/B/", "D/", "-"}));
  EXPECT_EQ(find.finds, 1);
}

// With 0 the "*.*" pass for subfolders is not made at all, so D is asked for once. The path
// already ends in a separator and gets no second one.
TEST(SearchFiles, WithoutRecursionListsTheFolderAlone) {
  FakeFind find;
  find.AddExampleTree();
  auto search = Search::Create(find);
  search->SearchFiles(u"D/", u"*", 0);
  EXPECT_EQ(FullNames(*search->Files()), (std::vector<Text>{u"D/d1", u"D/d2"}));
  EXPECT_EQ(find.patterns, (std::vector<std::string>{"D/*"}));
}

TEST(SearchFiles, FillsEveryPropertyFromTheFindRecord) {
  FakeFind find;
  // The size is 2^32 + 7 = 4294967303, so a size that lost its upper 32 bits would come back as 7.
  testing::FakeEntry entry{"Report.TXT", 0x21, (std::uint64_t{1} << 32) + 7};
  entry.created = 0;                                                   // 1 January 1601
  // Record times count 100 ns ticks from 1601. The 11644473600 seconds lead from 1601 to 1970, and
  // the factor 10000000 turns seconds into ticks.
  entry.accessed = (1615075200 + 11644473600ULL) * 10000000;           // 2021-03-07 00:00 UTC
  entry.written = (1614875200 + 11644473600ULL) * 10000000 + 9990000;  // + 999 ms
  find.AddFolder("D/", {entry, FakeFind::FolderEntry("Report.dir")});
  auto search = Search::Create(find);
  search->SearchFiles(u"D", u"*.txt");
  auto files = search->Files();
  ASSERT_EQ(files->Count(), 1);
  auto file = files->Item(Variant::Number(1));
  EXPECT_EQ(file->FileName(), u"Report.TXT");
  EXPECT_EQ(file->FilePath(), u"D/");
  EXPECT_EQ(file->FileNameFull(), u"D/Report.TXT");
  EXPECT_EQ(file->FileAttributes(), 0x21);
  EXPECT_EQ(file->FileSize(), 4294967303.0);
  // Dates are days from 30 December 1899, which lies 109205 days after 1 January 1601; a zero time
  // therefore becomes a negative date, not an empty one.
  EXPECT_EQ(file->Created(), -109205.0);
  // 1615075200 / 86400 = 18693 days after 1970, and 1970 begins at day 25569: 18693 + 25569 =
  // 44262.
  EXPECT_DOUBLE_EQ(file->Accessed(), 44262.0);
  // 2021-03-04 16:26:40 UTC; the 999 ms are dropped.
  EXPECT_DOUBLE_EQ(file->Modified(), 44259.0 + (16 * 3600 + 26 * 60 + 40) / 86400.0);
}

TEST(SearchFiles, PathsGetOneSeparatorAndNoOther) {
  struct Case {
    Text path;
    Text recordedPath;
    std::string pattern;
  };
  const Case cases[] = {
      {u"D", u"D/", "D/*"},     {u"D/", u"D/", "D/*"},
      {u"D//", u"D//", "D//*"}, {u"D\\", u"D\\/", "D\\/*"},  // only the platform's separator counts
      {u"", u"/", "/*"},                                     // the root
  };
  for (const auto& c : cases) {
    FakeFind find;
    find.AddFolder(ToUtf8(c.recordedPath), {FakeFind::FileEntry("f")});
    auto search = Search::Create(find);
    search->SearchFiles(c.path, u"*");
    ASSERT_EQ(search->Files()->Count(), 1) << ToUtf8(c.path);
    EXPECT_EQ(search->Files()->Item(Variant::Number(1))->FilePath(), c.recordedPath);
    // One single pattern also shows that leaving out the third argument means no recursion.
    EXPECT_EQ(find.patterns, std::vector<std::string>{c.pattern});
  }
}

// A FileName with a folder part lists that folder, and the Files name it: FilePath is FilePath
// followed by that part, so that FileNameFull is the file that was found.
TEST(SearchFiles, AFileNameWithAFolderPartNamesTheFolderListed) {
  struct Case {
    Text path, name;
    std::string listed;  // the folder the find is asked for
  };
  const Case cases[] = {
      {u"D", u"sub/*.txt", "D/sub/"},
      {u"D/", u"../*.txt", "D/../"},
      {u"D", u"a/b/m.t*", "D/a/b/"},
      {u"D", u"*.txt", "D/"},
  };
  for (const auto& c : cases) {
    FakeFind find;
    // Both files are in the folder, and m.log must be left out: the part after the last separator
    // is still the pattern, and only the part before it moves to the folder.
    find.AddFolder(c.listed, {FakeFind::FileEntry("m.txt"), FakeFind::FileEntry("m.log")});
    auto search = Search::Create(find);
    search->SearchFiles(c.path, c.name);
    ASSERT_EQ(search->Files()->Count(), 1) << ToUtf8(c.name);
    auto file = search->Files()->Item(Variant::Number(1));
    EXPECT_EQ(file->FilePath(), FromUtf8(c.listed)) << ToUtf8(c.name);
    EXPECT_EQ(file->FileNameFull(), FromUtf8(c.listed) + u"m.txt") << ToUtf8(c.name);
    EXPECT_EQ(file->FileName(), u"m.txt");
  }
}

TEST(SearchFiles, EmptyPatternAddsNothingButStillWalks) {
  FakeFind find;
  find.AddExampleTree();
  auto search = Search::Create(find);
  // The flag is 1 here and -1 elsewhere; both recurse. With no pattern the second find of each
  // folder is asked for the bare folder path, which yields no files.
  search->SearchFiles(u"D", u"", 1);
  EXPECT_EQ(search->Files()->Count(), 0);
  EXPECT_EQ(find.patterns, (std::vector<std::string>{"D/*.*", "D/A/*.*", "D/A/", "D/B/*.*",
                                                     "D/B/C/*.*", "D/B/C/", "D/B/", "D/"}));
}

TEST(SearchFiles, SkipsFoldersThatCannotBeListed) {
  FakeFind find;
  // "locked" is listed as a folder but never added to the fake, so a find in it fails. The walk
  // goes on with "open" and still collects D's own file f.
  find.AddFolder("D/",
                 FakeFind::WithDots({FakeFind::FolderEntry("locked"), FakeFind::FolderEntry("open"),
                                     FakeFind::FileEntry("f")}));
  find.AddFolder("D/open/", {FakeFind::FileEntry("g")});
  auto search = Search::Create(find);
  search->SearchFiles(u"D", u"*", -1);
  EXPECT_EQ(FullNames(*search->Files()), (std::vector<Text>{u"D/open/g", u"D/f"}));
}

TEST(SearchFiles, CallsAccumulateAndTheCollectionOutlivesTheSearch) {
  FakeFind find;
  find.AddFolder("D/", {FakeFind::FileEntry("f")});
  auto search = Search::Create(find);
  // The collection is taken before any search, so it must be the one that later calls fill. The
  // second identical search adds D/f again, because results are neither replaced nor merged.
  auto files = search->Files();
  search->SearchFiles(u"D", u"*");
  search->SearchFiles(u"D", u"*");
  EXPECT_EQ(search->Files().get(), files.get());
  search.reset();
  EXPECT_EQ(FullNames(*files), (std::vector<Text>{u"D/f", u"D/f"}));
}

TEST(SearchFiles, DoesNotDescendIntoLinksBackToTheDescent) {
  FakeFind find;
  // The second argument of FolderEntry marks a link. "self" and "up" lead back to D, and "up2" to
  // the folder that holds it; following one of them would repeat the descent without end.
  find.AddFolder("D/", FakeFind::WithDots(
                           {FakeFind::FolderEntry("self", true), FakeFind::FolderEntry("A"),
                            FakeFind::FolderEntry("elsewhere", true), FakeFind::FileEntry("d")}));
  find.AddFolder(
      "D/A/", FakeFind::WithDots({FakeFind::FolderEntry("up", true),
                                  FakeFind::FolderEntry("up2", true), FakeFind::FileEntry("a")}));
  find.AddFolder("E/", FakeFind::WithDots({FakeFind::FileEntry("e")}));
  find.AddLink("D/self", "D/");
  find.AddLink("D/A/up", "D/");
  find.AddLink("D/A/up2", "D/A/");
  find.AddLink("D/elsewhere", "E/");
  auto search = Search::Create(find);
  search->SearchFiles(u"D", u"*", -1);
  // "elsewhere" leads to E, which is not on the descent, so its file is collected, under the
  // link's path and not under E/.
  EXPECT_EQ(FullNames(*search->Files()), (std::vector<Text>{u"D/A/a", u"D/elsewhere/e", u"D/d"}));
}

// A link to a folder that is not on the descent (here a sibling reached twice) is followed.
TEST(SearchFiles, FollowsLinksToFoldersOffTheDescent) {
  // The same file appears under both names. What stops a link is its target being on the current
  // descent, not its having been visited before.
  FakeFind find;
  find.AddFolder(
      "D/", FakeFind::WithDots({FakeFind::FolderEntry("A"), FakeFind::FolderEntry("toA", true)}));
  find.AddFolder("D/A/", {FakeFind::FileEntry("a")});
  find.AddLink("D/toA", "D/A/");
  auto search = Search::Create(find);
  search->SearchFiles(u"D", u"*", -1);
  EXPECT_EQ(FullNames(*search->Files()), (std::vector<Text>{u"D/A/a", u"D/toA/a"}));
}

TEST(SearchFiles, AFailureEndsOnlyTheFolderWhereItHappened) {
  FakeFind find;
  find.AddExampleTree();
  find.AddFolder("D/A/", FakeFind::WithDots({FakeFind::FileEntry("a1"), FakeFind::FileEntry("a2"),
                                             FakeFind::FileEntry("a3")}));
  find.beforeEntry = [](const std::string& pattern, const std::string& name) {
    if (pattern == "D/A/*" && name == "a2") throw Error(-2147024882, u"Not enough storage");
  };
  testing::FixedReportEnvironment environment;
  // Taken before the search so that the check at the end shows the recorded call stack back at its
  // old depth, although an exception cut one folder short.
  const int depth = StackDepth();
  auto search = Search::Create(find);
  search->SearchFiles(u"D", u"*", -1);
  EXPECT_EQ(FullNames(*search->Files()),
            (std::vector<Text>{u"D/A/a1", u"D/B/C/c1", u"D/B/b1", u"D/d1", u"D/d2"}));
  EXPECT_EQ(LastReportedError().number, -2147024882);
  EXPECT_EQ(environment.log.entries.size(), 1u);
  EXPECT_EQ(find.openHandles, 0);
  EXPECT_EQ(StackDepth(), depth);
}

// A client's thread has 1 MiB of stack on Windows; a deep descent must fit in it.
TEST(SearchFiles, DescendsFifteenHundredLevelsOnAOneMebibyteStack) {
  FakeFind find;
  std::string path = "R/";
  // Each of the 1500 folders holds one file and the next folder; the last path gets "bottom",
  // which makes 1501 files.
  for (int level = 0; level < 1500; ++level) {
    find.AddFolder(path,
                   FakeFind::WithDots({FakeFind::FolderEntry("d"), FakeFind::FileEntry("f")}));
    path += "d/";
  }
  find.AddFolder(path, {FakeFind::FileEntry("bottom")});
  // Starts at a value no count can have, so a thread that never stored its result cannot pass.
  std::int32_t count = -1;
  ASSERT_TRUE(testing::RunOnClientThread([&] {
    auto search = Search::Create(find);
    search->SearchFiles(u"R", u"*", -1);
    count = search->Files()->Count();
  }));
  EXPECT_EQ(count, 1501);
}

}  // namespace
}  // namespace vantor
