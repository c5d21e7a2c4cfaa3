/*
 * Tests what a failing search writes to the event log and what state it leaves behind. Each test
 * puts a recording report environment in place, makes a fake find or an allocation fail, runs a
 * search or calls the reporter directly, and compares the logged text with one built by Block and
 * Report. The trace depth is often read before and after, because a frame left on it would show up
 * in later reports. Tests that fail allocations must disarm the allocator before they check
 * results, since the checks allocate too.
 */
#include "diagnostics/report_error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "../common/recording_event_log.h"
#include "diagnostics/call_stack.h"
#include "failing_allocator.h"
#include "fake_find.h"
#include "full_names.h"
#include "search/find_data_conversions.h"
#include <vantor/search.h>

namespace vantor {
namespace {

using testing::FakeFind;
using testing::FixedReportEnvironment;
using testing::FullNames;

// Only the top bit is set, which FileTimeToDate refuses with error 13. The same value split into
// two 32-bit halves is {0, 0x80000000}.
constexpr std::uint64_t kRefusedTime = std::uint64_t{1} << 63;

// The date and time are fixed text, so whole reports can be compared character for character.
const std::string kHeading = "\r\n\r\n12/22/2026 01:02:03  RunTime Error in Vantor\r\n\r\n";

// One frame of the trace. Global stays empty because the frames in these tests carry no text for
// it.
std::string Block(const std::string& method, const std::string& params) {
  return "\tModule:   Search\r\n\tMethod:   " + method + "(" + params + ")\r\n\tGlobal:   \r\n\r\n";
}

// The trace holds Block texts joined innermost frame first, so the failing method's block leads
// and its callers follow.
std::string Report(const std::string& error, const std::string& method, int line,
                   const std::string& trace) {
  return kHeading + "RunTime Error: " + error + "\r\n\tModule: Search\r\n\tMethod: " + method +
         "\r\n\tLine Number: " + std::to_string(line) +
         "\r\n\tDescription: :\r\n\r\nCall Stack:\r\n" + trace;
}

TEST(ReportError, FileTimeToDateReportsItsOwnFailure) {
  FixedReportEnvironment environment;
  // Read before the call, so the later comparison holds whatever depth the thread started at.
  const int depth = StackDepth();
  // A refused time gives 0.0 and not an exception: the error has been reported by the time the
  // call returns.
  EXPECT_EQ(FileTimeToDate({0, 0x80000000u}), 0.0);
  EXPECT_EQ(StackDepth(), depth);
  ASSERT_EQ(environment.log.entries.size(), 1u);
  const auto& entry = environment.log.entries[0];
  EXPECT_EQ(entry.type, 1);
  EXPECT_EQ(entry.eventId, 5000u);
  EXPECT_EQ(environment.log.sources.at(0), "Vantor");
  EXPECT_EQ(entry.text,
            Report("13 - Type mismatch", "FileTimeToDate", 102, Block("FileTimeToDate", "")));
  EXPECT_EQ(LastReportedError().number, 13);
  EXPECT_EQ(LastReportedError().description, u"Type mismatch");
}

TEST(ReportError, AFailureDeepInTheWalkShowsEveryFrame) {
  FixedReportEnvironment environment;
  FakeFind find;
  find.AddFolder("D/", FakeFind::WithDots({FakeFind::FolderEntry("A"), FakeFind::FileEntry("d")}));
  testing::FakeEntry bad{"x", 0x20, 12};
  // Only the write time is refused, so a single conversion fails and exactly one entry is
  // expected.
  bad.written = kRefusedTime;
  find.AddFolder("D/A/", FakeFind::WithDots({bad, FakeFind::FileEntry("y")}));
  const int depth = StackDepth();
  auto search = Search::Create(find);
  // Any nonzero value means recursive: 1 here and -1 in other tests both appear as "Recursive:
  // True" in the trace.
  search->SearchFiles(u"D", u"*", 1);
  EXPECT_EQ(StackDepth(), depth);

  ASSERT_EQ(environment.log.entries.size(), 1u);
  EXPECT_EQ(environment.log.entries[0].text,
            Report("13 - Type mismatch", "FileTimeToDate", 102,
                   Block("FileTimeToDate", "") +
                       Block("SearchFiles", "FilePath: D/A, FileName: *, Recursive: True") +
                       Block("SearchFiles", "FilePath: D, FileName: *, Recursive: True")));
  // The walk went on: the file keeps everything but the write time, and the rest are there.
  EXPECT_EQ(FullNames(*search->Files()), (std::vector<Text>{u"D/A/x", u"D/A/y", u"D/d"}));
  // Items count from 1, and a subfolder's files come before those of the folder holding it, so
  // item 1 is D/A/x.
  auto x = search->Files()->Item(Variant::Number(1));
  EXPECT_EQ(x->Modified(), 0.0);
  EXPECT_EQ(x->FileSize(), 12.0);
  EXPECT_EQ(x->FilePath(), u"D/A/");
}

TEST(ReportError, SearchFilesReportsWithItsLastLabel) {
  FixedReportEnvironment environment;
  FakeFind find;
  find.AddFolder("D/", FakeFind::WithDots({FakeFind::FolderEntry("A"), FakeFind::FileEntry("d")}));
  find.AddFolder("D/A/",
                 {FakeFind::FileEntry("a1"), FakeFind::FileEntry("a2"), FakeFind::FileEntry("a3")});
  find.beforeEntry = [](const std::string& pattern, const std::string& name) {
    if (pattern == "D/A/*" && name == "a2") throw Error(-2147024882, u"Not enough storage");
  };
  auto search = Search::Create(find);
  search->SearchFiles(u"D", u"*", -1);
  ASSERT_EQ(environment.log.entries.size(), 1u);
  EXPECT_EQ(environment.log.entries[0].text,
            Report("-2147024882 - Not enough storage", "SearchFiles", 152,
                   Block("SearchFiles", "FilePath: D/A, FileName: *, Recursive: True") +
                       Block("SearchFiles", "FilePath: D, FileName: *, Recursive: True")));
  // The failure ends only the level it happened in: a1 was already added, a2 and a3 are lost, and
  // level D still goes on to its own file d.
  EXPECT_EQ(FullNames(*search->Files()), (std::vector<Text>{u"D/A/a1", u"D/d"}));
  // The listing cut short by the exception must be closed as well.
  EXPECT_EQ(find.openHandles, 0);
}

// A level that entered a subfolder goes on with its own label and frame once the subfolder's
// steps have ended: the failure is its, at label 120, with the subfolder's frame gone.
TEST(ReportError, ALevelBackFromASubfolderReportsWhereItWentOn) {
  FixedReportEnvironment environment;
  FakeFind find;
  find.AddFolder("D/", FakeFind::WithDots({FakeFind::FolderEntry("A"), FakeFind::FolderEntry("B"),
                                           FakeFind::FileEntry("d")}));
  find.AddFolder("D/A/", {FakeFind::FileEntry("a")});
  find.AddFolder("D/B/", {FakeFind::FileEntry("b")});
  // Fails in the folder listing of D itself, after A has been walked and before B is entered.
  find.beforeEntry = [](const std::string& pattern, const std::string& name) {
    if (pattern == "D/*.*" && name == "B") throw Error(-2147024882, u"Not enough storage");
  };
  const int depth = StackDepth();
  auto search = Search::Create(find);
  search->SearchFiles(u"D", u"*", -1);
  EXPECT_EQ(StackDepth(), depth);
  ASSERT_EQ(environment.log.entries.size(), 1u);
  EXPECT_EQ(environment.log.entries[0].text,
            Report("-2147024882 - Not enough storage", "SearchFiles", 120,
                   Block("SearchFiles", "FilePath: D, FileName: *, Recursive: True")));
  // Level D is the one that failed, so its file listing never starts and d is missing, while A's
  // file, added earlier, stays.
  EXPECT_EQ(FullNames(*search->Files()), (std::vector<Text>{u"D/A/a"}));
  EXPECT_EQ(find.openHandles, 0);
}

TEST(ReportError, AFailureBeforeTheFirstStepReportsLabelZero) {
  if (!testing::CanFailAllocations()) GTEST_SKIP() << "allocations cannot be failed here";
  FixedReportEnvironment environment;
  FakeFind find;
  find.AddFolder("D/", {FakeFind::FileEntry("d")});
  auto search = Search::Create(find);
  // Gives the trace a known frame. The expected report shows this one alone, because the search
  // fails before its own frame is pushed.
  PushFrame(u"Search", u"Caller", u"", u"");
  const int depth = StackDepth();
  // The one-letter arguments fit inside the strings' own buffers, so copying them takes no
  // allocation. Longer names would make that copy the first allocation, and the exception would
  // then leave SearchFiles.
  testing::FailAllocationAfter(0);  // the first allocation builds the parameter text
  search->SearchFiles(u"D", u"*", 0);
  testing::FailAllocationAfter(-1);
  EXPECT_EQ(StackDepth(), depth);
  PopFrame();
  ASSERT_EQ(environment.log.entries.size(), 1u);
  EXPECT_EQ(environment.log.entries[0].text,
            Report("7 - Out of memory", "SearchFiles", 0, Block("Caller", "")));
  EXPECT_EQ(search->Files()->Count(), 0);
}

TEST(ReportError, AnEventLogThatRefusesChangesNothingForTheSearch) {
  FixedReportEnvironment environment;
  environment.log.refuseRegistration = true;
  FakeFind find;
  testing::FakeEntry bad{"x"};
  bad.created = kRefusedTime;
  find.AddFolder("D/", {bad, FakeFind::FileEntry("y")});
  const int depth = StackDepth();
  auto search = Search::Create(find);
  search->SearchFiles(u"D", u"*");
  EXPECT_EQ(StackDepth(), depth);
  EXPECT_TRUE(environment.log.entries.empty());
  // The memory block for the entry is released last, even though no event source could be
  // registered.
  EXPECT_EQ(environment.log.calls.back(), "GlobalFree");
  EXPECT_EQ(FullNames(*search->Files()), (std::vector<Text>{u"D/x", u"D/y"}));
}

TEST(ReportError, EachFailureGetsItsOwnEntry) {
  FixedReportEnvironment environment;
  FakeFind find;
  testing::FakeEntry bad{"x"};
  bad.created = bad.accessed = kRefusedTime;
  // Two entries with two refused times each make 2 x 2 = 4 reports. The equal names are not
  // merged, so both files are counted.
  find.AddFolder("D/", {bad, bad});
  auto search = Search::Create(find);
  search->SearchFiles(u"D", u"*");
  EXPECT_EQ(environment.log.entries.size(), 4u);
  EXPECT_EQ(search->Files()->Count(), 2);
}

TEST(ReportError, ALongTraceIsCutToWhatTheLogKeeps) {
  FixedReportEnvironment environment;
  const Text longPath(4096, u'p');
  for (int i = 0; i < 2000; ++i) PushFrame(u"Search", u"SearchFiles", longPath, u"");
  ReportError(u"Search", u"SearchFiles", Error(7, u"Out of memory"), 118, u"");
  for (int i = 0; i < 2000; ++i) PopFrame();
  ASSERT_EQ(environment.log.entries.size(), 1u);
  const std::string& text = environment.log.entries[0].text;
  EXPECT_EQ(text.size(), 31839u) << "seven frames whole, the eighth cut to the room left";
  EXPECT_NE(text.find("Line Number: 118\r\n"), std::string::npos);
  // The cut frame still ends in an empty line, so what follows the last one is the closing line.
  // It counts 2000 - 8 = 1992 frames, the partly shown one not among them.
  const std::string tail = text.substr(text.rfind("\r\n\r\n") + 4);
  EXPECT_EQ(tail, "\t(1992 older frames left out)\r\n");
}

// Memory running out at any allocation of a search: the search still returns, every handle is
// closed, the trace is as it was, and a failure of the walk is reported exactly once.
TEST(ReportError, OutOfMemoryAnywhereInASearchIsHandled) {
  // Without failing allocations the first round would end the loop with no labels collected, and
  // the checks after it would fail.
  if (!testing::CanFailAllocations()) GTEST_SKIP() << "allocations cannot be failed here";
  std::set<int> labels;
  bool partlyFilledSeen = false;
  // Round n lets n allocations succeed and fails the next one. The loop ends at the first n the
  // search never reaches, so each allocation has had its turn.
  for (long n = 0;; ++n) {
    FixedReportEnvironment environment;
    FakeFind find;
    // Names long enough to live outside the texts' own small buffers, so that copying them
    // allocates.
    find.AddFolder("Documents/", FakeFind::WithDots({FakeFind::FolderEntry("Archived"),
                                                     FakeFind::FileEntry("first.txt"),
                                                     FakeFind::FileEntry("second.txt")}));
    find.AddFolder("Documents/Archived/", FakeFind::WithDots({FakeFind::FileEntry("third.txt")}));
    auto search = Search::Create(find);
    const int depth = StackDepth();
    testing::FailAllocationAfter(n);
    bool escaped = false;
    try {
      search->SearchFiles(u"Documents", u"*", 1);
    } catch (const std::bad_alloc&) {
      escaped = true;  // only while the arguments are copied, before the handling is armed
    }
    // Read before disarming, and disarmed before any check, so that the test's own allocations
    // cannot fail.
    const bool failed = testing::AllocationFailed();
    testing::FailAllocationAfter(-1);
    if (escaped) {
      EXPECT_EQ(n, 0);
      EXPECT_TRUE(environment.log.entries.empty());
      EXPECT_EQ(StackDepth(), depth);
      continue;
    }
    if (!failed) {
      EXPECT_EQ(search->Files()->Count(), 3);
      EXPECT_TRUE(environment.log.entries.empty());
      break;
    }
    EXPECT_EQ(StackDepth(), depth) << n;
    EXPECT_EQ(find.openHandles, 0) << n;
    if (environment.log.entries.empty()) {
      // The diagnostics absorbed it (a frame's text that could not be copied): nothing is lost.
      EXPECT_EQ(search->Files()->Count(), 3) << n;
      continue;
    }
    ASSERT_EQ(environment.log.entries.size(), 1u) << n;
    const std::string& text = environment.log.entries[0].text;
    EXPECT_NE(text.find("RunTime Error: 7 - Out of memory\r\n"), std::string::npos) << n;
    const std::size_t at = text.find("Line Number: ");
    // The label starts 13 characters on, the length of "Line Number: ", and stoi stops at the line
    // end after it.
    labels.insert(std::stoi(text.substr(at + 13)));
    if (text.find("Line Number: 148\r\n") != std::string::npos) {
      // The File being filled stays, with what was set before the failing step.
      int partlyFilled = 0;
      auto walk = search->Files()->NewEnum();
      while (auto file = walk->Next()) {
        // The path is set after the name and the attributes, so an empty path marks the file whose
        // filling was interrupted.
        if (!file->FilePath().empty()) continue;
        ++partlyFilled;
        EXPECT_FALSE(file->FileName().empty());
        EXPECT_EQ(file->FileAttributes(), 0x20);
      }
      EXPECT_EQ(partlyFilled, 1) << n;
      partlyFilledSeen = true;
    }
  }
  // Guards against a loop that passes without reaching the interesting steps: failures must have
  // been seen before the first step and at these labels of the walk.
  EXPECT_TRUE(labels.count(0));
  EXPECT_TRUE(labels.count(118));
  EXPECT_TRUE(labels.count(132));
  EXPECT_TRUE(partlyFilledSeen);
}

// An event log that asks the heap for nothing itself (the platform's asks another heap): it keeps
// the entries' count, the last entry's text and the last source.
class HeapFreeLog final : public platform::EventLogApi {
 public:
  int entries = 0;
  char text[4096] = {};
  char source[64] = {};

