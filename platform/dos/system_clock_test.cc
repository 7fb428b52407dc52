#include "platform/dos/system_clock.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace platform {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// The loop's set as the loop makes it: the wake-up counter, and a pipe that
// stands for the keyboard.
class SleepThenLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TakeWakeUps();
    set_ = ::epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(set_, 0);
    ASSERT_EQ(::pipe(pipe_), 0);
    Add(WakeUpFd(), kWakeTag);
    Add(pipe_[0], kPipeTag);
  }
  void TearDown() override {
    TakeWakeUps();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    ::close(set_);
  }
  void Add(int fd, std::uint64_t tag) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    ASSERT_EQ(::epoll_ctl(set_, EPOLL_CTL_ADD, fd, &ev), 0);
  }
  // Sleeps up to ms; how long it took comes back in took_ms.
  int Sleep(std::int64_t ms, bool look = true) {
    const std::int64_t start = clock_.MonotonicNs();
    const int n = clock_.SleepThenLook(set_, ready_, 4, start + ms * kMs, start + ms * kMs, look);
    took_ms_ = (clock_.MonotonicNs() - start) / kMs;
    return n;
  }

  static constexpr std::uint64_t kWakeTag = 1;
  static constexpr std::uint64_t kPipeTag = 2;
  SystemClock clock_;
  int set_ = -1;
  int pipe_[2] = {-1, -1};
  epoll_event ready_[4] = {};
  std::int64_t took_ms_ = 0;
};

TEST_F(SleepThenLookTest, SleepsItsTimeAndFindsNothing) {
  EXPECT_EQ(Sleep(30), 0);
  EXPECT_GE(took_ms_, 30);
}

// A ring told by a helper thread (the modem's lines, a socket's thread) is
// as prompt as the set would make it: a minute's sleep ends at once.
TEST_F(SleepThenLookTest, AWakeUpFromAnotherThreadEndsIt) {
  std::thread waker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    WakeSleeper();
  });
  EXPECT_EQ(Sleep(60'000), 1);
  waker.join();
  EXPECT_EQ(ready_[0].data.u64, kWakeTag);
  EXPECT_LT(took_ms_, 30'000);

  // One made before the sleep begins ends it before it starts.
  TakeWakeUps();
  WakeSleeper();
  EXPECT_EQ(Sleep(60'000), 1);
  EXPECT_LT(took_ms_, 30'000);
}

// What the set holds that can wait for the sleep's end (a key) is found
// when it ends, with no wake-up of its own.
TEST_F(SleepThenLookTest, WhatBecameReadyMeanwhileIsFoundAfter) {
  std::thread typist([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::write(pipe_[1], "q", 1), 1);
  });
  EXPECT_EQ(Sleep(40), 1);
  typist.join();
  EXPECT_EQ(ready_[0].data.u64, kPipeTag);
  EXPECT_GE(took_ms_, 40);
}

// Told not to look, a sleep that its time ended asks nothing; a descriptor
// armed to signal its readiness ends the sleep, and is found.
TEST_F(SleepThenLookTest, AnArmedDescriptorEndsItAndOnlyThatIsNotLookedFor) {
  ASSERT_EQ(::write(pipe_[1], "q", 1), 1);
  EXPECT_EQ(Sleep(20, false), 0) << "ready, but neither armed nor looked for";
  char key;
  ASSERT_EQ(::read(pipe_[0], &key, 1), 1);

  ASSERT_TRUE(SignalWhenReady(pipe_[0]));
  std::thread typist([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(::write(pipe_[1], "q", 1), 1);
  });
  const int n = Sleep(60'000, false);
  typist.join();
  ASSERT_GE(n, 1);
  bool pipe_ready = false;
  for (int i = 0; i < n; ++i) pipe_ready = pipe_ready || ready_[i].data.u64 == kPipeTag;
  EXPECT_TRUE(pipe_ready);
  EXPECT_LT(took_ms_, 30'000);
}

}  // namespace
}  // namespace platform
