/*
 * Exercises the collection of files through its public calls: adding with and without a key,
 * lookup and removal by position or key, counting and enumeration. Positions and keys both go in
 * as Variants made by two small helpers, and a wrapper turns a thrown Error into its number, so
 * that expected failures can be compared like values. Every test builds its own collections; the
 * out-of-memory test also arms a failure of allocations, which it has to switch off before its
 * checks.
 */
#include <vantor/files.h>

#include <gtest/gtest.h>

#include "failing_allocator.h"
#include "full_names.h"
#include <vantor/error.h>

namespace vantor {
namespace {

using testing::FullNames;

// Positions count from 1 and travel as doubles, so a test can also pass a fraction such as 2.5.
Variant At(double position) { return Variant::Number(position); }
Variant Key(Text key) { return Variant::String(std::move(key)); }

// Gives the number of the Error that the call throws, or 0 when it returns normally. Other
// exceptions pass through.
std::int32_t ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    // Checked here, so that every failure a test provokes also proves its description.
    EXPECT_EQ(error.description(), ErrorDescription(error.number()));
    return error.number();
  }
  return 0;
}

TEST(File, StartsZeroAndKeepsEachValueApart) {
  auto files = Files::Create();
  auto file = files->Add(u"C:\\x\\a.txt");
  EXPECT_EQ(file->FileNameFull(), u"C:\\x\\a.txt");
  EXPECT_EQ(file->FileName(), u"");
  EXPECT_EQ(file->FilePath(), u"");
  EXPECT_EQ(file->FileAttributes(), 0);
  EXPECT_EQ(file->FileSize(), 0.0);
  EXPECT_EQ(file->Created(), 0.0);
  EXPECT_EQ(file->Modified(), 0.0);
  EXPECT_EQ(file->Accessed(), 0.0);

  // Name and path are not derived from the full name, neither by Add nor by a later change.
  file->SetFileNameFull(u"other");
  EXPECT_EQ(file->FileName(), u"");
  EXPECT_EQ(file->FilePath(), u"");
  file->SetFileName(u"n");
  file->SetFilePath(u"p");
  EXPECT_EQ(file->FileNameFull(), u"other");
  // The returned File is the element itself.
  EXPECT_EQ(files->Item(At(1)).get(), file.get());
  EXPECT_EQ(files->Item(At(1))->FileName(), u"n");
}

TEST(Files, AddsInOrderAndCounts) {
  auto files = Files::Create();
  EXPECT_EQ(files->Count(), 0);
  EXPECT_FALSE(files->NewEnum()->Next());
  files->Add(u"a");
  files->Add(u"a");
  // Names may repeat, since only keys are unique, and an empty key counts as none.
  files->Add(u"b", u"");
  EXPECT_EQ(files->Count(), 3);
  EXPECT_EQ(FullNames(*files), (std::vector<Text>{u"a", u"a", u"b"}));
}

TEST(Files, KeysCompareIgnoringCase) {
  auto files = Files::Create();
  auto keyed = files->Add(u"one", u"Key");
  EXPECT_EQ(files->Item(Key(u"KEY")).get(), keyed.get());
  // The refused Add must leave nothing behind, so the count stays 1.
  EXPECT_EQ(ErrorOf([&] { files->Add(u"two", u"kEy"); }), 457);
  EXPECT_EQ(files->Count(), 1);
  files->Remove(Key(u"key"));
  EXPECT_EQ(files->Count(), 0);
  files->Add(u"again", u"key");  // the key is free again
  EXPECT_EQ(files->Item(Key(u"key"))->FileNameFull(), u"again");
}

TEST(Files, RefusesWhatItDoesNotHold) {
  auto files = Files::Create();
  files->Add(u"a", u"k");
  files->Add(u"b");
  struct Case {
    Variant index;
    std::int32_t error;
  };
  // With two elements, the rounded position must be 1 or 2: 2.6 becomes 3 and fails with 9. An
  // unknown key gives 5, and a Variant that is neither number nor string gives 13.
  const Case cases[] = {
      {At(0), 9},    {At(3), 9},      {At(-1), 9},           {At(0.5), 9},  // 0.5 rounds to 0
      {At(2.5), 0},  {At(1.5), 0},    {At(2.6), 9},          {Key(u"nope"), 5},
      {Key(u""), 5}, {Variant(), 13}, {Variant::Null(), 13}, {Variant::AnObject(), 13},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { files->Item(c.index); }), c.error);
    // Only failing cases try Remove, as a successful one would shift the positions that later
    // cases use.
    if (c.error) {
      EXPECT_EQ(ErrorOf([&] { files->Remove(c.index); }), c.error);
    }
  }
  EXPECT_EQ(files->Item(At(2.5))->FileNameFull(), u"b");  // halves round to even
  EXPECT_EQ(files->Item(At(1.5))->FileNameFull(), u"b");
  EXPECT_EQ(files->Count(), 2);
}

