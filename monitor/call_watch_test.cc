// Calls as the monitor follows them, on the fake clock: the monitor loop on
// a modelled COM1 with a scripted modem, a CallWatch handed in as the
// start-up hands it, and a notifier that takes note of what it is told.
#include "monitor/call_watch.h"

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor/monitor.h"
#include "monitor/monitor_testing.h"
#include "options/long_options.h"
#include "platform/dos/signals.h"
#include "platform/dos/textfile.h"
#include "platform/dos/time_zone_testing.h"
#include "platform/loop/event_loop.h"
#include "platform/pc/script_line_testing.h"
#include "platform/setup/machine_setup.h"
#include "serial/com.h"

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

// A moment of the script: from `at_ms` after the start, RI is `ri`.
struct RiStep {
  std::int64_t at_ms;
  bool ri;
};

class CallWatchTest : public ::testing::Test, public MonitorFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenCom1(line));
    parts.calls = &calls;
    notify::Notifier told;
    told.ring = [this](const notify::RingEvent& e) { ring_isos.push_back(e.iso); };
    told.call = [this](const notify::RingEvent& e) {
      call_events.push_back(e.call_start + " " + e.call_end + " " + std::to_string(e.call_rings) +
                            (e.call_ended_by_stop ? " stop" : " gap"));
    };
    notifiers.Add(told);
  }
  void TearDown() override {
    ComClose(1);
    ResetLongOptions();
  }

  // The program's options for calls: a call log in the test's directory.
  void CallOptions(const std::string& gap) {
    calls_path = dir + "/calls.jsonl";
    const std::string log = "--calls=" + calls_path;
    const std::string gap_option = "--call-gap=" + gap;
    const char* argv[] = {"bellscan", log.c_str(), gap_option.c_str()};
    ASSERT_EQ(TakeLongOptions(3, argv).complaint, "");
  }
  // The clock in the system's zone, as TZ names it.
  void Zone(const char* tz) {
    platform::ScopedTimeZone::Set(tz);
    fake.clock.system_zone = true;
  }

  // Runs the monitor as a service (nobody sees it) through the script, each
  // step woken at its time, and stops it at `stop_ms`.
  void RunService(const std::vector<RiStep>& script, std::int64_t stop_ms) {
    fake.console.attended = false;
    fake.clock.sleeps_through = true;
    line.watch = platform::Line::Watch::kWakes;
    calls.Start();
    start_ns = fake.clock.MonotonicNs();
    std::size_t next = 0;
    fake.clock.wake_at_ns = start_ns + script.front().at_ms * kNsPerMs;
    fake.clock.on_sleep = [&, this] {
      const std::int64_t now_ms = (fake.clock.MonotonicNs() - start_ns) / kNsPerMs;
      if (next < script.size() && now_ms >= script[next].at_ms) {
        platform::ModemInputs in;
        in.ri = script[next].ri;
        line.SetInputs(in);
        platform::WakeSleeper();
        ++next;
        fake.clock.wake_at_ns = start_ns + (next < script.size() ? script[next].at_ms : stop_ms) *
                                               kNsPerMs;
      }
      if (now_ms >= stop_ms) {
        platform::RequestStop();
        platform::WakeSleeper();
      }
    };
    MonitorLoop();
    fake.clock.on_sleep = nullptr;
    calls.Finish();
  }
  std::vector<std::string> CallLog() const {
    std::vector<std::string> lines;
    std::string text = platform::ReadFile(calls_path);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  platform::ScriptLine line;
  CallWatch calls{notifiers, [](int port, std::uint32_t& rises, bool& up) {
                    const platform::RingTally tally = platform::RingsOf(port);
                    rises = tally.rises;
                    up = tally.up;
                  }};
  std::string calls_path;
  std::int64_t start_ns = 0;
  std::vector<std::string> ring_isos;
  std::vector<std::string> call_events;

 private:
  platform::ScopedTimeZone zone_;
};

