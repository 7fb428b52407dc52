#include "platform/dos/set_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/dos/clock.h"
#include "platform/dos/system_clock.h"

namespace platform {
namespace {

constexpr std::int64_t kMs = 1'000'000;
// Far enough that a wait which reaches it has missed what should have
// ended it; the tests' waits end long before.
constexpr std::int64_t kLong = 20'000 * kMs;

int Threads() {
  int n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (const dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
  ::closedir(dir);
  return n;
}

// The system clock's timed waits on a set of a pipe and the wake-up
// counter, each made after the last one's readiness was run.
class SetWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set = ::epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(set, 0);
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
    Add(set, pipe_fds[0]);
    Add(set, WakeUpFd());
    TakeWakeUps();
  }
  void TearDown() override {
    ForgetWatchedSet(set);
    ::close(set);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
  }
  static void Add(int to, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ASSERT_EQ(::epoll_ctl(to, EPOLL_CTL_ADD, fd, &event), 0);
  }
  void Put() { ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1); }
  void Drain() {
    char buffer[16];
    while (::read(pipe_fds[0], buffer, sizeof buffer) > 0) {
    }
  }
  // One wait, to `for_ns` from now; what it returned, and how long it took.
  int WaitFor(std::int64_t for_ns, std::int64_t& took, int on = -1) {
    const std::int64_t start = clock.MonotonicNs();
    const std::int64_t until = for_ns == kNever ? kNever : start + for_ns;
    const int n = clock.Wait(on >= 0 ? on : set, ready, 4, until, until);
    took = clock.MonotonicNs() - start;
    return n;
  }

  SystemClock clock;
  int set = -1;
  int pipe_fds[2] = {-1, -1};
  epoll_event ready[4] = {};
};

TEST_F(SetWatchTest, TimedWaitsSleepToTheirDeadlineWhileTheSetIsQuiet) {
  std::int64_t took = 0;
  const int threads = Threads();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(WaitFor(5 * kMs, took), 0) << "wait " << i;
    EXPECT_GE(took, 5 * kMs) << "wait " << i;
  }
  EXPECT_TRUE(SetWatched(set)) << "the watch runs";
  EXPECT_LE(Threads(), threads + 1) << "one thread keeps it";
  EXPECT_FALSE(SetBecameReady());
}

// Whatever makes the set ready ends a sleep on the clock: a descriptor,
// a wake-up from another thread or from a signal's handler, before the
// sleep begins or while it lasts; and again after the watch is taken up.
TEST_F(SetWatchTest, ReadinessEndsTheSleepWhenItComesAndWhenItWasThereBefore) {
  std::int64_t took = 0;
  ASSERT_EQ(WaitFor(2 * kMs, took), 0);
  ASSERT_TRUE(SetWatched(set));
  for (int round = 0; round < 3; ++round) {
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Put();
    });
    EXPECT_EQ(WaitFor(kLong, took), 1) << "round " << round;
    EXPECT_EQ(ready[0].data.fd, pipe_fds[0]);
    EXPECT_LT(took, kLong / 2);
    writer.join();
    Drain();

    Put();
    EXPECT_EQ(WaitFor(kLong, took), 1) << "ready before the wait, round " << round;
    EXPECT_EQ(ready[0].data.fd, pipe_fds[0]);
    Drain();

    std::thread waker([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      WakeSleeper();
    });
    EXPECT_EQ(WaitFor(kLong, took), 1) << "a wake-up from another thread, round " << round;
    EXPECT_EQ(ready[0].data.fd, WakeUpFd());
    waker.join();
    TakeWakeUps();

    WakeSleeper();
    EXPECT_EQ(WaitFor(kLong, took), 1) << "a wake-up before the wait, round " << round;
    TakeWakeUps();
  }
  // Quiet again: the watch was taken up and the wait lasts.
  int n = 0;
  do {
    n = WaitFor(30 * kMs, took);
  } while (n != 0);
  EXPECT_GE(took, 30 * kMs);
}

extern "C" void OnTestSignal(int) { WakeSleeper(); }

TEST_F(SetWatchTest, ASignalCutsTheSleepShort) {
  struct sigaction action {}, before {};
  action.sa_handler = OnTestSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &before), 0);
  std::int64_t took = 0;
  ASSERT_EQ(WaitFor(2 * kMs, took), 0);
  const pthread_t self = ::pthread_self();
  std::thread sender([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::pthread_kill(self, SIGUSR2);
  });
  int n = WaitFor(kLong, took);
  EXPECT_TRUE(n == -1 || n == 1) << n;
  EXPECT_LT(took, kLong / 2);
  sender.join();
  // Its handler's wake-up is in the set, for the next wait if not this one.
  if (n == -1) n = WaitFor(kLong, took);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ready[0].data.fd, WakeUpFd());
  TakeWakeUps();
  sigaction(SIGUSR2, &before, nullptr);
}

// A wait that does not last asks the set, where what just became ready
// already is; one with no end sleeps in it.
TEST_F(SetWatchTest, AWaitThatDoesNotLastAndOneWithNoEndAskTheSet) {
  std::int64_t took = 0;
  ASSERT_EQ(WaitFor(2 * kMs, took), 0);
  Put();
  EXPECT_EQ(WaitFor(0, took), 1);
  Drain();
  EXPECT_EQ(WaitFor(0, took), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Put();
  });
  EXPECT_EQ(WaitFor(kNever, took), 1);
  writer.join();
  Drain();
}

// A set closed and made again under its number is watched anew: the old
// one's watch went with it.
TEST_F(SetWatchTest, ASetMadeAgainUnderItsNumberIsWatched) {
  std::int64_t took = 0;
  ASSERT_EQ(WaitFor(2 * kMs, took), 0);
  ForgetWatchedSet(set);
  ::close(set);
  set = ::epoll_create1(EPOLL_CLOEXEC);
  ASSERT_GE(set, 0);
  Add(set, pipe_fds[0]);
  Add(set, WakeUpFd());
  ASSERT_EQ(WaitFor(2 * kMs, took), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Put();
  });
  EXPECT_EQ(WaitFor(kLong, took), 1);
  EXPECT_LT(took, kLong / 2);
  writer.join();
  Drain();
}

// Only the main thread's waits sleep on the clock: the signal must not go
// to a thread that may have ended.
TEST_F(SetWatchTest, AnotherThreadsWaitsSleepInTheSet) {
  bool watched = true;
  std::thread other([&] { watched = SetWatched(set); });
  other.join();
  EXPECT_FALSE(watched);
}

}  // namespace
}  // namespace platform
