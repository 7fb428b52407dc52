#include "platform/loop/event_loop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/fake_clock_testing.h"
#include "platform/dos/scratch_dir_testing.h"

namespace platform {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(PausePacingTest, DeadlinesFollowEachOtherUnlessAStallIntervenes) {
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
    EXPECT_EQ(EventLoop::NextDeadline(c.last, c.slept_until, c.now, kMs), c.next) << c.what;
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
Stretch RunStretch(EventLoop& loop, const std::atomic<bool>& woken, Steady::time_point start) {
  Stretch s;
  for (int i = 0; i < kStretchWaits; ++i) {
    loop.Pause(1, static_cast<unsigned>(kStretchWaits - i));
    if (!woken && MsSince(start) < kStretchWaits - 20) ++s.waits_before_wake;
  }
  s.total_ms = MsSince(start);
  return s;
}

Stretch WokenStretch() {
  EventLoop loop;
  const auto start = Steady::now();
  loop.Pause(1);  // a run of waits begins
  std::atomic<bool> woken{false};
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kWakeAtMs));
    woken = true;
    WakeSleeper();
  });
  const Stretch s = RunStretch(loop, woken, start);
  waker.join();
  return s;
}

TEST(PauseOnTheSystemClockTest, WaitsSleepThroughAStretchUntilWokenAndStillAddUpToIt) {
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

TEST(PauseOnTheSystemClockTest, AReadyDescriptorEndsTheSleepAndItsHandlerRunsAfterIt) {
  EventLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int handled = 0;
  ASSERT_TRUE(loop.Watch(fds[0], EPOLLIN, [&](std::uint32_t) {
    char c;
    if (::read(fds[0], &c, 1) == 1) ++handled;
  }));
  loop.Pause(1);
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
    loop.Pause(1, left);
  }
  const long slept = MsSince(start);
  writer.join();
  EXPECT_EQ(handled, 1);
  EXPECT_LT(slept, static_cast<long>(kStretchMs) / 2)
      << "the sleep went on past the source's readiness";
  loop.Unwatch(fds[0]);
  ::close(fds[0]);
  ::close(fds[1]);
}


// The loop on the fake clock: the same turns, with time that moves only
// when the loop lets it.
class LoopOnFakeClockTest : public ::testing::Test {
 protected:
  LoopOnFakeClockTest() { SetClock(&clock); }
  ~LoopOnFakeClockTest() override {
    loop.Reset();
    for (int fd : opened) ::close(fd);
    SetClock(nullptr);
  }
  // A pipe: [0] read end, [1] write end, both closed at the end.
  std::vector<int> Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    opened.push_back(fds[0]);
    opened.push_back(fds[1]);
    return {fds[0], fds[1]};
  }
  static void Put(int fd) { ASSERT_EQ(::write(fd, "x", 1), 1); }
  static void Drain(int fd) {
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  }
  std::int64_t Ms() { return clock.MonotonicNs() / kNsPerMs; }

  FakeClock clock;
  EventLoop loop;
  std::vector<int> opened;
};

TEST_F(LoopOnFakeClockTest, TimersRunByDeadlineThenByAgeEachAtItsTime) {
  struct Fired {
    std::string name;
    std::int64_t at_ms;
  };
  std::vector<Fired> fired;
  auto record = [&](std::string name) {
    return [&, name] { fired.push_back({name, loop.Now() / kNsPerMs}); };
  };
  loop.AddTimerAfter(30 * kNsPerMs, record("c"));
  loop.AddTimerAfter(10 * kNsPerMs, record("a"));
  loop.AddTimerAfter(30 * kNsPerMs, record("d"));
  const TimerId cancelled = loop.AddTimerAfter(20 * kNsPerMs, record("never"));
  loop.AddTimerAfter(20 * kNsPerMs, record("b"));
  EXPECT_TRUE(loop.CancelTimer(cancelled));
  EXPECT_FALSE(loop.CancelTimer(cancelled));
  EXPECT_EQ(loop.NextTimer(), 10 * kNsPerMs);
  EXPECT_FALSE(loop.RunUntil(nullptr, 100 * kNsPerMs));
  ASSERT_EQ(fired.size(), 4u);
  const char* names[] = {"a", "b", "c", "d"};
  const std::int64_t at[] = {10, 20, 30, 30};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(fired[i].name, names[i]) << i;
    EXPECT_EQ(fired[i].at_ms, at[i]) << names[i];
  }
  EXPECT_EQ(Ms(), 100);
  EXPECT_EQ(loop.NextTimer(), kNever);
}