// In London the hour from 01:00 to 02:00 comes twice on the last Sunday of
// October: a ring at 01:30 of each carries its own offset, and a call that
// runs across the change starts before it ends.
TEST_F(CallWatchTest, TheHourThatRepeatsWhenSummerTimeEndsKeepsEachMomentApart) {
  Zone("GMT0BST,M3.5.0/1,M10.5.0");
  ASSERT_NO_FATAL_FAILURE(CallOptions("2"));
  WaitSeconds = 1;
  fake.clock.SetWall(1'792'888'198);  // 01:29:58 BST, 00:29:58 UTC
  RunService(
      {
          {2'000, true},  {3'000, false},  // 01:30:00 BST
          // 01:59:59 BST, and on after the clocks go back, to 01:00:02 GMT
          {1'801'000, true}, {1'802'000, false}, {1'803'500, true}, {1'804'500, false},
          {3'602'000, true}, {3'603'000, false},  // 01:30:00 GMT
      },
      3'610'000);
  EXPECT_EQ(ReadLog(),
            "Someone called at  1:30:00 a.m. on Sunday October 25, 2026\r\n"
            "Someone called at  1:59:59 a.m. on Sunday October 25, 2026\r\n"
            "Someone called at  1:00:01 a.m. on Sunday October 25, 2026\r\n"
            "Someone called at  1:30:00 a.m. on Sunday October 25, 2026\r\n")
      << "the ring log as it always was";
  EXPECT_EQ(ring_isos, (std::vector<std::string>{
                           "2026-10-25T01:30:00+01:00", "2026-10-25T01:59:59+01:00",
                           "2026-10-25T01:00:01+00:00", "2026-10-25T01:30:00+00:00"}));
  const std::vector<std::string> log = CallLog();
  ASSERT_EQ(log.size(), 3u) << platform::ReadFile(calls_path);
  const std::string heads[] = {
      R"({"start":"2026-10-25T01:30:00+01:00","end":"2026-10-25T01:30:01+01:00","rings":1,)",
      R"({"start":"2026-10-25T01:59:59+01:00","end":"2026-10-25T01:00:02+00:00","rings":2,)",
      R"({"start":"2026-10-25T01:30:00+00:00","end":"2026-10-25T01:30:01+00:00","rings":1,)",
  };
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].substr(0, heads[i].size()), heads[i]);
  EXPECT_EQ(call_events, (std::vector<std::string>{
                             "2026-10-25T01:30:00+01:00 2026-10-25T01:30:01+01:00 1 gap",
                             "2026-10-25T01:59:59+01:00 2026-10-25T01:00:02+00:00 2 gap",
                             "2026-10-25T01:30:00+00:00 2026-10-25T01:30:01+00:00 1 gap"}));
}

struct SleepCase {
  const char* name;
  std::uint8_t wait_seconds;
};
void PrintTo(const SleepCase& c, std::ostream* out) { *out << c.name; }

class ServiceCallTest : public CallWatchTest, public ::testing::WithParamInterface<SleepCase> {};

