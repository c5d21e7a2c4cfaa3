// The walk options of a native search: how deep it goes and what it leaves out.
#include <gtest/gtest.h>

#include <algorithm>

#include "../common/recording_event_log.h"
#include "fake_find.h"
#include "full_names.h"
#include "platform/walk_rules.h"
#include <vantor/search.h>

namespace vantor {
namespace {

using testing::FakeFind;

TEST(SearchOptions, MaxDepthAndExcludeShapeTheWalk) {
  struct Case {
    std::int32_t maxDepth;
    std::vector<Text> exclude;
    std::vector<Text> found;
    const char* neverListed;  // a folder the walk must not open, or null
  };
  // The example tree of FakeFind.
  for (const Case& c : {
           Case{-1, {}, {u"D/A/a1", u"D/B/C/c1", u"D/B/b1", u"D/d1", u"D/d2"}, nullptr},
           Case{0, {}, {u"D/d1", u"D/d2"}, "D/A/"},
           Case{1, {}, {u"D/A/a1", u"D/B/b1", u"D/d1", u"D/d2"}, "D/B/C/"},
           Case{-1, {u"b"}, {u"D/A/a1", u"D/d1", u"D/d2"}, "D/B/"},  // ASCII case ignored
           Case{-1, {u"*1"}, {u"D/d2"}, nullptr},
           Case{-1, {u"C", u"d?"}, {u"D/A/a1", u"D/B/b1"}, "D/B/C/"},
       }) {
    FakeFind find;
    find.AddExampleTree();
    auto search = Search::Create(find);
    SearchOptions options;
    options.maxDepth = c.maxDepth;
    options.exclude = c.exclude;
    search->SetOptions(options);
    search->SearchFiles(u"D", u"*", -1);
    EXPECT_EQ(testing::FullNames(*search->Files()), c.found) << "max depth " << c.maxDepth;
    if (c.neverListed) {
      for (const std::string& pattern : find.patterns)
        EXPECT_NE(pattern.rfind(c.neverListed, 0), 0u)
            << pattern << " (max depth " << c.maxDepth << ")";
    }
  }
}

// A client sets SearchOptions alone; the find gets what it needs to know of them.
TEST(SearchOptions, TheFindIsToldWhatItNeeds) {
  for (const bool set : {false, true}) {
    FakeFind find;
    find.AddExampleTree();
    auto search = Search::Create(find);
    SearchOptions options;
    int told = 0;
    if (set) {
      options.followLinks = false;
      options.brokenLinks = true;
      options.jobs = MostSearchJobs() + 1;
      options.letterCase = LetterCase::kExact;
      options.onError = [&](std::string_view, int) { ++told; };
      options.exclude = {u"B"};
      options.maxDepth = 0;
      options.folderResults = true;
      options.lookupsWhenReached = true;
      options.ignoreFiles = true;
    }
    search->SetOptions(options);
    search->SearchFiles(u"D", u"*", -1);
    const platform::FindOptions& given = find.options;
    EXPECT_EQ(given.followLinks, !set);
    EXPECT_EQ(given.brokenLinks, set);
    EXPECT_EQ(given.jobs, set ? MostSearchJobs() : SearchJobs(0));
    EXPECT_EQ(given.letterCase, set ? LetterCase::kExact : LetterCase::kAsciiIgnored);
    EXPECT_EQ(given.folderRecords, set);
    EXPECT_EQ(given.lookupsWhenReached, set);
    EXPECT_EQ(given.ignoreFiles, set);
    ASSERT_EQ(static_cast<bool>(given.onError), set);
    if (set) given.onError("D/x", 5);
    EXPECT_EQ(told, set ? 1 : 0);
    // The find reads ahead only into the folders the walk enters.
    ASSERT_TRUE(given.rules);
    EXPECT_EQ(given.rules->Descends(0), !set);
    EXPECT_EQ(given.rules->Excluded("B", true), set);
    EXPECT_FALSE(given.rules->Excluded("b", true));
  }
}

// A sink that reads names alone gets FileNameFull alone: the values nobody reads are neither set
// nor converted, so a time that cannot be converted reports nothing.
TEST(SearchOptions, NamesOnlyFillsTheFullNameAlone) {
  for (const bool namesOnly : {false, true}) {
    FakeFind find;
    testing::FakeEntry entry{"f.txt", 0x21, 7};
    entry.written = std::uint64_t{1} << 63;  // beyond any date-time: FileTimeToDate reports it
    find.AddFolder("D/", {entry});
    testing::FixedReportEnvironment environment;
    auto search = Search::Create(find);
    SearchOptions options;
    options.namesOnly = namesOnly;
    search->SetOptions(options);
    search->SearchFiles(u"D", u"*", -1);
    ASSERT_EQ(search->Files()->Count(), 1);
    auto file = search->Files()->Item(Variant::Number(1));
    EXPECT_EQ(file->FileNameFull(), u"D/f.txt");
    EXPECT_EQ(file->FileName(), namesOnly ? u"" : u"f.txt");
    EXPECT_EQ(file->FileAttributes(), namesOnly ? 0 : 0x21);
    EXPECT_EQ(file->FileSize(), namesOnly ? 0.0 : 7.0);
    EXPECT_EQ(file->FilePath(), namesOnly ? u"" : u"D/");
    EXPECT_EQ(environment.log.entries.size(), namesOnly ? 0u : 1u) << "names only " << namesOnly;
  }
}

}  // namespace
}  // namespace vantor