TEST(Files, RemovedFileStaysAliveWithItsValues) {
  auto files = Files::Create();
  auto kept = files->Add(u"kept");
  kept->SetFileSize(42);
  files->Add(u"other");
  files->Remove(At(1));
  files.reset();
  EXPECT_EQ(kept->FileNameFull(), u"kept");
  EXPECT_EQ(kept->FileSize(), 42);
}

TEST(Files, EnumeratorWalksASnapshot) {
  auto files = Files::Create();
  for (Text name : {u"a", u"b", u"c"}) files->Add(name);
  auto walk = files->NewEnum();
  EXPECT_EQ(walk->Next()->FileNameFull(), u"a");
  // The walk still gives b, which is gone from the collection, and never d, which came after
  // NewEnum.
  files->Remove(At(2));
  files->Add(u"d");
  EXPECT_EQ(walk->Next()->FileNameFull(), u"b");
  EXPECT_EQ(walk->Next()->FileNameFull(), u"c");
  EXPECT_FALSE(walk->Next());
  walk->Reset();
  EXPECT_TRUE(walk->Skip(2));
  // The clone starts where the walk stands, after a and b, and its Next leaves the walk itself in
  // place.
  EXPECT_EQ(walk->Clone()->Next()->FileNameFull(), u"c");
  EXPECT_FALSE(walk->Skip(5));
  EXPECT_EQ(FullNames(*files), (std::vector<Text>{u"a", u"c", u"d"}));
}

// A Remove that runs out of memory (an enumerator shares the slots, so they are copied first)
// leaves the collection as it was: the element keeps its key, and the key stays taken.
TEST(Files, ARemoveThatRunsOutOfMemoryChangesNothing) {
  if (!testing::CanFailAllocations()) GTEST_SKIP() << "allocations cannot be failed here";
  // Each round moves the failure one allocation further on, with a fresh collection, until Remove
  // gets through without meeting it.
  for (long n = 0;; ++n) {
    auto files = Files::Create();
    files->Add(u"a", u"ka");
    files->Add(u"b", u"kb");
    auto walk = files->NewEnum();
    testing::FailAllocationAfter(n);
    const std::int32_t error = ErrorOf([&] {
      try {
        files->Remove(Key(u"kb"));
      } catch (const std::bad_alloc&) {
        throw Error(7, ErrorDescription(7));
      }
    });
    const bool failed = testing::AllocationFailed();
    // Switched off first, because the checks below allocate too.
    testing::FailAllocationAfter(-1);
    if (!failed) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(files->Count(), 1);
      break;
    }
    EXPECT_EQ(error, 7) << n;
    EXPECT_EQ(files->Count(), 2) << n;
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(files->Item(Key(u"kb"))->FileNameFull(), u"b"); }), 0) << n;
    EXPECT_EQ(ErrorOf([&] { files->Add(u"again", u"KB"); }), 457) << n;
    EXPECT_EQ(FullNames(*files), (std::vector<Text>{u"a", u"b"})) << n;
  }
}

// Removals from the front, with compactions on the way, keep positions and keys right.
TEST(Files, PositionsAndKeysSurviveManyRemovals) {
  auto files = Files::Create();
  const int n = 5000;
  for (int i = 1; i <= n; ++i) files->Add(Decimal(i), i % 3 == 0 ? u"k" + Decimal(i) : Text());
  for (int removed = 0; removed < n - 10; ++removed) {
    const int first = removed + 1;
    ASSERT_EQ(files->Item(At(1))->FileNameFull(), Decimal(first));
    if (removed % 97 == 0) {
      ASSERT_EQ(files->Item(At(files->Count()))->FileNameFull(), Decimal(n));
      // The next multiple of 3 above first, whose element is still held: 98 / 3 is 32, so 98 gives
      // 99.
      const int keyed = (first / 3 + 1) * 3;
      ASSERT_EQ(files->Item(Key(u"K" + Decimal(keyed)))->FileNameFull(), Decimal(keyed));
    }
    files->Remove(At(1));
  }
  EXPECT_EQ(files->Count(), 10);
  EXPECT_EQ(ErrorOf([&] { files->Item(Key(u"k3")); }), 5);
  EXPECT_EQ(files->Item(Key(u"k4998"))->FileNameFull(), u"4998");
  // Elements 4991 to 5000 are left, so 4998 is the eighth, and removing it moves 5000 from
  // position 10 to 9.
  files->Remove(Key(u"k4998"));
  EXPECT_EQ(files->Item(At(9))->FileNameFull(), u"5000");
}

}  // namespace
}  // namespace vantor