// A call of three rings in North America's cadence (2 s on, 4 s off), to a
// service: between its rings it sleeps until the line moves, whether the
// rings come after the post-ring wait or in it, and the call still ends
// the call gap (8 s) after its last ring's fall.
TEST_P(ServiceCallTest, SleepsBetweenTheRingsAndEndsTheCallAtTheGap) {
  ASSERT_NO_FATAL_FAILURE(CallOptions("8"));
  WaitSeconds = GetParam().wait_seconds;
  std::int64_t told_ms = -1;
  long waits_at_end = -1;
  notify::Notifier when;
  when.call = [&](const notify::RingEvent&) {
    told_ms = (fake.clock.MonotonicNs() - start_ns) / kNsPerMs;
    waits_at_end = fake.clock.sleeps;
  };
  notifiers.Add(when);
  fake.clock.sleeps = 0;
  RunService({{1'000, true}, {3'000, false}, {7'000, true}, {9'000, false},
              {13'000, true}, {15'000, false}},
             60'000);
  ASSERT_EQ(CallLog().size(), 1u);
  EXPECT_NE(CallLog()[0].find(R"("rings":3,)"), std::string::npos) << CallLog()[0];
  EXPECT_GE(told_ms, 15'000 + 8'000);
  EXPECT_LT(told_ms, 15'000 + 8'000 + 100) << "within a cycle of the gap's end";
  // Each ring's rise and fall, the post-ring wait's end and the passes
  // that wait takes at its end; at 10 cycles a second the 22 s would be
  // over 200.
  EXPECT_LE(waits_at_end, 60) << "waits from the start to the call's end";
  EXPECT_LE(fake.clock.sleeps - waits_at_end, 3) << "the 37 s after it";
}

INSTANTIATE_TEST_SUITE_P(Waits, ServiceCallTest,
                         ::testing::Values(SleepCase{"RingsAfterThePostRingWait", 1},
                                           SleepCase{"RingsInThePostRingWait", 10}),
                         [](const auto& p) { return std::string(p.param.name); });

// Caller ID waits 15 s after a call's first ring for the modem's report;
// a service asleep is woken for the end of that wait, and says then that
// the modem reports no caller.
TEST_F(CallWatchTest, CallerIdsWaitForTheReportEndsOnTimeWhileTheServiceSleeps) {
  ASSERT_NO_FATAL_FAILURE(CallOptions("8"));
  CallerIdOn = true;
  NoScreen = true;
  WaitSeconds = 1;
  std::int64_t ring_ms = -1, gave_up_ms = -1;
  long waits_at_give_up = -1;
  fake.console.on_present = [&](const platform::VideoMemory&) {
    const std::int64_t ms = (fake.clock.MonotonicNs() - start_ns) / kNsPerMs;
    if (ring_ms < 0 && RingCount > 0) ring_ms = ms;
    if (ring_ms >= 0 && gave_up_ms < 0 && !caller_id.AwaitsReport()) {
      gave_up_ms = ms;
      waits_at_give_up = fake.clock.sleeps;
    }
  };
  fake.clock.sleeps = 0;
  RunService({{1'000, true}, {2'000, false}}, 60'000);
  fake.console.on_present = nullptr;
  CallerIdOn = false;
  NoScreen = false;
  ASSERT_GE(ring_ms, 0);
  EXPECT_GE(gave_up_ms - ring_ms, 15'000);
  EXPECT_LT(gave_up_ms - ring_ms, 15'100) << "within a cycle of the time-out";
  EXPECT_LE(waits_at_give_up, 20);
  EXPECT_LE(fake.clock.sleeps - waits_at_give_up, 3) << "the 44 s after it";
}

// A call under way when the program stops is kept and told as far as it
// went, as ended by the stop: the call log and whoever follows the calls
// agree on what calls there were.
TEST_F(CallWatchTest, ACallUnderWayAtTheStopIsKeptAndToldAsEndedByTheStop) {
  ASSERT_NO_FATAL_FAILURE(CallOptions("8"));
  WaitSeconds = 1;
  fake.clock.SetWall(1'798'142'700);  // 2026-12-24 20:05:00 UTC
  RunService({{1'000, true}, {2'000, false}, {5'000, true}, {6'000, false}}, 9'000);
  ASSERT_EQ(CallLog().size(), 1u);
  EXPECT_EQ(CallLog()[0].substr(0, 81),
            R"({"start":"2026-12-24T20:05:01+00:00","end":"2026-12-24T20:05:06+00:00","rings":2,)");
  EXPECT_EQ(call_events, (std::vector<std::string>{
                             "2026-12-24T20:05:01+00:00 2026-12-24T20:05:06+00:00 2 stop"}));
}

// A call of one ring whose report has a number and no name is kept with
// its caller, and the next call, a minute later, with none.
TEST_F(CallWatchTest, AOneRingCallWithANumberOnlyReportIsKeptWithItsCaller) {
  ASSERT_NO_FATAL_FAILURE(CallOptions("8"));
  CallerIdOn = true;
  NoScreen = true;
  WaitSeconds = 1;
  caller_id.Start();
  // The modem's report, two seconds after the ring, wakes the monitor as
  // a line's data does.
  platform::TheLoop().AddTimer(fake.clock.MonotonicNs() + 3'000 * kNsPerMs, [this] {
    const std::string report = "\r\nDATE = 0301\r\nTIME = 1000\r\nNMBR = 5551212\r\n";
    line.Inject(std::vector<std::uint8_t>(report.begin(), report.end()));
    platform::WakeSleeper();
  });
  ::testing::internal::CaptureStderr();
  RunService({{1'000, true}, {2'000, false}, {60'000, true}, {61'000, false}}, 90'000);
  const std::string journal = ::testing::internal::GetCapturedStderr();
  CallerIdOn = false;
  NoScreen = false;
  const std::vector<std::string> log = CallLog();
  ASSERT_EQ(log.size(), 2u) << journal;
  EXPECT_NE(log[0].find(R"("rings":1,"number":"5551212")"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find(R"("rings":1,"number":"")"), std::string::npos) << log[1];
}

// A board without a clock of its own has its wall clock set by NTP some
// time after it boots: a call after the step is stamped on the new clock,
// as its ring is in the ring log and the ring's event.
TEST_F(CallWatchTest, ACallAfterTheWallClockIsSteppedIsStampedOnTheNewClock) {
  ASSERT_NO_FATAL_FAILURE(CallOptions("8"));
  WaitSeconds = 1;
  fake.clock.SetWall(1'798'142'700);  // 2026-12-24 20:05:00 UTC
  fake.console.on_present = [&](const platform::VideoMemory&) {
    const std::int64_t ms = (fake.clock.MonotonicNs() - start_ns) / kNsPerMs;
    if (ms > 15'000 && fake.clock.Now().wall_s < 1'798'142'700 + 86'400) {
      fake.clock.SetWall(fake.clock.Now().wall_s + 86'400);
    }
  };
  RunService({{1'000, true}, {2'000, false}, {20'000, true}, {21'000, false}}, 40'000);
  fake.console.on_present = nullptr;
  ASSERT_EQ(ring_isos.size(), 2u);
  EXPECT_EQ(ring_isos[1].substr(0, 10), "2026-12-25");
  const std::vector<std::string> log = CallLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].substr(0, 21), R"({"start":"2026-12-24T)");
  const std::string second = R"({"start":")" + ring_isos[1] + R"(","end":"2026-12-25T)";
  EXPECT_EQ(log[1].substr(0, second.size()), second);
}

// A call that begins inside the post-ring wait (the one before ended in
// it) is told as begun at its first ring, not at the next ring record
// after the wait: whoever shows "ringing" shows it on time.
TEST_F(CallWatchTest, ACallThatBeginsInThePostRingWaitIsToldAtItsFirstRing) {
  ASSERT_NO_FATAL_FAILURE(CallOptions("2"));
  WaitSeconds = 10;
  std::vector<std::int64_t> began_ms;
  notify::Notifier when;
  when.call_began = [&] { began_ms.push_back((fake.clock.MonotonicNs() - start_ns) / kNsPerMs); };
  notifiers.Add(when);
  RunService({{1'000, true}, {2'000, false}, {6'000, true}, {7'000, false}}, 20'000);
  EXPECT_EQ(RingCount, 1) << "the second call's ring came and went in the wait";
  ASSERT_EQ(began_ms.size(), 2u);
  EXPECT_GE(began_ms[0], 1'000);
  EXPECT_LT(began_ms[0], 1'100);
  EXPECT_GE(began_ms[1], 6'000);
  EXPECT_LT(began_ms[1], 6'100);
  EXPECT_EQ(CallLog().size(), 2u);
}

}  // namespace
