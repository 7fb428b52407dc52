/*
 * Checks the table of wake sources against a real pipe: its read end becomes ready when a byte is
 * written, its write end whenever there is room. Record notes each dispatch in the fixture,
 * reached through the context pointer.
 */
#include "platform/dos/wake_sources.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

class WakeSourcesTest : public ::testing::Test {
 protected:
  WakeSourcesTest() {
    // The table outlives each test, so it is emptied on both sides of one.
    RemoveAllWakeSources();
    EXPECT_EQ(::pipe(pipe_), 0);
  }
  ~WakeSourcesTest() override {
    RemoveAllWakeSources();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  static void Record(int fd, short revents, void* context) {
    static_cast<WakeSourcesTest*>(context)->seen.push_back({fd, revents});
  }
  struct Seen {
    int fd;
    short revents;
  };
  int pipe_[2] = {-1, -1};
  std::vector<Seen> seen;
};

TEST_F(WakeSourcesTest, OnlyAReadySourceIsHandled) {
  ASSERT_TRUE(AddWakeSource(pipe_[0], POLLIN, Record, this));
  EXPECT_FALSE(ServiceWakeSources());
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(::write(pipe_[1], "x", 1), 1);
  EXPECT_TRUE(ServiceWakeSources());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].fd, pipe_[0]);
  EXPECT_NE(seen[0].revents & POLLIN, 0);
}

TEST_F(WakeSourcesTest, EventsChangeAndARemovedSourceIsForgotten) {
  ASSERT_TRUE(AddWakeSource(pipe_[1], 0, Record, this));
  EXPECT_FALSE(ServiceWakeSources());
  // An empty pipe has room, so asking for POLLOUT makes the source ready at once.
  SetWakeSourceEvents(pipe_[1], POLLOUT);
  EXPECT_TRUE(ServiceWakeSources());
  RemoveWakeSource(pipe_[1]);
  EXPECT_FALSE(HasWakeSources());
  EXPECT_FALSE(ServiceWakeSources());
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(WakeSourcesTest, TheTableHasAFixedSize) {
  for (int i = 0; i < kMaxWakeSources; ++i) {
    // Descriptors 100 to 115 need not be open: adding ignores epoll's answer, and nothing polls
    // them here.
    EXPECT_TRUE(AddWakeSource(100 + i, POLLIN, Record, this)) << i;
  }
  EXPECT_FALSE(AddWakeSource(pipe_[0], POLLIN, Record, this));
  EXPECT_TRUE(AddWakeSource(100, POLLOUT, Record, this)) << "one already watched";
}

}  // namespace
}  // namespace platform
