#include "platform/dos/system_clock.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(SystemClockTest, DeadlinesFollowEachOtherUnlessAStallIntervenes) {
  struct Case {
    const char* what;
    std::int64_t last, slept_until, now, next;
  } cases[] = {
      {"on time: the next millisecond", 100 * kMs, 100 * kMs, 100 * kMs + 60'000, 101 * kMs},
      {"a little late: still counted from the deadline", 100 * kMs, 100 * kMs, 101 * kMs + 500'000,
       101 * kMs},
      {"a long stall: afresh from now", 100 * kMs, 100 * kMs, 150 * kMs, 151 * kMs},
      {"slept ahead: the waits catch up", 100 * kMs, 110 * kMs, 110 * kMs + 50'000, 101 * kMs},
      {"a stall after sleeping ahead: afresh", 100 * kMs, 110 * kMs, 140 * kMs, 141 * kMs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SystemClock::NextDeadline(c.last, c.slept_until, c.now, kMs), c.next) << c.what;
  }
}

}  // namespace
}  // namespace platform
