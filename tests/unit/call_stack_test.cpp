#include "diagnostics/call_stack.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantor {
namespace {

const Text kTimeBlock =
    u"\tModule:   Search\r\n\tMethod:   FileTimeToDate()\r\n\tGlobal:   \r\n\r\n";

TEST(CallStack, AFreshThreadHasNoFrames) {
  std::thread([] {
    EXPECT_EQ(FormatStack(), u"");
    EXPECT_EQ(StackDepth(), 0);
    PopFrame();  // nothing to pop: nothing changes
    EXPECT_EQ(StackDepth(), 0);
    PushFrame(u"Search", u"FileTimeToDate", u"", u"");
    EXPECT_EQ(FormatStack(), kTimeBlock);
    EXPECT_EQ(StackDepth(), 1);
  }).join();
}

TEST(CallStack, RendersNewestFirstAndPopRestores) {
  const Text before = FormatStack();
  PushFrame(u"Search", u"FileTimeToDate", u"", u"");
  Text param = u"FilePath: C:\\, FileName: *.*, Recursive: True";
  PushFrame(u"Search", u"SearchFiles", param, u"g");
  param = u"changed";  // the frame holds its own copy
  const Text withTwo = FormatStack();
  EXPECT_EQ(withTwo,
            u"\tModule:   Search\r\n\tMethod:   SearchFiles(FilePath: C:\\, FileName: *.*, "
            u"Recursive: True)\r\n\tGlobal:   g\r\n\r\n" +
                kTimeBlock + before);
  PopFrame();
  EXPECT_EQ(FormatStack(), kTimeBlock + before);
  PopFrame();
  EXPECT_EQ(FormatStack(), before);
}

TEST(CallStack, PushesBeyondTheLastPositionPairWithTheirPops) {
  std::thread([] {
    for (int i = 0; i < kMaxStackFrames + 5; ++i) PushFrame(u"M", Decimal(i), u"", u"");
    EXPECT_EQ(StackDepth(), kMaxStackFrames + 5);
    for (int i = 0; i < 5; ++i) PopFrame();
    // The newest stored frame is on top again.
    EXPECT_EQ(FormatStack().substr(0, 30), u"\tModule:   M\r\n\tMethod:   32766");
    for (int i = 0; i < kMaxStackFrames; ++i) PopFrame();
    EXPECT_EQ(FormatStack(), u"");
  }).join();
}

TEST(CallStack, ALongTraceKeepsItsNewestFramesWithinTheLimit) {
  std::thread([] {
    for (int i = 100; i < 200; ++i)
      PushFrame(u"Search", u"SearchFiles", Text(500, u'x') + Decimal(i), u"");
    const Text whole = FormatStack();
    EXPECT_EQ(FormatStackWithin(whole.size()), whole);

    const Text cut = FormatStackWithin(5000);
    EXPECT_LE(cut.size(), 5000u);
    const std::size_t blockLength = whole.size() / 100;  // all blocks are alike in length
    std::size_t shown = 0;
    for (std::size_t at = 0; (at = cut.find(u"\tModule:   ", at)) != Text::npos; ++at) ++shown;
    EXPECT_EQ(cut.substr(0, shown * blockLength), whole.substr(0, shown * blockLength));
    EXPECT_EQ(
        cut.substr(shown * blockLength),
        u"\t(" + Decimal(100 - static_cast<std::int64_t>(shown)) + u" older frames left out)\r\n");
    EXPECT_GT(cut.size() + blockLength, 5000u) << "one more block would have fitted";
    for (int i = 0; i < 100; ++i) PopFrame();
  }).join();
}

// When even the newest frame is too long, the line says that the newest is among those left out.
TEST(CallStack, ANewestFrameTooLongIsSaidToBeLeftOut) {
  std::thread([] {
    const struct {
      int frames;
      Text line;
    } cases[] = {
        {1, u"\t(the newest frame left out)\r\n"},
        {3, u"\t(the newest frame and 2 older frames left out)\r\n"},
    };
    for (const auto& c : cases) {
      for (int i = 0; i < c.frames; ++i) PushFrame(u"Search", u"SearchFiles", Text(900, u'x'), u"");
      EXPECT_EQ(FormatStackWithin(200), c.line);
      for (int i = 0; i < c.frames; ++i) PopFrame();
    }
  }).join();
}

TEST(CallStack, EachThreadSeesOnlyItsOwnFrames) {
  auto worker = [](Text name, bool* clean) {
    *clean = true;
    for (int round = 0; round < 2000; ++round) {
      PushFrame(u"Search", name, Decimal(round), u"");
      PushFrame(u"Search", name, u"inner", u"");
      const Text trace = FormatStack();
      const Text expected = u"\tModule:   Search\r\n\tMethod:   " + name +
                            u"(inner)\r\n\tGlobal:   \r\n\r\n" +
                            u"\tModule:   Search\r\n\tMethod:   " + name + u"(" + Decimal(round) +
                            u")\r\n\tGlobal:   \r\n\r\n";
      if (trace != expected) *clean = false;
      PopFrame();
      PopFrame();
    }
  };
  bool cleanA = false, cleanB = false;
  std::thread a(worker, u"A", &cleanA), b(worker, u"B", &cleanB);
  a.join();
  b.join();
  EXPECT_TRUE(cleanA);
  EXPECT_TRUE(cleanB);
}

}  // namespace
}  // namespace vantor
