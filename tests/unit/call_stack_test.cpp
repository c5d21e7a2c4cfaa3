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

// Beyond the last position the trace keeps the newest frames and counts the oldest; every pop
// still undoes its own push.
TEST(CallStack, PushesBeyondTheLastPositionKeepTheNewestAndPairWithTheirPops) {
  std::thread([] {
    const auto block = [](int i) {
      return u"\tModule:   M\r\n\tMethod:   " + Decimal(i) + u"()\r\n\tGlobal:   \r\n\r\n";
    };
    for (int i = 0; i < kMaxStackFrames + 5; ++i) PushFrame(u"M", Decimal(i), u"", u"");
    EXPECT_EQ(StackDepth(), kMaxStackFrames + 5);
    const Text left = u"\t(5 older frames left out)\r\n";
    Text trace = FormatStack();
    EXPECT_TRUE(trace.starts_with(block(kMaxStackFrames + 4)));
    EXPECT_TRUE(trace.ends_with(block(5) + left));
    for (int i = 0; i < 5; ++i) PopFrame();
    trace = FormatStack();
    EXPECT_TRUE(trace.starts_with(block(kMaxStackFrames - 1)));
    EXPECT_TRUE(trace.ends_with(block(5) + left));
    // Popped down past the frames held, then pushed again: the new frame is the newest.
    for (int i = 0; i < kMaxStackFrames - 5; ++i) PopFrame();
    EXPECT_EQ(FormatStack(), left);
    PushFrame(u"M", u"again", u"", u"");
    EXPECT_EQ(FormatStack(),
              u"\tModule:   M\r\n\tMethod:   again()\r\n\tGlobal:   \r\n\r\n" + left);
    PopFrame();
    for (int i = 0; i < 5; ++i) PopFrame();
    EXPECT_EQ(StackDepth(), 0);
    EXPECT_EQ(FormatStack(), u"");
  }).join();
}

// Within a limit: the newest blocks whole, the next one cut in the middle of its parameter text to
// the room left, and a line that counts the rest.
TEST(CallStack, ALongTraceKeepsItsNewestFramesWithinTheLimit) {
  std::thread([] {
    for (int i = 100; i < 200; ++i)
      PushFrame(u"Search", u"SearchFiles", Text(500, u'x') + Decimal(i), u"");
    const Text whole = FormatStack();
    EXPECT_EQ(FormatStackWithin(whole.size()), whole);

    const Text cut = FormatStackWithin(5000);
    EXPECT_EQ(cut.size(), 5000u) << "the cut block fills the room";
    const std::size_t blockLength = whole.size() / 100;  // all blocks are alike in length
    std::size_t shown = 0;
    for (std::size_t at = 0; (at = cut.find(u"\tModule:   ", at)) != Text::npos; ++at) ++shown;
    ASSERT_GE(shown, 2u);
    const std::size_t wholeLength = (shown - 1) * blockLength;
    EXPECT_EQ(cut.substr(0, wholeLength), whole.substr(0, wholeLength));
    const Text line =
        u"\t(" + Decimal(100 - static_cast<std::int64_t>(shown)) + u" older frames left out)\r\n";
    ASSERT_TRUE(cut.ends_with(line)) << ToNarrow(cut.substr(wholeLength));
    const Text cutBlock = cut.substr(wholeLength, cut.size() - wholeLength - line.size());
    const Text next = whole.substr(wholeLength, blockLength);
    const std::size_t mark = cutBlock.find(u"...");
    ASSERT_NE(mark, Text::npos);
    const std::size_t tail = cutBlock.size() - mark - 3;
    EXPECT_EQ(cutBlock.substr(0, mark), next.substr(0, mark));
    EXPECT_EQ(cutBlock.substr(mark + 3), next.substr(next.size() - tail));
    EXPECT_GT(tail, mark) << "more of the end is kept than of the start";
    for (int i = 0; i < 100; ++i) PopFrame();
  }).join();
}

// A newest frame too long for the limit is cut, not left out; only when not even its names fit
// does the line say that the newest is among those left out.
TEST(CallStack, ANewestFrameTooLongIsCutToTheLimit) {
  std::thread([] {
    const Text param = Text(450, u'h') + Text(450, u't') + u"END";
    const Text head = u"\tModule:   Search\r\n\tMethod:   SearchFiles(hhhh";
    const Text end = u"tttEND)\r\n\tGlobal:   \r\n\r\n";
    const struct {
      int frames;
      std::size_t limit;
      Text line;  // the last line
      bool cut;   // the newest frame is there, cut
    } cases[] = {
        {1, 200, u"", true},
        {3, 200, u"\t(2 older frames left out)\r\n", true},
        {1, 60, u"\t(the newest frame left out)\r\n", false},
        {3, 60, u"\t(the newest frame and 2 older frames left out)\r\n", false},
    };
    for (const auto& c : cases) {
      for (int i = 0; i < c.frames; ++i) PushFrame(u"Search", u"SearchFiles", param, u"");
      const Text trace = FormatStackWithin(c.limit);
      EXPECT_LE(trace.size(), c.limit);
      if (c.cut) {
        EXPECT_TRUE(trace.starts_with(head)) << ToNarrow(trace);
        EXPECT_TRUE(trace.ends_with(end + c.line)) << ToNarrow(trace);
        EXPECT_NE(trace.find(u"h...t"), Text::npos) << ToNarrow(trace);
      } else {
        EXPECT_EQ(trace, c.line);
      }
      for (int i = 0; i < c.frames; ++i) PopFrame();
    }
  }).join();
}

// The cut splits no character: a name beyond the basic plane loses both halves or neither.
TEST(CallStack, ACutFrameSplitsNoCharacter) {
  std::thread([] {
    Text pairs;
    for (int i = 0; i < 400; ++i) pairs += u"\U0001F600";
    for (std::size_t limit = 150; limit < 160; ++limit) {
      PushFrame(u"Search", u"SearchFiles", pairs, u"");
      const Text trace = FormatStackWithin(limit);
      PopFrame();
      ASSERT_NE(trace.find(u"..."), Text::npos) << limit;
      EXPECT_LE(trace.size(), limit);
      for (std::size_t i = 0; i < trace.size(); ++i) {
        const bool high = trace[i] >= 0xD800 && trace[i] <= 0xDBFF;
        const bool low = trace[i] >= 0xDC00 && trace[i] <= 0xDFFF;
        const bool lowNext =
            i + 1 < trace.size() && trace[i + 1] >= 0xDC00 && trace[i + 1] <= 0xDFFF;
        EXPECT_FALSE(low || (high && !lowNext))
            << "a lone surrogate at " << i << ", limit " << limit;
        if (high) ++i;
      }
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
