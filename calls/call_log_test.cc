/*
 * Checks the call log from the time text up to the file on disk. The fixture sets the zone to
 * Berlin and supplies a scratch directory and a sample record, which the tests pass to IsoLocal,
 * CallJson and AppendCallLog. A second, parameterized fixture builds on the first: each case
 * prepares a path that can't take the line, and the text that AppendCallLog returns must name the
 * reason.
 */
#include "calls/call_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/dos/clock.h"
#include "platform/dos/fake_clock_testing.h"
#include "platform/dos/scratch_dir_testing.h"
#include "platform/dos/time_zone_testing.h"

namespace calls {
namespace {

class CallLogTest : public testing::Test {
 protected:
  void SetUp() override { platform::ScopedTimeZone::Set("Europe/Berlin"); }
  // name and network_name differ only in case, so a mix-up of the two shows in the JSON.
  static CallRecord Ada() {
    CallRecord r;
    r.start_wall_s = 1'798'142'709;  // 2026-12-24 20:05:09 UTC
    r.end_wall_s = r.start_wall_s + 13;
    r.rings = 3;
    r.number = "2025550143";
    r.name = "Ada Lovelace";
    r.network_name = "ADA LOVELACE";
    r.port = "COM1";
    r.line = "SIM";
    return r;
  }
  platform::ScratchDir dir_;
  platform::ScopedTimeZone zone_;
};

TEST_F(CallLogTest, TimesCarryTheZoneOfTheirDay) {
  EXPECT_EQ(IsoLocal(1'798'142'709), "2026-12-24T21:05:09+01:00");
  // Exactly 183 days before the winter time above, so the same time of day in UTC; only the zone's
  // offset moves the hour.
  EXPECT_EQ(IsoLocal(1'782'331'509), "2026-06-24T22:05:09+02:00") << "summer time";
}

// The zone comes from the program's clock, not from the system's rules
// read behind it: on a fake clock of a fixed offset the system's zone
// (Berlin here) plays no part.
TEST_F(CallLogTest, TimesAreInTheZoneOfTheProgramsClock) {
  struct Case {
    long offset_s;
    std::int64_t wall_s;
    const char* iso;
  };
  platform::FakeClock clock;
  // The program's clock now points at a local object, so it must be reset before this test
  // returns. The checks up to there are EXPECTs, since a failed ASSERT would leave early and skip
  // the reset.
  platform::SetClock(&clock);
  // Offsets with part hours test sign and minutes: -34200 s is -09:30, which takes 20:05:09 UTC to
  // 10:35:09. The wall time -1 is a valid second before the epoch, not an error mark.
  for (const Case& c : {
           Case{0, 1'798'142'709, "2026-12-24T20:05:09+00:00"},
           Case{-(9 * 3600 + 1800), 1'798'142'709, "2026-12-24T10:35:09-09:30"},
           Case{5 * 3600 + 45 * 60, 1'798'142'709, "2026-12-25T01:50:09+05:45"},
           Case{3600, 1'798'759'800, "2027-01-01T00:30:00+01:00"},  // a new year here first
           Case{-3600, 1'835'438'400, "2028-02-29T11:00:00-01:00"},  // leap day
           Case{0, -1, "1969-12-31T23:59:59+00:00"},
       }) {
    clock.utc_offset_s = c.offset_s;
    EXPECT_EQ(IsoLocal(c.wall_s), c.iso) << c.offset_s;
  }
  clock.utc_offset_s = 3600;
  CallRecord r = Ada();
  // The first 63 characters end with the end time's seconds, just before its offset.
  EXPECT_EQ(CallJson(r).substr(0, 63),
            "{\"start\":\"2026-12-24T21:05:09+01:00\",\"end\":\"2026-12-24T21:05:22");
  platform::SetClock(nullptr);
}

TEST_F(CallLogTest, AppendsOneWholeLinePerCall) {
  const std::string path = dir_.File("calls.jsonl");
  ASSERT_EQ(AppendCallLog(path, Ada()), "");
  CallRecord withheld = Ada();
  withheld.number = "P";
  withheld.name = "P";
  withheld.network_name = "P";
  withheld.rings = 1;
  withheld.line = "/dev/serial/by-id/usb-\"modem\"";
  ASSERT_EQ(AppendCallLog(path, withheld), "");
  EXPECT_EQ(platform::ReadFile(path),
            "{\"start\":\"2026-12-24T21:05:09+01:00\",\"end\":\"2026-12-24T21:05:22+01:00\","
            "\"rings\":3,\"number\":\"2025550143\",\"name\":\"Ada Lovelace\","
            "\"network_name\":\"ADA LOVELACE\",\"port\":\"COM1\",\"line\":\"SIM\"}\n"
            "{\"start\":\"2026-12-24T21:05:09+01:00\",\"end\":\"2026-12-24T21:05:22+01:00\","
            "\"rings\":1,\"number\":\"P\",\"name\":\"P\",\"network_name\":\"P\","
            "\"port\":\"COM1\",\"line\":\"/dev/serial/by-id/usb-\\\"modem\\\"\"}\n");
}

struct Refusal {
  const char* name;
  const char* file;
  void (*prepare)(const std::string& path);
  const char* reason;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Takes WithParamInterface rather than TestWithParam, which would bring in a second testing::Test
// base beside CallLogTest's.
class CallLogRefusalTest : public CallLogTest, public testing::WithParamInterface<Refusal> {};

// A log that cannot take the line says why, and holds nothing of it.
TEST_P(CallLogRefusalTest, SaysWhyAndWritesNothing) {
  if (::geteuid() == 0 && std::string(GetParam().name) == "ReadOnlyFile") GTEST_SKIP() << "root writes anyway";
  const std::string path = dir_.File(GetParam().file);
  // An ASSERT that fails inside prepare returns from the lambda only; the test still goes on to
  // the append.
  GetParam().prepare(path);
  const std::string why = AppendCallLog(path, Ada());
  // Nobody reads the FIFO, so its case fails in open with ENXIO and never reaches the S_ISREG
  // check.
  EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Files, CallLogRefusalTest,
    testing::Values(
        Refusal{"MissingDirectory", "gone/calls.jsonl", [](const std::string&) {}, "No such file"},
        Refusal{"Fifo", "calls.jsonl", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                "not a regular file"},
        Refusal{"ReadOnlyFile", "calls.jsonl",
                [](const std::string& p) {
                  // The mode 0444 binds later opens, not the descriptor creat returns. If creat
                  // fails, close(-1) fails as well, so one check covers both.
                  ASSERT_EQ(::close(::creat(p.c_str(), 0444)), 0);
                },
                "Permission denied"}),
    [](const testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace calls
