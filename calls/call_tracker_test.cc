#include "calls/call_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/fake_clock_testing.h"

namespace calls {
namespace {

// What happens on the line, at a time from the start in milliseconds.
enum class Edge { kRise, kFall };
struct LineEvent {
  std::int64_t at_ms;
  Edge edge;
};

struct Expected {
  std::int64_t start_ms;
  std::int64_t end_ms;
  int rings;
};

struct Case {
  const char* name;
  std::vector<LineEvent> events;
  std::int64_t sample_every_ms;  // how often the monitor looks
  std::int64_t run_ms;
  std::vector<Expected> calls;
  int gap_seconds = kDefaultCallGapSeconds;
  std::uint32_t first_count = 0;  // where the line's count stands at the start
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Rings of a cadence: `count` rings of `on` ms every `period` ms from `from`.
std::vector<LineEvent> Cadence(std::int64_t from, int count, std::int64_t on, std::int64_t period) {
  std::vector<LineEvent> events;
  for (int i = 0; i < count; ++i) {
    events.push_back({from + i * period, Edge::kRise});
    events.push_back({from + i * period + on, Edge::kFall});
  }
  return events;
}

std::vector<LineEvent> Join(std::vector<LineEvent> a, const std::vector<LineEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CallTrackerTest : public testing::TestWithParam<Case> {};

// The line counts every rise the moment it comes, as the lines do; the
// monitor looks at its own pace on the fake clock.
TEST_P(CallTrackerTest, TellsCallsFromRings) {
  const Case& c = GetParam();
  platform::FakeClock clock;
  CallTracker tracker(c.gap_seconds);
  tracker.Start(c.first_count);
  std::uint32_t rises = c.first_count;
  bool level = false;
  std::size_t next = 0;
  std::vector<CallSpan> ended;
  const std::int64_t wall0 = 1'800'000'000;
  for (std::int64_t t = 0; t <= c.run_ms; t += c.sample_every_ms) {
    const std::int64_t now = clock.MonotonicNs() / 1'000'000;
    while (next < c.events.size() && c.events[next].at_ms <= now) {
      const bool rise = c.events[next].edge == Edge::kRise;
      if (rise && !level) ++rises;
      level = rise;
      ++next;
    }
    const TrackStep step = tracker.Observe({now, wall0 + now / 1000, rises, level});
    if (step.ended) ended.push_back(step.ended_call);
    clock.Advance(c.sample_every_ms);
  }
  ASSERT_EQ(ended.size(), c.calls.size());
  for (std::size_t i = 0; i < ended.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(ended[i].rings, c.calls[i].rings);
    EXPECT_EQ(ended[i].start_ms, c.calls[i].start_ms);
    EXPECT_EQ(ended[i].end_ms, c.calls[i].end_ms);
    EXPECT_EQ(ended[i].start_wall_s, wall0 + c.calls[i].start_ms / 1000);
    EXPECT_EQ(ended[i].end_wall_s, wall0 + c.calls[i].end_ms / 1000);
  }
  EXPECT_FALSE(tracker.InCall());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CallTrackerTest,
    testing::Values(
        // A North American cadence: 2 s on, 4 s off. The call ends with
        // the last ring's fall; it is told the gap later.
        Case{"ThreeRingsAreOneCall", Cadence(1000, 3, 2000, 6000), 1, 30000,
             {{1000, 15000, 3}}},
        Case{"CallsApartByMoreThanTheGapAreTwo",
             Join(Cadence(1000, 2, 2000, 6000), Cadence(30000, 1, 2000, 6000)), 1, 60000,
             {{1000, 9000, 2}, {30000, 32000, 1}}},
        // The gap counts from the first look that saw RI down (1000 ms):
        // the next ring comes 7.9 s after it.
        Case{"APauseJustShortOfTheGapKeepsTheCall",
             Join(Cadence(0, 1, 1000, 1000), Cadence(8900, 1, 1000, 1000)), 10, 30000,
             {{0, 9900, 2}}},
        // A ring held longer than the gap does not end its call.
        Case{"ARingHeldPastTheGapIsOneRing", Cadence(0, 1, 20000, 20000), 10, 40000,
             {{0, 20000, 1}}},
        // Rings that rise and fall between two looks (a post-ring wait
        // that looks seldom) are each counted from the line's count; the
        // last, up at one look, is over by the next.
        Case{"QuickRingsBetweenLooksCountEach", Cadence(100, 4, 50, 300), 1000, 20000,
             {{1000, 2000, 4}}},
        // The monitor slept through the first call's end and the second
        // call's first ring: one look ends one call and begins the next.
        // The first ring's end is put at the look that found it over, as
        // late as it can have been.
        Case{"ALateLookEndsOneCallAndBeginsTheNext",
             Join(Cadence(0, 1, 500, 500), Cadence(15000, 1, 500, 500)), 10000, 40000,
             {{0, 10000, 1}, {20000, 20000, 1}}},
        Case{"AGapOfNoSecondsMakesEveryRingACall", Cadence(0, 3, 1000, 2000), 10, 10000,
             {{0, 1000, 1}, {2000, 3000, 1}, {4000, 5000, 1}}, 0},
        // The line's count wraps and goes on.
        Case{"TheCountMayWrap", Cadence(0, 3, 500, 1000), 10, 20000, {{0, 2500, 3}},
             kDefaultCallGapSeconds, 0xFFFFFFFEu}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(CallTrackerSteps, TellsTheBeginningEachRingAndTheDueEnd) {
  CallTracker tracker(8);
  tracker.Start(5);
  EXPECT_EQ(tracker.EndDueMs(), 0);
  TrackStep step = tracker.Observe({1000, 0, 5, false});
  EXPECT_FALSE(step.began || step.ended || step.new_rings != 0);

  step = tracker.Observe({2000, 0, 6, true});
  EXPECT_TRUE(step.began);
  EXPECT_EQ(step.new_rings, 1);
  EXPECT_EQ(tracker.EndDueMs(), 0) << "no end is due while RI is up";

  // The same ring seen again, as the monitor records it again after its
  // wait, is no new ring.
  step = tracker.Observe({4000, 0, 6, true});
  EXPECT_FALSE(step.began);
  EXPECT_EQ(step.new_rings, 0);
  step = tracker.Observe({4001, 0, 6, false});
  EXPECT_EQ(tracker.EndDueMs(), 4001 + 8000) << "from the look that found the ring over";

  step = tracker.Observe({8000, 0, 7, false});
  EXPECT_EQ(step.new_rings, 1);
  EXPECT_EQ(tracker.current().rings, 2);
  EXPECT_EQ(tracker.EndDueMs(), 16000);
  EXPECT_FALSE(tracker.Observe({15999, 0, 7, false}).ended);
  step = tracker.Observe({16000, 0, 7, false});
  EXPECT_TRUE(step.ended);
  EXPECT_EQ(step.ended_call.rings, 2);
  EXPECT_EQ(tracker.EndDueMs(), 0);
}

TEST(CallTrackerSteps, SettledOnlyBetweenCallsWithTheLineAsItWas) {
  CallTracker tracker(8);
  tracker.Start(5);
  EXPECT_TRUE(tracker.Settled(5, false));
  EXPECT_FALSE(tracker.Settled(6, false)) << "a rise since the last sample";
  EXPECT_FALSE(tracker.Settled(5, true)) << "RI up";
  tracker.Observe({1000, 0, 6, true});
  EXPECT_FALSE(tracker.Settled(6, true));
  tracker.Observe({2000, 0, 6, false});
  EXPECT_FALSE(tracker.Settled(6, false)) << "a call under way waits for its gap";
  ASSERT_TRUE(tracker.Observe({10000, 0, 6, false}).ended);
  EXPECT_TRUE(tracker.Settled(6, false));
}

TEST(CallTrackerSteps, RiUpWhenWatchingBeginsIsARing) {
  CallTracker tracker;
  tracker.Start(3);
  const TrackStep step = tracker.Observe({0, 0, 3, true});
  EXPECT_TRUE(step.began);
  EXPECT_EQ(tracker.current().rings, 1);
}

}  // namespace
}  // namespace calls
