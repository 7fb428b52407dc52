#include "notify/ring_event.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace notify {
namespace {

// The zone is the process's; each case sets it and puts it back.
class IsoTimeTest : public testing::Test {
 protected:
  void TearDown() override {
    if (saved_.empty()) unsetenv("TZ");
    else setenv("TZ", saved_.c_str(), 1);
    tzset();
  }
  void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  std::string saved_ = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
};

TEST_F(IsoTimeTest, CarriesTheZoneOffsetOfThatDay) {
  Zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(IsoLocalTime({2026, 12, 24, 4}, {21, 5, 9, 50}), "2026-12-24T21:05:09+01:00");
  EXPECT_EQ(IsoLocalTime({2026, 7, 1, 3}, {0, 0, 0, 0}), "2026-07-01T00:00:00+02:00");
  Zone("UTC0");
  EXPECT_EQ(IsoLocalTime({1991, 1, 7, 1}, {9, 5, 9, 0}), "1991-01-07T09:05:09+00:00");
  Zone("<-0930>9:30");
  EXPECT_EQ(IsoLocalTime({2026, 3, 1, 0}, {23, 59, 59, 0}), "2026-03-01T23:59:59-09:30");
}

}  // namespace
}  // namespace notify