TEST_F(LoopOnFakeClockTest, ATimerAddedByAHandlerRunsInALaterTurnAndOneCancelledByItNever) {
  int rearmed = 0;
  bool second_ran = false;
  TimerId second = 0;
  std::function<void()> tick = [&] {
    if (++rearmed < 3) loop.AddTimer(loop.Now(), tick);  // due at once: next turn
    loop.CancelTimer(second);
  };
  loop.AddTimerAfter(5 * kNsPerMs, tick);
  second = loop.AddTimerAfter(5 * kNsPerMs, [&] { second_ran = true; });
  EXPECT_TRUE(loop.RunReady() == false);  // nothing due yet
  EXPECT_FALSE(loop.RunUntil([&] { return rearmed == 1; }, 4 * kNsPerMs));
  EXPECT_TRUE(loop.RunUntil([&] { return rearmed == 1; }, 50 * kNsPerMs));
  EXPECT_EQ(rearmed, 1) << "a re-armed timer ran in the turn that armed it";
  EXPECT_TRUE(loop.RunReady());
  EXPECT_EQ(rearmed, 2);
  EXPECT_TRUE(loop.RunUntil([&] { return rearmed == 3; }, 50 * kNsPerMs));
  EXPECT_FALSE(second_ran);
  EXPECT_EQ(Ms(), 5) << "the re-armed timers took no time";
}

TEST_F(LoopOnFakeClockTest, HandlersOfOneTurnSeeOneTimeAndTheDescriptorsComeFirst) {
  const auto p = Pipe();
  std::vector<std::string> order;
  std::vector<std::int64_t> seen;
  loop.Watch(p[0], EPOLLIN, [&](std::uint32_t) {
    Drain(p[0]);
    order.push_back("fd");
    seen.push_back(loop.Now());
    clock.Advance(7);  // work that takes time does not move the turn's time
  });
  loop.AddTimerAfter(3 * kNsPerMs, [&] {
    order.push_back("timer");
    seen.push_back(loop.Now());
  });
  clock.on_sleep = [&] { Put(p[1]); };
  EXPECT_FALSE(loop.RunUntil(nullptr, 3 * kNsPerMs));
  EXPECT_EQ(order, (std::vector<std::string>{"fd", "timer"}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], 3 * kNsPerMs);
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(loop.Now(), 10 * kNsPerMs) << "outside a turn, Now() is the clock's";
}

TEST_F(LoopOnFakeClockTest, AWatchForgottenOrReplacedInATurnGetsNoStaleEvent) {
  const auto a = Pipe();
  const auto b = Pipe();
  int a_calls = 0, b_calls = 0, b_new_calls = 0;
  // Whichever of the two runs first forgets the other; its event, taken
  // from the kernel in the same turn, must not reach it.
  loop.Watch(a[0], EPOLLIN, [&](std::uint32_t) {
    ++a_calls;
    Drain(a[0]);
    loop.Unwatch(b[0]);
    loop.Unwatch(a[0]);  // itself, from inside its own handler
  });
  loop.Watch(b[0], EPOLLIN, [&](std::uint32_t) {
    ++b_calls;
    Drain(b[0]);
    loop.Unwatch(a[0]);
    // The same number watched anew with another handler.
    loop.Unwatch(b[0]);
    loop.Watch(b[0], EPOLLIN, [&](std::uint32_t) {
      ++b_new_calls;
      Drain(b[0]);
    });
  });
  Put(a[1]);
  Put(b[1]);
  EXPECT_TRUE(loop.RunReady());
  EXPECT_EQ(a_calls + b_calls, 1);
  EXPECT_EQ(b_new_calls, 0) << "an event of the old watch reached the new one";
  EXPECT_FALSE(loop.Watching(a[0]));
  Put(a[1]);
  Put(b[1]);
  loop.RunReady();
  EXPECT_EQ(a_calls + b_calls, 1);
  EXPECT_EQ(b_new_calls, b_calls);
}

