#include "notify/ring_event.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "platform/dos/clock.h"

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

// Readings of the system's clock at given moments, in the zone TZ names.
TEST_F(IsoTimeTest, CarriesTheZoneOffsetOfThatMoment) {
  struct Case {
    const char* tz;
    std::int64_t wall_s;
    const char* iso;
  };
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'798'142'709, "2026-12-24T21:05:09+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'782'856'800, "2026-07-01T00:00:00+02:00"},
      {"UTC0", 663'239'109, "1991-01-07T09:05:09+00:00"},
      {"<-0930>9:30", 1'772'443'799, "2026-03-01T23:59:59-09:30"},
      // London's hour that repeats when summer time ends: the same local
      // time twice, an hour apart, told apart by the offset.
      {"GMT0BST,M3.5.0/1,M10.5.0", 1'792'888'200, "2026-10-25T01:30:00+01:00"},
      {"GMT0BST,M3.5.0/1,M10.5.0", 1'792'891'800, "2026-10-25T01:30:00+00:00"},
      {"EST5EDT,M3.2.0,M11.1.0", 1'793'511'000, "2026-11-01T01:30:00-04:00"},
      {"EST5EDT,M3.2.0,M11.1.0", 1'793'514'600, "2026-11-01T01:30:00-05:00"},
  };
  for (const Case& c : cases) {
    Zone(c.tz);
    const std::optional<platform::LocalTime> at = platform::TheClock().LocalAt(c.wall_s);
    ASSERT_TRUE(at.has_value()) << c.tz;
    EXPECT_EQ(IsoText(*at), c.iso) << c.tz;
    EXPECT_EQ(at->wall_s, c.wall_s);
  }
}

}  // namespace
}  // namespace notify
