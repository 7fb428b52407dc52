/*
 * Sets a fake clock to chosen times of day and checks when a wait counts as over and that a
 * reading keeps its hundredths.
 */
#include <gtest/gtest.h>

#include "monitor/monitor.h"
#include "platform/screen/fakes_testing.h"

namespace {

struct WaitCase {
  const char* what;
  double start;
  int wait;
  int hour, minute, second, hundredths;
  bool elapsed;
};

TEST(WaitElapsed, FollowsTheClockAcrossMidnight) {
  // Starts are seconds since midnight. From 86395.50, a clock at 00:00:05.50 reads 5.5, below the
  // start; taken back a day the start is -4.5, so 10.00 s have passed.
  const WaitCase cases[] = {
      {"no wait is over at once", 43200.00, 0, 12, 0, 0, 0, true},
      {"9.99 s is not yet 10", 36000.00, 10, 10, 0, 9, 99, false},
      {"10.00 s is 10", 36000.00, 10, 10, 0, 10, 0, true},
      {"before midnight, 9.99 s", 86395.50, 10, 0, 0, 5, 49, false},
      {"across midnight, 10.00 s", 86395.50, 10, 0, 0, 5, 50, true},
      {"255 s across midnight", 86300.00, 255, 0, 2, 35, 0, true},
      {"a clock set back ends the wait", 50000.00, 200, 13, 0, 0, 0, true},
  };
  for (const WaitCase& c : cases) {
    platform::FakePlatform fake;
    fake.clock.SetTime(c.hour, c.minute, c.second, c.hundredths);
    EXPECT_EQ(WaitElapsed(c.start, static_cast<std::int16_t>(c.wait)), c.elapsed) << c.what;
  }
}

// The first reading, 86399.99, is not below the start, so no day is taken off; the second is 0,
// which makes elapsed -86390. The next call starts with a reading past midnight and counts about
// 10 s.
TEST(WaitElapsed, MidnightBetweenItsTwoReadingsGivesFalseThenCorrects) {
  platform::FakePlatform fake;
  fake.clock.SetTime(23, 59, 59, 99);
  fake.clock.ms_per_reading = 10;  // the second reading falls at 00:00:00.00
  EXPECT_FALSE(WaitElapsed(86390.0, 5));
  EXPECT_TRUE(WaitElapsed(86390.0, 5));
}

TEST(ClockSeconds, HoldsTheHundredths) {
  platform::FakePlatform fake;
  fake.clock.SetTime(23, 59, 55, 50);
  EXPECT_DOUBLE_EQ(ClockSeconds(), 86395.5);
  fake.clock.SetTime(0, 0, 0, 1);
  EXPECT_DOUBLE_EQ(ClockSeconds(), 0.01);
}

}  // namespace
