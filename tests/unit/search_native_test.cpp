// What a native search offers beyond the component: folders as results, the entry's kind carried
// to its File, and a sink that ends the walk early.
#include <gtest/gtest.h>

#include <string>

#include "../common/recording_event_log.h"
#include "fake_find.h"
#include <vantor/search.h>

namespace vantor {
namespace {

using testing::FakeEntry;
using testing::FakeFind;

// Keeps the full names and kinds of what it is given; wants no more once it has `limit`.
class LimitedSink final : public FileSink {
 public:
  explicit LimitedSink(std::size_t limit) : limit_(limit) {}
  Ref<File> Add(Text FileNameFull, TextView) override {
    auto file = File::Create();
    file->SetFileNameFull(std::move(FileNameFull));
    return file;
  }
  void Filled(File& file) override {
    found.push_back(file.FileNameFull() + u" " + Decimal(file.Kind()));
  }
  bool Ended() const noexcept override { return found.size() >= limit_; }
  std::vector<Text> found;

 private:
  std::size_t limit_;
};

// D holds file d1 (kind 8), folder A (kind 4) with a1, folder B with b1.
void MakeTree(FakeFind& find) {
  FakeEntry d1 = FakeFind::FileEntry("d1"), a = FakeFind::FolderEntry("A"),
            b = FakeFind::FolderEntry("B");
  d1.reserved0 = 8;
  a.reserved0 = b.reserved0 = 4;
  find.AddFolder("D/", FakeFind::WithDots({d1, a, b}));
  find.AddFolder("D/A/", FakeFind::WithDots({FakeFind::FileEntry("a1")}));
  find.AddFolder("D/B/", FakeFind::WithDots({FakeFind::FileEntry("b1")}));
}

TEST(SearchNative, FoldersAreResultsOnlyWhenAskedAndNeverTheDots) {
  for (const bool folders : {false, true}) {
    FakeFind find;
    MakeTree(find);
    auto search = Search::Create(find);
    SearchOptions options;
    options.folderResults = folders;
    search->SetOptions(options);
    LimitedSink sink(100);
    search->SearchFiles(u"D", u"*", -1, sink);
    std::vector<Text> expected = {u"D/A/a1 0", u"D/B/b1 0", u"D/d1 8"};
    if (folders) expected = {u"D/A/a1 0", u"D/B/b1 0", u"D/d1 8", u"D/A 4", u"D/B 4"};
    EXPECT_EQ(sink.found, expected) << folders;
  }
}

TEST(SearchNative, ASinkThatWantsNoMoreEndsTheWalkWithoutAReport) {
  testing::FixedReportEnvironment reports;
  FakeFind find;
  MakeTree(find);
  auto search = Search::Create(find);
  LimitedSink sink(1);
  search->SearchFiles(u"D", u"*", -1, sink);
  EXPECT_EQ(sink.found, (std::vector<Text>{u"D/A/a1 0"}));
  for (const std::string& pattern : find.patterns)
    EXPECT_NE(pattern, "D/B/*.*") << "the walk went on to B";
  EXPECT_TRUE(reports.log.entries.empty());
  EXPECT_EQ(find.openHandles, 0);
}

}  // namespace
}  // namespace vantor
