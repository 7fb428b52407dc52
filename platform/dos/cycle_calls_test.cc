#include "platform/dos/cycle_calls.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace platform {
namespace {

std::int64_t Ns(const timespec& at) {
  return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

timespec InMs(std::int64_t ms) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::int64_t at = Ns(now) + ms * 1'000'000;
  return {static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
}

// What `sleep` returns when a signal with a handler (the program's are)
// comes 20 ms into it.
template <typename Sleep>
int CutShortBySignal(Sleep sleep) {
  struct sigaction quiet {}, old {};
  quiet.sa_handler = [](int) {};
  EXPECT_EQ(::sigaction(SIGUSR2, &quiet, &old), 0);
  const pthread_t sleeper = ::pthread_self();
  std::thread signaller([sleeper] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::pthread_kill(sleeper, SIGUSR2);
  });
  const int result = sleep();
  signaller.join();
  ::sigaction(SIGUSR2, &old, nullptr);
  return result;
}

// The point of the direct clock is lost without a word if the lookup
// fails; the program would read the time all the same.
TEST(CycleCalls, TheClockIsReadThroughTheKernelsEntryPoint) {
#if !defined(__x86_64__) && !defined(__aarch64__)
  GTEST_SKIP() << "no vDSO entry point is looked up on this machine";
#endif
  EXPECT_TRUE(CycleClockIsDirect());
}

TEST(CycleCalls, ClockReadingsAgreeWithTheLibrarys) {
  for (const clockid_t clock : {CLOCK_MONOTONIC, CLOCK_REALTIME}) {
    timespec before{}, direct{}, after{};
    ::clock_gettime(clock, &before);
    CycleClock(clock, &direct);
    ::clock_gettime(clock, &after);
    if (clock == CLOCK_MONOTONIC) {
      EXPECT_LE(Ns(before), Ns(direct));
      EXPECT_LE(Ns(direct), Ns(after));
    } else {
      // The wall clock may be set meanwhile; it is not, in a test, by more.
      EXPECT_LT(std::llabs(Ns(direct) - Ns(before)), 1'000'000'000);
    }
    EXPECT_GE(direct.tv_nsec, 0);
    EXPECT_LT(direct.tv_nsec, 1'000'000'000);
  }
}

TEST(CycleCalls, WriteWritesAndFailsAsTheLibrarysDoes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(CycleWrite(fds[1], "frame", 5), 5);
  char got[8] = {};
  EXPECT_EQ(::read(fds[0], got, sizeof got), 5);
  EXPECT_STREQ(got, "frame");
  ::close(fds[0]);
  ::close(fds[1]);

  errno = 0;
  EXPECT_EQ(CycleWrite(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(CycleCalls, WaitReportsReadyTimesOutAndFails) {
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  const int ev = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(ep, 0);
  ASSERT_GE(ev, 0);
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.u64 = 42;
  ASSERT_EQ(::epoll_ctl(ep, EPOLL_CTL_ADD, ev, &watch), 0);
  epoll_event ready[4];

  // Nothing ready: the wait lasts its time-out, to the nanosecond's
  // precision the kernel keeps, not to a millisecond rounded up.
  const timespec two_ms{0, 2'000'000};
  timespec start{}, end{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(CycleWait(ep, ready, 4, &two_ms), 0);
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_GE(Ns(end) - Ns(start), 2'000'000);

  const std::uint64_t one = 1;
  ASSERT_EQ(::write(ev, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  std::memset(ready, 0, sizeof ready);
  EXPECT_EQ(CycleWait(ep, ready, 4, &two_ms), 1);
  EXPECT_EQ(ready[0].data.u64, 42u);
  EXPECT_TRUE(ready[0].events & EPOLLIN);
  // With no time-out, until something is ready: here at once.
  EXPECT_EQ(CycleWait(ep, ready, 4, nullptr), 1);

  ::close(ev);
  ::close(ep);
  errno = 0;
  EXPECT_EQ(CycleWait(ep, ready, 4, &two_ms), -1);
  EXPECT_EQ(errno, EBADF);
}

// A sampled line's pass sleeps to its deadline; a signal with a handler
// (the program's are) cuts it short, as it cuts the loop's wait.
TEST(CycleCalls, SleepLastsToItsDeadlineUnlessASignalCutsItShort) {
  const timespec until = InMs(2);
  EXPECT_EQ(CycleSleepUntil(CLOCK_MONOTONIC, &until), 0);
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  EXPECT_GE(Ns(now), Ns(until));

  const timespec far = InMs(60'000);
  EXPECT_EQ(CutShortBySignal([&far] { return CycleSleepUntil(CLOCK_MONOTONIC, &far); }), EINTR);

  const timespec bad{0, -1};
  EXPECT_EQ(CycleSleepUntil(CLOCK_MONOTONIC, &bad), EINVAL);
}

// The loop's sleep on the clock: to its time, not at all once woken, and cut
// short by a signal during it, as CycleSleepUntil is.
TEST(CycleCalls, SleepUnlessWokenSleepsOnlyWhileNotWoken) {
  std::atomic<bool> woken{false};
  const timespec soon = InMs(2);
  EXPECT_EQ(CycleSleepUnlessWoken(&soon, &woken), 0);
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  EXPECT_GE(Ns(now), Ns(soon));

  // Woken before it began: it does not sleep the minute.
  woken.store(true);
  const timespec far = InMs(60'000);
  EXPECT_EQ(CycleSleepUnlessWoken(&far, &woken), EINTR);
  woken.store(false);

  EXPECT_EQ(CutShortBySignal([&] { return CycleSleepUnlessWoken(&far, &woken); }), EINTR);
}

// A handler that runs between the look at the flag and the call into the
// kernel would otherwise leave the sleep to run its full time: one found
// anywhere from the look to the call is moved past the call, with EINTR.
TEST(CycleCalls, AHandlerBeforeTheSleepsCallMovesItPastTheCall) {
  if (!CycleSleepCanBeCut()) GTEST_SKIP() << "no cut on this machine: the loop waits on its set";
#if defined(__x86_64__)
  const CycleSleepSpan span = CycleSleepCode();
  const auto look = reinterpret_cast<greg_t>(span.first);
  const auto call = reinterpret_cast<greg_t>(span.call);
  const auto after = reinterpret_cast<greg_t>(span.after);
  ASSERT_LT(look, call);
  ASSERT_LT(call, after);
  struct Case {
    greg_t at;
    bool cut;
  };
  for (const Case& c : {Case{look, true}, Case{look + 3, true}, Case{call, true},
                        Case{after, false}, Case{look - 1, false}, Case{after + 8, false}}) {
    ucontext_t context{};
    context.uc_mcontext.gregs[REG_RIP] = c.at;
    context.uc_mcontext.gregs[REG_RAX] = 230;
    CutCycleSleepShort(&context);
    SCOPED_TRACE(c.at - look);
    EXPECT_EQ(context.uc_mcontext.gregs[REG_RIP], c.cut ? after : c.at);
    EXPECT_EQ(context.uc_mcontext.gregs[REG_RAX], c.cut ? -EINTR : 230);
  }
#endif
}

}  // namespace
}  // namespace platform