  // calloc does not go through operator new, and the block starts out zeroed.
  void* AllocateBlock(std::uint32_t, std::size_t bytes) override { return std::calloc(1, bytes); }
  void CopyIntoBlock(void* destination, const void* from, std::size_t bytes) override {
    std::memmove(destination, from, bytes);
  }
  void FreeBlock(void* block) override { std::free(block); }
  platform::EventSourceHandle RegisterSource(const char*, const char* name) override {
    std::snprintf(source, sizeof source, "%s", name);
    // Any non-null pointer will do as the handle, since no method of this class looks at it.
    return this;
  }
  int Report(platform::EventSourceHandle, std::uint16_t, std::uint16_t, std::uint32_t eventId,
             const void*, std::uint16_t, std::uint32_t, const char** strings,
             const void*) override {
    EXPECT_EQ(eventId, 5000u);
    std::snprintf(text, sizeof text, "%s", strings[0]);
    ++entries;
    return 1;
  }
  void DeregisterSource(platform::EventSourceHandle) override {}
};

// A report environment for tests that fail allocations inside the reporter itself, so its log must
// not add allocations of its own.
class HeapFreeEnvironment final : public ReportEnvironment {
 public:
  HeapFreeEnvironment() : scope_(*this) {}
  // Too long for the string's own buffer, so making this text is itself one of the allocations
  // that can fail during a report.
  Text NowText() override { return u"12/22/2026 01:02:03"; }
  Text ComponentName() override { return u"Vantor"; }
  platform::EventLogApi& EventLog() override { return log; }
  HeapFreeLog log;

