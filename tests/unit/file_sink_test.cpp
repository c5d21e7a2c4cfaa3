// A search that hands its files to a sink of the caller's instead of its collection.
#include <gtest/gtest.h>

#include "../common/recording_event_log.h"
#include "fake_find.h"
#include <vantor/error.h>
#include <vantor/search.h>

namespace vantor {
namespace {

using testing::FakeFind;

// Keeps nothing: records what it was told, with the values a File had when it was filled in.
class RecordingSink final : public FileSink {
 public:
  Ref<File> Add(Text FileNameFull, TextView) override {
    events.push_back(u"add " + FileNameFull);
    auto file = File::Create();
    file->SetFileNameFull(std::move(FileNameFull));
    return file;
  }
  void Filled(File& file) override {
    events.push_back(u"filled " + file.FilePath() + u" " + file.FileName() + u" " +
                     Decimal(static_cast<std::int64_t>(file.FileSize())));
  }
  std::vector<Text> events;
};

TEST(FileSink, GetsEachFileFilledInBeforeTheNextIsAddedAndTheCollectionStaysEmpty) {
  FakeFind find;
  find.AddFolder("D/", FakeFind::WithDots({FakeFind::FileEntry("d1", 100000),
                                           FakeFind::FolderEntry("A"), FakeFind::FileEntry("d2")}));
  find.AddFolder("D/A/", FakeFind::WithDots({FakeFind::FileEntry("a1", 7)}));
  auto search = Search::Create(find);
  RecordingSink sink;
  search->SearchFiles(u"D", u"*", -1, sink);
  EXPECT_EQ(sink.events,
            (std::vector<Text>{u"add D/A/a1", u"filled D/A/ a1 7", u"add D/d1",
                               u"filled D/ d1 100000", u"add D/d2", u"filled D/ d2 0"}));
  EXPECT_EQ(search->Files()->Count(), 0);
  // The search's own collection is back in place afterwards.
  search->SearchFiles(u"D/A", u"*", 0);
  EXPECT_EQ(search->Files()->Count(), 1);
}

TEST(FileSink, WhatFilledThrowsIsReportedAndEndsTheFolder) {
  FakeFind find;
  find.AddFolder("D/", FakeFind::WithDots({FakeFind::FileEntry("d1"), FakeFind::FileEntry("d2")}));
  class FailingSink final : public FileSink {
   public:
    Ref<File> Add(Text FileNameFull, TextView) override {
      events.push_back(u"add " + FileNameFull);
      return File::Create();
    }
    void Filled(File&) override {
      events.push_back(u"filled");
      throw Error(7, u"Out of memory");
    }
    std::vector<Text> events;
  } sink;
  testing::FixedReportEnvironment environment;
  auto search = Search::Create(find);
  search->SearchFiles(u"D", u"*", 0, sink);
  // The failure ends the folder, as any failure of a step does, and is reported once.
  EXPECT_EQ(sink.events, (std::vector<Text>{u"add D/d1", u"filled"}));
  EXPECT_EQ(environment.log.entries.size(), 1u);
}

}  // namespace
}  // namespace vantor
