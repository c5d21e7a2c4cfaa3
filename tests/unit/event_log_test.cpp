#include "diagnostics/event_log.h"

#include <gtest/gtest.h>

#include "../common/recording_event_log.h"

namespace vantor {
namespace {

using testing::RecordingEventLog;

TEST(EventLog, WritesAnErrorEntryToThisMachine) {
  RecordingEventLog api;
  EventLog log(api);
  EXPECT_EQ(log.WriteEvent(u"it broke", u"Vantor", u"5000", 1), -1);
  EXPECT_EQ(api.calls,
            (std::vector<std::string>{"GlobalAlloc", "RtlMoveMemory", "RegisterEventSource",
                                      "ReportEvent", "DeregisterEventSource", "GlobalFree"}));
  ASSERT_EQ(api.entries.size(), 1u);
  EXPECT_EQ(api.entries[0].type, 1);
  EXPECT_EQ(api.entries[0].category, 0);
  EXPECT_EQ(api.entries[0].eventId, 5000u);
  EXPECT_EQ(api.entries[0].text, "it broke");
  EXPECT_EQ(api.servers[0], std::nullopt);
  EXPECT_EQ(api.sources[0], "Vantor");
  // The values taken over stay for the next call.
  EXPECT_EQ(log.Description(), u"it broke");
  EXPECT_EQ(log.Application(), u"Vantor");
  EXPECT_EQ(log.EventID(), u"5000");
  EXPECT_EQ(log.LogType(), 1);
  // Empty texts and type 0 mean "keep what is stored", so this call succeeds and repeats the first
  // entry.
  EXPECT_EQ(log.WriteEvent(u"", u"", u"", 0), -1);
  ASSERT_EQ(api.entries.size(), 2u);
  EXPECT_EQ(api.entries[1].text, "it broke");
}

TEST(EventLog, RefusesIncompleteEntriesWithoutTouchingThePlatform) {
  struct Case {
    Text description, application, eventId;
    std::int32_t type;
  };
  // Each row spoils one value: first the type, then the event number (empty, zero, negative, not a
  // number), then an empty application and an empty description.
  const Case cases[] = {
      {u"d", u"a", u"5000", 0},  {u"d", u"a", u"5000", 3}, {u"d", u"a", u"5000", 8},
      {u"d", u"a", u"5000", 16}, {u"d", u"a", u"", 1},     {u"d", u"a", u"0", 1},
      {u"d", u"a", u"-3", 1},    {u"d", u"a", u"five", 1}, {u"d", u"", u"5000", 1},
      {u"", u"a", u"5000", 1},
  };
  for (const auto& c : cases) {
    // A new log for each row, because accepted values stay: a stored u"5000" would otherwise fill
    // in for the empty number.
    RecordingEventLog api;
    EventLog log(api);
    EXPECT_EQ(log.WriteEvent(c.description, c.application, c.eventId, c.type), 0)
        << ToUtf8(c.eventId) << " " << c.type;
    EXPECT_TRUE(api.calls.empty()) << ToUtf8(c.eventId) << " " << c.type;
  }
}

TEST(EventLog, WritesFromValuesSetThroughItsProperties) {
  RecordingEventLog api;
  EventLog log(api);
  log.SetDescription(u"stored");
  log.SetApplication(u"App");
  log.SetEventID(u"2.5");  // passes as a number, written rounded to even
  log.SetLogType(2);
  EXPECT_EQ(log.WriteEvent({}, {}, {}, 0), -1);
  ASSERT_EQ(api.entries.size(), 1u);
  EXPECT_EQ(api.entries[0].eventId, 2u);
  EXPECT_EQ(api.entries[0].type, 2);
  EXPECT_EQ(api.entries[0].text, "stored");
}

TEST(EventLog, ANamedServerGoesToRegistrationAndMayBeRefused) {
  RecordingEventLog api;
  api.refuseRegistration = true;
  EventLog log(api);
  log.SetServer(u"far-away");
  EXPECT_EQ(log.WriteEvent(u"d", u"a", u"1", 4), 0);
  EXPECT_EQ(api.servers.at(0), "far-away");
  EXPECT_TRUE(api.entries.empty());
  EXPECT_EQ(api.calls.back(), "GlobalFree");  // the block is still released
}

TEST(EventLog, AnEventNumberBeyondThirtyTwoBitsWritesNothing) {
  RecordingEventLog api;
  EventLog log(api);
  // 2147483648 is 2^31, one more than a signed 32-bit integer holds. Unlike the incomplete
  // entries, it is refused only after registration, so both cleanup calls must still follow,
  // without a ReportEvent.
  EXPECT_EQ(log.WriteEvent(u"d", u"a", u"2147483648", 1), 0);
  EXPECT_EQ(api.calls,
            (std::vector<std::string>{"GlobalAlloc", "RtlMoveMemory", "RegisterEventSource",
                                      "DeregisterEventSource", "GlobalFree"}));
}

TEST(EventLog, TheBlockHoldsTheNarrowTextAndItsNul) {
  RecordingEventLog api;
  EventLog log(api);
  EXPECT_EQ(log.WriteEvent(u"caf\u00E9 \u20AC", u"a", u"1", 1), -1);
  const std::string narrow = "caf\xC3\xA9 \xE2\x82\xAC";  // 9 bytes for 6 characters
  // Four ASCII bytes, two for U+00E9 and three for U+20AC make 9; the NUL makes the block 10
  // bytes.
  EXPECT_EQ(api.blockSizes, std::vector<std::size_t>{narrow.size() + 1});
  EXPECT_EQ(api.entries.at(0).text, narrow);
}

TEST(EventLog, AFailedReportReturnsFalse) {
  RecordingEventLog api;
  api.refuseReport = true;
  EventLog log(api);
  EXPECT_EQ(log.WriteEvent(u"d", u"a", u"1", 1), 0);
  EXPECT_EQ(api.calls.back(), "GlobalFree");
}

}  // namespace
}  // namespace vantor