 private:
  // Declared after log, so it is constructed later and destroyed earlier: the log exists for as
  // long as the scope does.
  ScopedReportEnvironment scope_;
};

// Memory running out while the report of running out of memory is built or written: whichever
// allocation fails, one report reaches the log, whole, with a piece left out, or, when none
// could be written, the short one (the error line and the four field lines) made without the
// heap. The error itself may have been built without its description, as it is when memory
// ran out before it could be copied: the reports still name it.
TEST(ReportError, TheReportOfRunningOutOfMemoryIsNeverLost) {
  if (!testing::CanFailAllocations()) GTEST_SKIP() << "allocations cannot be failed here";
  const std::string shortReport =
      "RunTime Error: 7 - Out of memory\r\n\tModule: Search\r\n\tMethod: SearchFiles\r\n"
      "\tLine Number: 126\r\n\tDescription: :\r\n";
  const std::string whole = Report("7 - Out of memory", "SearchFiles", 126,
                                   Block("SearchFiles", "FilePath: D, FileName: *"));
  // Called while memory is still available, because even the short report must reach the log under
  // the source name Vantor.
  KeepNameForShortReports();
  for (const char16_t* description : {u"Out of memory", u""}) {
    SCOPED_TRACE(description[0] ? "the error with its description" : "the error without one");
    bool shortSeen = false;
    for (long n = 0;; ++n) {
      HeapFreeEnvironment environment;
      const Error error(7, description);
      // The error and the frame are both built before the allocator is armed, so only allocations
      // made by ReportError are counted.
      PushFrame(u"Search", u"SearchFiles", u"FilePath: D, FileName: *", u"");
      testing::FailAllocationAfter(n);
      ReportError(u"Search", u"SearchFiles", error, 126, u"");
      const bool failed = testing::AllocationFailed();
      testing::FailAllocationAfter(-1);
      PopFrame();
      ASSERT_EQ(environment.log.entries, 1) << n;
      const std::string text = environment.log.text;
      // A piece that cannot be built is left out whole: the error line or the field lines stay.
      EXPECT_TRUE(text.find("RunTime Error: 7 - Out of memory\r\n") != std::string::npos ||
                  text.find("\tLine Number: 126\r\n") != std::string::npos)
          << n << ": " << text;
      EXPECT_STREQ(environment.log.source, "Vantor") << n;
      // The short form has no heading and no call stack. At least one round for each description
      // must end in it, or the fallback was never exercised.
      if (text == shortReport) shortSeen = true;
      if (!failed) {
        // The whole report is the same for both descriptions: number 7 is named "Out of memory"
        // even when the error carries no text.
        EXPECT_EQ(text, whole);
        break;
      }
    }
    EXPECT_TRUE(shortSeen);
  }
}

TEST(ReportError, ThreadsReportOnlyTheirOwnTraces) {
  // Each thread has its own environment, find and result vector, so a frame of the other folder in
  // a report could only come from a shared trace.
  auto worker = [](std::string folder, std::vector<std::string>* texts) {
    FixedReportEnvironment environment;
    FakeFind find;
    testing::FakeEntry bad{"x"};
    bad.written = kRefusedTime;
    find.AddFolder(folder + "/", {bad});
    for (int round = 0; round < 200; ++round) {
      auto search = Search::Create(find);
      search->SearchFiles(FromUtf8(folder), u"*");
    }
    // The texts are copied out before the environment and its log go away with the worker.
    for (const auto& entry : environment.log.entries) texts->push_back(entry.text);
  };
  std::vector<std::string> a, b;
  std::thread ta(worker, "A", &a), tb(worker, "B", &b);
  ta.join();
  tb.join();
  // Each of the 200 rounds has one refused time and so makes one entry. The vectors are read only
  // after both joins.
  ASSERT_EQ(a.size(), 200u);
  ASSERT_EQ(b.size(), 200u);
  const std::string traceA = Block("FileTimeToDate", "") +
                             Block("SearchFiles", "FilePath: A, FileName: *, Recursive: False");
  const std::string traceB = Block("FileTimeToDate", "") +
                             Block("SearchFiles", "FilePath: B, FileName: *, Recursive: False");
  for (const auto& text : a)
    EXPECT_EQ(text, Report("13 - Type mismatch", "FileTimeToDate", 102, traceA));
  for (const auto& text : b)
    EXPECT_EQ(text, Report("13 - Type mismatch", "FileTimeToDate", 102, traceB));
}

}  // namespace
}  // namespace vantor
