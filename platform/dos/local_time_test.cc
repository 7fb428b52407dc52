#include "platform/dos/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace platform {
namespace {

int conversions = 0;
std::tm* CountedLocaltime(const std::time_t* t, std::tm* out) {
  ++conversions;
  return ::localtime_r(t, out);
}

// In a zone with daylight saving, so that a wrong second shows in the hour
// too: the readings of a run of waits, the clock set back and forward, and
// a change of the offset.
TEST(LocalSecondsTest, ConvertsOncePerSecondAndFollowsEveryChangeOfTheClock) {
  const char* saved = std::getenv("TZ");
  const std::string saved_tz = saved != nullptr ? saved : "";
  // A rule, not a zone file: no time zone database needed.
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  // 2026-03-29 00:59:58 UTC, two seconds before clocks go from 02:00 to 03:00.
  constexpr std::time_t kBeforeChange = 1774745998;
  struct Reading {
    std::time_t second;
    int conversions;  // so far
    int hour, minute, sec;
  };
  const Reading kReadings[] = {
      {kBeforeChange, 1, 1, 59, 58},       // the first reading converts
      {kBeforeChange, 1, 1, 59, 58},       // the passes within the second do not
      {kBeforeChange, 1, 1, 59, 58},
      {kBeforeChange + 1, 2, 1, 59, 59},   // the next second
      {kBeforeChange + 2, 3, 3, 0, 0},     // across the change of offset
      {kBeforeChange - 3600, 4, 0, 59, 58},  // the clock set back an hour
      {kBeforeChange - 3600, 4, 0, 59, 58},
      {kBeforeChange + 86400, 5, 2, 59, 58}, // set forward a day
  };
  conversions = 0;
  LocalSeconds local(&CountedLocaltime);
  for (const Reading& r : kReadings) {
    SCOPED_TRACE(r.second);
    const std::tm& tm = local.At(r.second);
    EXPECT_EQ(conversions, r.conversions);
    EXPECT_EQ(tm.tm_hour, r.hour);
    EXPECT_EQ(tm.tm_min, r.minute);
    EXPECT_EQ(tm.tm_sec, r.sec);
  }
  if (saved != nullptr) {
    ::setenv("TZ", saved_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace platform