TEST_F(LoopOnFakeClockTest, EventsChangeAndWatchingIsNotBoundedByATable) {
  std::vector<std::vector<int>> pipes;
  std::set<int> ready;
  for (int i = 0; i < 100; ++i) {
    pipes.push_back(Pipe());
    const int fd = pipes.back()[1];
    ASSERT_TRUE(loop.Watch(fd, 0, [&ready, fd](std::uint32_t events) {
      if ((events & EPOLLOUT) != 0) ready.insert(fd);
    })) << i << ": " << loop.Error();
  }
  EXPECT_FALSE(loop.RunReady()) << "watched for nothing, nothing is told";
  for (const auto& p : pipes) ASSERT_TRUE(loop.Modify(p[1], EPOLLOUT));
  // A turn takes a batch from the kernel: the rest come in the next turns,
  // none lost.
  int turns = 0;
  while (ready.size() < 100u && turns < 10) {
    loop.RunReady();
    ++turns;
  }
  EXPECT_EQ(ready.size(), 100u);
  EXPECT_GT(turns, 1) << "a hundred at once fit no batch";
}

TEST_F(LoopOnFakeClockTest, WhatTheKernelRefusesIsReportedWithItsReason) {
  ScratchDir dir;
  const int file = ::open(dir.File("plain").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  opened.push_back(file);
  EXPECT_FALSE(loop.Watch(file, EPOLLIN, [](std::uint32_t) {}));
  EXPECT_NE(loop.Error().find("Operation not permitted"), std::string::npos) << loop.Error();
  EXPECT_FALSE(loop.Watching(file));
  EXPECT_FALSE(loop.Modify(12345, EPOLLIN));
  EXPECT_FALSE(loop.Watch(-1, EPOLLIN, [](std::uint32_t) {}));
}

TEST_F(LoopOnFakeClockTest, RunUntilEndsWhenItHoldsAtTheDeadlineOrWhenNothingCanHappen) {
  const auto p = Pipe();
  int got = 0;
  loop.Watch(p[0], EPOLLIN, [&](std::uint32_t) {
    Drain(p[0]);
    ++got;
  });
  // Already holds: no turn, no time.
  EXPECT_TRUE(loop.RunUntil([] { return true; }, kNever));
  // Data comes at 40 ms (a peer's reply); the run ends then, not at its deadline.
  loop.AddTimerAfter(40 * kNsPerMs, [&] { Put(p[1]); });
  EXPECT_TRUE(loop.RunUntil([&] { return got == 1; }, 1000 * kNsPerMs));
  EXPECT_EQ(Ms(), 40);
  // Never holds: the deadline ends it.
  EXPECT_FALSE(loop.RunUntil([] { return false; }, 70 * kNsPerMs));
  EXPECT_EQ(Ms(), 70);
  // No deadline, no timer, nothing ready: on a fake clock nothing ever
  // would be, and the run says so instead of hanging.
  EXPECT_FALSE(loop.RunUntil([] { return false; }, kNever));
  EXPECT_EQ(Ms(), 70);
}

TEST_F(LoopOnFakeClockTest, AWakeUpIsTakenAndAStretchIsOnlyGrantedOnTheFake) {
  WakeSleeper();
  EXPECT_TRUE(loop.RunReady()) << "the wake-up counter is in the set";
  EXPECT_FALSE(loop.RunReady()) << "and was taken";
  // A paced wait allowed to sleep through 50 ms: the fake notes it and
  // moves only to the wait's deadline, as the earliest wake-up would.
  loop.Pause(2, 50);
  EXPECT_EQ(clock.through_ms, (std::vector<unsigned>{50}));
  EXPECT_EQ(Ms(), 2);
  // A timer inside the wait runs at its time, and the wait still lasts to
  // its end.
  std::int64_t fired_at = -1;
  loop.AddTimerAfter(1 * kNsPerMs, [&] { fired_at = loop.Now() / kNsPerMs; });
  loop.Pause(5);
  EXPECT_EQ(fired_at, 3);
  EXPECT_EQ(Ms(), 7);
}

// A paced wait that slept through its stretch: the waits it covered are
// taken as done in one step, as many as asked for and never more than have
// passed; the next wait paces on from the last one taken, and a caller
// that comes too late for the pacing takes none. A stretch with no end
// sleeps until a timer (or a descriptor, a wake-up) ends it.
TEST_F(LoopOnFakeClockTest, WaitsSleptThroughAreTakenInOneStep) {
  clock.sleeps_through = true;
  loop.Pause(1, 100);
  EXPECT_EQ(Ms(), 100);
  EXPECT_EQ(loop.TakeSleptThrough(1, 10), 10);
  EXPECT_EQ(loop.TakeSleptThrough(1, 1000), 89);
  EXPECT_EQ(loop.TakeSleptThrough(1, 1000), 0);
  loop.Pause(1);
  EXPECT_EQ(Ms(), 101) << "paced on from the last wait taken";
  clock.Advance(50);
  EXPECT_EQ(loop.TakeSleptThrough(1, 1000), 0) << "a wait this late starts afresh";

  loop.AddTimerAfter(10'000 * kNsPerMs, [] {});
  const std::int64_t before = Ms();
  loop.Pause(2, EventLoop::kUntilWoken);
  EXPECT_EQ(clock.through_ms.back(), 10'000u) << "to the timer";
  EXPECT_EQ(Ms() - before, 10'000);
  EXPECT_EQ(loop.TakeSleptThrough(2, INT64_MAX), 4999);
}

// A sampled line's passes of a millisecond: most sleep on the clock alone,
// but the set is asked at least every 10 ms, so what is ready waits no
// longer than that; a wake-up is taken at the next pass. Any other wait (not
// a sampled line's, a longer one, a stretch, a turn that does not wait) asks
// the set every time.
TEST_F(LoopOnFakeClockTest, ASampledLinesPassesAskTheSetAtLeastEvery10Ms) {
  const std::vector<int> p = Pipe();
  std::vector<std::int64_t> seen_at;
  ASSERT_TRUE(loop.Watch(p[0], EPOLLIN, [&](std::uint32_t) { seen_at.push_back(Ms()); }));
  Put(p[1]);  // never drained: ready at every look
  for (int pass = 0; pass < 50; ++pass) loop.Pause(1, 0, true);
  ASSERT_GE(seen_at.size(), 5u);
  EXPECT_LT(seen_at.size(), 25u) << "passes sleep on the clock alone";
  EXPECT_EQ(seen_at.front(), 0);
  for (std::size_t i = 1; i < seen_at.size(); ++i) {
    EXPECT_LE(seen_at[i] - seen_at[i - 1], 10) << "look " << i;
  }
  EXPECT_GE(Ms() - seen_at.back(), 0);
  EXPECT_LE(Ms() - seen_at.back(), 10);

  loop.Unwatch(p[0]);
  loop.Pause(1, 0, true);
  WakeSleeper();
  EXPECT_TRUE(WakeUpPending());
  loop.Pause(1, 0, true);
  EXPECT_FALSE(WakeUpPending()) << "taken at the next pass";

  seen_at.clear();
  ASSERT_TRUE(loop.Watch(p[0], EPOLLIN, [&](std::uint32_t) {
    Drain(p[0]);
    seen_at.push_back(Ms());
  }));
  loop.Pause(1, 0, true);
  EXPECT_TRUE(seen_at.empty()) << "within 10 ms of the last look: on the clock";
  loop.Pause(1);
  Put(p[1]);
  loop.Pause(5, 0, true);
  Put(p[1]);
  loop.Pause(1, 50, true);
  Put(p[1]);
  EXPECT_TRUE(loop.RunReady());
  EXPECT_EQ(seen_at.size(), 4u)
      << "not a sampled line's, longer, a stretch, a turn that does not wait";
}

// A wait of a cycle or less sleeps on the clock and looks at the set after
// it, while nothing watched is to be seen at once; what is still answers at
// once, and so do longer waits.
TEST_F(LoopOnFakeClockTest, ACyclesWaitLooksAfterItsSleepWhileNothingIsToBeSeenAtOnce) {
  const std::vector<int> keys = Pipe();
  const std::vector<int> line = Pipe();
  int keys_seen = 0;
  ASSERT_TRUE(loop.Watch(
      keys[0], EPOLLIN, [&](std::uint32_t) { Drain(keys[0]), ++keys_seen; },
      EventLoop::Seen::kByCycleEnd));
  struct Case {
    const char* what;
    unsigned stretch_ms;
    bool at_once_watched;
    bool looks_after;
  };
  for (const Case& c : {Case{"a cycle", 100, false, true}, Case{"a pass", 0, false, true},
                        Case{"a socket seen at once", 100, true, false},
                        Case{"longer than a cycle", 500, false, false},
                        Case{"until woken", EventLoop::kUntilWoken, false, false},
                        Case{"the socket forgotten", 100, false, true}}) {
    SCOPED_TRACE(c.what);
    if (c.at_once_watched) {
      ASSERT_TRUE(loop.Watch(line[0], EPOLLIN, [&](std::uint32_t) { Drain(line[0]); }));
    } else {
      loop.Unwatch(line[0]);
    }
    clock.looked_after_sleeps = 0;
    loop.Pause(1, c.stretch_ms);
    EXPECT_EQ(clock.looked_after_sleeps > 0, c.looks_after);
  }
  // The key is found all the same, by the wait it came in.
  Put(keys[1]);
  loop.Pause(1, 100);
  EXPECT_EQ(keys_seen, 1);
  EXPECT_FALSE(loop.RunReady()) << "no look of its own: nothing is waited for";

  // Armed to signal its readiness, the keyboard needs no look after each
  // sleep: the set is asked once a second besides.
  ASSERT_TRUE(loop.Watch(
      keys[0], EPOLLIN, [&](std::uint32_t) { Drain(keys[0]), ++keys_seen; },
      EventLoop::Seen::kBySignal));
  loop.Pause(1, 100);
  clock.clock_sleeps = clock.looked_after_sleeps = 0;
  for (int cycle = 0; cycle < 30; ++cycle) loop.Pause(100, 100);
  EXPECT_EQ(clock.clock_sleeps, 30);
  EXPECT_GE(clock.looked_after_sleeps, 2);
  EXPECT_LE(clock.looked_after_sleeps, 4);
}

// A stretch over a line that must be looked at every millisecond is slept
// a wait at a time, nearly all on the clock alone, with a look after each:
// it ends where a look first finds a change, or where something else wakes
// the loop (a wake-up, a timer), or at its own end, and the waits it covered
// are taken as done up to there, so that the next poll comes at the time of
// the change.
namespace looking {
std::int64_t change_at_ms = -1;
long looks = 0;
FakeClock* clock = nullptr;
bool Unchanged() {
  ++looks;
  return change_at_ms < 0 || clock->MonotonicNs() / kNsPerMs < change_at_ms;
}
}  // namespace looking

TEST_F(LoopOnFakeClockTest, AStretchOverALookedAtLineEndsAtTheFirstChangeFound) {
  struct Case {
    const char* what;
    unsigned stretch_ms;
    std::int64_t change_at_ms, wake_at_ms, timer_at_ms;
    std::int64_t ends_at_ms;
    long looks;  // none after the stretch's last wait, or one a timer ended
  } cases[] = {
      {"nothing changes: to the stretch's end", 100, -1, -1, -1, 100, 99},
      {"a change at 37 ms", 100, 37, -1, -1, 37, 37},
      {"a wake-up at 23 ms: the next wait takes it at once", 100, -1, 23, -1, 23, 23},
      {"a timer at 12 ms", 100, -1, -1, 12, 12, 11},
      {"no end of its own: until the change", EventLoop::kUntilWoken, 4321, -1, -1, 4321, 4321},
  };
  looking::clock = &clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loop.Reset();
    TakeWakeUps();
    clock.sleeps = clock.clock_only_sleeps = 0;
    const std::int64_t start = Ms();
    looking::change_at_ms = c.change_at_ms < 0 ? -1 : start + c.change_at_ms;
    looking::looks = 0;
    bool fired = false;
    if (c.timer_at_ms >= 0) loop.AddTimerAfter(c.timer_at_ms * kNsPerMs, [&] { fired = true; });
    clock.on_sleep = [&] {
      if (c.wake_at_ms >= 0 && Ms() == start + c.wake_at_ms) WakeSleeper();
    };
    loop.Pause(1, c.stretch_ms, true, looking::Unchanged);
    clock.on_sleep = nullptr;
    EXPECT_EQ(Ms() - start, c.ends_at_ms);
    EXPECT_EQ(fired, c.timer_at_ms >= 0);
    EXPECT_FALSE(WakeUpPending());
    EXPECT_EQ(clock.sleeps, c.ends_at_ms) << "a wait a millisecond";
    EXPECT_GE(clock.clock_only_sleeps * 10, clock.sleeps * 8) << "on the clock alone";
    EXPECT_EQ(looking::looks, c.looks);
    EXPECT_EQ(loop.TakeSleptThrough(1, INT64_MAX), c.ends_at_ms - 1);
    loop.Pause(1);
    EXPECT_EQ(Ms() - start, c.ends_at_ms + 1) << "paced on from there";
  }
  looking::clock = nullptr;
}

TEST(LoopOnTheSystemClockTest, AWakeUpFromAnotherThreadEndsAnEndlessRun) {
  EventLoop loop;
  std::atomic<bool> woken{false};
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    woken = true;
    WakeSleeper();
  });
  EXPECT_TRUE(loop.RunUntil([&] { return woken.load(); }, kNever));
  waker.join();
}

}  // namespace
}  // namespace platform
