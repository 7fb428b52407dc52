/*
 * Checks the waits Backoff hands out over a run of failures, then after a success.
 */
#include "platform/net/backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::net {
namespace {

TEST(BackoffTest, DoublesToItsLastAndStartsOverOnceReached) {
  Backoff backoff(1000, 30000);
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 7; ++i) waits.push_back(backoff.Fail());
  // Doubling 16000 would give 32000, so the limit of 30000 applies and then stays.
  EXPECT_EQ(waits, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  backoff.Reached();
  EXPECT_EQ(backoff.Fail(), 1000);
  EXPECT_EQ(backoff.next_ms(), 2000);
}

}  // namespace
}  // namespace platform::net
