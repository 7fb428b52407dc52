#include "platform/dos/system_clock.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dos/wake_sources.h"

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
      {"slept through: the waits catch up", 100 * kMs, 110 * kMs, 110 * kMs + 50'000, 101 * kMs},
      {"a stall after sleeping through: afresh", 100 * kMs, 110 * kMs, 140 * kMs, 141 * kMs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SystemClock::NextDeadline(c.last, c.slept_until, c.now, kMs), c.next) << c.what;
  }
}

using Steady = std::chrono::steady_clock;

long MsSince(Steady::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
}

// A stretch of one-millisecond waits, as a poll cycle has them (only
// longer, so that a busy machine's late wake-ups do not count): each is
// allowed to sleep through to the stretch's end. Woken halfway, waits that
// started afresh after the wake-up would sleep through half a stretch more.
constexpr int kStretchWaits = 600;
constexpr int kWakeAtMs = 300;

struct Stretch {
  // Waits that came back while the stretch ran and nothing had woken them:
  // with sleeping through, none (a late waker only finds the stretch over).
  long waits_before_wake = 0;
  long total_ms = 0;
};

// Timed from `start`, just before the run's first wait: the stretch's waits
// count on from that wait's deadline, so it ends the sum of its waits after
// that, however late a busy machine woke the first wait (the stretch catches
// up on it).
Stretch RunStretch(SystemClock& clock, const std::atomic<bool>& woken, Steady::time_point start) {
  Stretch s;
  for (int i = 0; i < kStretchWaits; ++i) {
    clock.SleepThrough(static_cast<unsigned>(kStretchWaits - i));
    clock.SleepMs(1);
    if (!woken && MsSince(start) < kStretchWaits - 20) ++s.waits_before_wake;
  }
  s.total_ms = MsSince(start);
  return s;
}

Stretch WokenStretch() {
  SystemClock clock;
  const auto start = Steady::now();
  clock.SleepMs(1);  // a run of waits begins
  std::atomic<bool> woken{false};
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kWakeAtMs));
    woken = true;
    WakeSleeper();
  });
  const Stretch s = RunStretch(clock, woken, start);
  waker.join();
  return s;
}

TEST(SystemClockTest, WaitsSleepThroughAStretchUntilWokenAndStillAddUpToIt) {
  // A busy machine only makes a stretch last longer, by whatever it took
  // the test away for; the sum of the waits is what it must not fall short
  // of, and what it must not overrun by half a stretch again. A stretch
  // that overran is measured once more, so that only one that always
  // overruns counts.
  constexpr long kOverrun = kStretchWaits + kWakeAtMs * 3 / 4;
  Stretch s;
  for (int attempt = 0; attempt < 3; ++attempt) {
    s = WokenStretch();
    // Waits of 1 ms each would have come back about 300 times before the
    // wake-up; sleeping through, none do. Woken, the waits up to then come
    // back at once and the rest sleep through to the stretch's end: as
    // long in all as the waits one by one.
    EXPECT_LT(s.waits_before_wake, kWakeAtMs / 3) << "the waits did not sleep until the wake-up";
    EXPECT_GE(s.total_ms, kStretchWaits - 20) << "the waits fell short of their sum";
    if (s.total_ms < kOverrun) break;
  }
  EXPECT_LT(s.total_ms, kOverrun) << "the waits after the wake-up slept through afresh";
}

TEST(SystemClockTest, AReadyWakeSourceEndsTheSleepAndItsHandlerRunsAfterIt) {
  RemoveAllWakeSources();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  static int handled = 0;
  handled = 0;
  ASSERT_TRUE(AddWakeSource(
      fds[0], POLLIN,
      [](int fd, short, void*) {
        char c;
        if (::read(fd, &c, 1) == 1) ++handled;
      },
      nullptr));
  SystemClock clock;
  clock.SleepMs(1);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    [[maybe_unused]] const ssize_t n = ::write(fds[1], "x", 1);
  });
  const auto start = Steady::now();
  // Waits as the monitor has them, each allowed to sleep through to the
  // stretch's end (a minute: however busy the machine, a sleep that the
  // source did not end is told apart from one it did); one of them sleeps
  // until the source is ready.
  constexpr unsigned kStretchMs = 60'000;
  for (unsigned left = kStretchMs; handled == 0 && left > 1; --left) {
    clock.SleepThrough(left);
    clock.SleepMs(1);
  }
  const long slept = MsSince(start);
  writer.join();
  EXPECT_EQ(handled, 1);
  EXPECT_LT(slept, static_cast<long>(kStretchMs) / 2)
      << "the sleep went on past the source's readiness";
  RemoveAllWakeSources();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace platform
