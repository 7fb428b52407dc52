#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor/monitor.h"
#include "monitor/monitor_testing.h"
#include "platform/dos/signals.h"
#include "platform/dos/time_zone_testing.h"
#include "platform/lines/host_line.h"
#include "platform/lines/pty_modem_testing.h"
#include "platform/loop/event_loop.h"
#include "platform/pc/board.h"
#include "platform/setup/machine_setup.h"
#include "platform/screen/screen_kit.h"
#include "platform/pc/script_line_testing.h"
#include "platform/screen/video.h"
#include "serial/com.h"

namespace {

using platform::Video;

int CountLines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The ring monitor on a modelled COM1 with a scripted modem behind it.
class MonitorLoopTest : public ::testing::Test, public MonitorFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenCom1(line));
  }
  void TearDown() override {
    ComClose(1);
    LineTrouble = nullptr;
  }

  void SetRing(bool active) {
    platform::ModemInputs in;
    in.ri = active;
    line.SetInputs(in);
  }
  // Runs the loop and calls at_cycle_end(cycle) after every cycle's last wait
  // (the cycle's drawing shows from the next wait on) until it returns true.
  template <typename F>
  void RunCycles(F at_cycle_end) {
    long cycle = 0;
    fake.clock.sleeps = 0;
    fake.clock.on_sleep = [&] {
      if (fake.clock.sleeps % 100 == 1 && fake.clock.sleeps > 1) {
        if (at_cycle_end(++cycle)) fake.console.key_waiting = true;
      }
    };
    MonitorLoop();
    fake.clock.on_sleep = nullptr;
  }
  static int MarkerColumn() {
    int found = 0;
    for (int col = 1; col <= 80; ++col) {
      if (Video().cells[3][col - 1].glyph == 0x09) {
        EXPECT_EQ(found, 0) << "two markers";
        found = col;
      }
    }
    return found;
  }
  static platform::Cell At(int row, int col) { return Video().cells[row - 1][col - 1]; }

  platform::ScriptLine line;
};

TEST_F(MonitorLoopTest, MarkerBouncesWithinTheTrackAndSpinnersTurn) {
  std::vector<int> marker;
  std::string left, right;
  RunCycles([&](long cycle) {
    marker.push_back(MarkerColumn());
    if (cycle <= 5) {
      left += static_cast<char>(At(2, 21).glyph);
      right += static_cast<char>(At(2, 59).glyph);
    }
    return cycle == 200;
  });
  EXPECT_EQ(left, "/\xC4\\\xB3/");
  EXPECT_EQ(right, "\xC4/\xB3\\\xC4");
  ASSERT_GE(marker.size(), 200u);
  EXPECT_EQ(std::vector<int>(marker.begin(), marker.begin() + 4), (std::vector<int>{20, 21, 21, 22}));
  EXPECT_EQ(*std::min_element(marker.begin(), marker.end()), 20);
  EXPECT_EQ(*std::max_element(marker.begin(), marker.end()), 60);
  // Every column is held for two cycles, turning at 60 and at 20.
  for (std::size_t i = 1; i + 1 < marker.size(); ++i) {
    EXPECT_LE(std::abs(marker[i] - marker[i - 1]), 1) << "cycle " << i;
    if (marker[i] != marker[i - 1]) {
      EXPECT_EQ(marker[i + 1], marker[i]) << "cycle " << i;
    }
  }
  // The track stays whole behind the marker.
  for (int col = 20; col <= 60; ++col) {
    const auto g = At(4, col).glyph;
    EXPECT_TRUE(g == 0x07 || g == 0x09) << col;
  }
  EXPECT_EQ(At(2, 21).attr, 14);
  EXPECT_EQ(At(4, MarkerColumn()).attr, 10);
}

TEST_F(MonitorLoopTest, ALostLineTurnsTheMarkerRedWithItsReasonOnRow25UntilItIsBack) {
  LineTrouble = platform::LineTrouble;
  const std::string reason = "/dev/ttyUSB0: Input/output error";
  std::vector<int> marker_attr;
  std::vector<std::string> row25;
  RunCycles([&](long cycle) {
    marker_attr.push_back(At(4, MarkerColumn()).attr);
    row25.push_back(Row(25));
    if (cycle == 2) line.SetTrouble(reason);
    if (cycle == 4) line.SetTrouble("");
    return cycle == 6;
  });
  const std::string blank(80, ' ');
  const std::string told = reason + std::string(80 - reason.size(), ' ');
  EXPECT_EQ(marker_attr, (std::vector<int>{10, 10, 12, 12, 10, 10}));
  EXPECT_EQ(row25, (std::vector<std::string>{blank, blank, told, told, blank, blank}));
}

TEST_F(MonitorLoopTest, ARingIsRecordedThenTheMonitorWatchesAgainAfterTheWait) {
  WaitSeconds = 2;
  bool saw_ring_header = false;
  std::int64_t ring_at = -1, watching_again_at = -1;
  fake.clock.on_sleep = [&] {
    const std::string header = Row(1).substr(33, 14);
    if (header == "RING DETECTED " && !saw_ring_header) {
      saw_ring_header = true;
      EXPECT_EQ(At(1, 34).attr, 141);
      ring_at = fake.clock.slept_ms;
      SetRing(false);
    }
    if (saw_ring_header && watching_again_at < 0 && header == "MONITOR MODE  ") {
      watching_again_at = fake.clock.slept_ms;
      fake.console.key_waiting = true;
    }
  };
  SetRing(true);
  MonitorLoop();
  ASSERT_TRUE(saw_ring_header);
  ASSERT_GE(watching_again_at, 0);
  // Both moments are seen at the next wait, a few milliseconds late.
  EXPECT_GE(watching_again_at - ring_at, 1990);
  EXPECT_LT(watching_again_at - ring_at, 3100);
  EXPECT_EQ(ReadLog(), "Someone called at 10:00:00 a.m. on Friday March 1, 1991\r\n");
  const std::string shown = "         The phone rang on Friday March 1, 1991 at 10:00:00 a.m.";
  EXPECT_EQ(Row(5).substr(0, shown.size()), shown);
  EXPECT_EQ(Row(2).substr(0, 19), std::string(19, ' '));
  EXPECT_EQ(Row(2).substr(60), std::string(20, ' '));
}

TEST_F(MonitorLoopTest, ARingStillActiveAfterTheWaitIsRecordedAgain) {
  WaitSeconds = 1;
  SetRing(true);
  const std::int64_t start = fake.clock.slept_ms;
  fake.clock.on_sleep = [&] {
    if (fake.clock.slept_ms - start >= 3500) {
      SetRing(false);
      fake.console.key_waiting = true;
    }
  };
  MonitorLoop();
  // Rings begin at about 0, 1, 2 and 3 seconds.
  EXPECT_EQ(CountLines(ReadLog()), 4);
  EXPECT_EQ(RingCount, 4);
}

// The wait keeps its length when the clock of the day is stepped while it
// runs: a ring still ringing, or the call's next ring, falls in the wait
// and is not recorded again.
struct ClockStepCase {
  const char* name;
  const char* tz;
  std::int64_t wall_s;   // at the first ring
  std::int64_t step_at_ms;  // when the clock is set on by step_s (0: by its zone alone)
  std::int64_t step_s;
  std::int64_t ring_on_ms, ring_period_ms;  // RI up ring_on_ms of every period
  std::int64_t run_ms;
};
void PrintTo(const ClockStepCase& c, std::ostream* out) { *out << c.name; }

const ClockStepCase kClockSteps[] = {
    // 02:59:59 CEST; at 03:00 the clocks go back to 02:00 CET.
    {"SummerTimeEndsInARing", "Europe/Berlin", 1'792'889'999, 0, 0, 2'000, 60'000, 5'000},
    // 01:59:56 CET; at 02:00 the clocks go on to 03:00 CEST; rings 2 s on, 4 s off.
    {"SummerTimeBeginsInTheWait", "Europe/Berlin", 1'774'745'996, 0, 0, 2'000, 6'000, 9'000},
    {"SetBackAnHourInARing", "UTC0", 1'798'142'700, 1'000, -3'600, 2'000, 60'000, 5'000},
    {"SetOnAnHourInTheWait", "UTC0", 1'798'142'700, 3'000, 3'600, 2'000, 6'000, 9'000},
};

class ClockStepTest : public MonitorLoopTest, public ::testing::WithParamInterface<ClockStepCase> {
 protected:
  platform::ScopedTimeZone zone_;
};

TEST_P(ClockStepTest, TheWaitKeepsItsLengthAndRecordsTheRingOnce) {
  const ClockStepCase& c = GetParam();
  platform::ScopedTimeZone::Set(c.tz);
  fake.clock.system_zone = true;
  fake.clock.SetWall(c.wall_s);
  WaitSeconds = 10;
  SetRing(true);
  const std::int64_t start = fake.clock.slept_ms;
  bool stepped = c.step_s == 0;
  fake.clock.on_sleep = [&] {
    const std::int64_t t = fake.clock.slept_ms - start;
    if (!stepped && t >= c.step_at_ms) {
      stepped = true;
      fake.clock.SetWall(fake.clock.Now().wall_s + c.step_s);
    }
    SetRing(t % c.ring_period_ms < c.ring_on_ms);
    if (t >= c.run_ms) fake.console.key_waiting = true;
  };
  MonitorLoop();
  EXPECT_EQ(CountLines(ReadLog()), 1) << ReadLog();
  EXPECT_EQ(RingCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, ClockStepTest, ::testing::ValuesIn(kClockSteps),
                         [](const ::testing::TestParamInfo<ClockStepCase>& step) {
                           return std::string(step.param.name);
                         });

// Without a step, the wait ends on time, across midnight too: the ring
// that still rings after it is a new one.
TEST_F(MonitorLoopTest, AcrossMidnightTheWaitEndsOnTime) {
  fake.clock.SetWall(1'798'156'795);  // 2026-12-24 23:59:55 UTC
  WaitSeconds = 10;
  SetRing(true);
  const std::int64_t start = fake.clock.slept_ms;
  fake.clock.on_sleep = [&] {
    if (fake.clock.slept_ms - start >= 10'500) {
      SetRing(false);
      fake.console.key_waiting = true;
    }
  };
  MonitorLoop();
  EXPECT_EQ(CountLines(ReadLog()), 2) << ReadLog();
}

TEST_F(MonitorLoopTest, AKeyDuringTheWaitEndsItAndTheScreenIsWatchingAgain) {
  WaitSeconds = 200;
  SetRing(true);
  fake.clock.on_sleep = [&] {
    if (Row(1).substr(33, 14) == "RING DETECTED ") fake.console.key_waiting = true;
  };
  MonitorLoop();
  EXPECT_LT(fake.clock.slept_ms, 1000);
  // The key ends monitoring: the Ring Indicator, still held, is not
  // recorded again at each poll left in the cycle.
  EXPECT_EQ(CountLines(ReadLog()), 1);
  EXPECT_EQ(Row(1).substr(33, 14), "MONITOR MODE  ");
  EXPECT_EQ(At(1, 34).attr, 15);
  EXPECT_EQ(Row(2).substr(0, 19), std::string(19, ' '));
  EXPECT_EQ(Row(2).substr(60), std::string(20, ' '));
}

TEST_F(MonitorLoopTest, PostRingBulletsRunOutwardsAndStayOffTheFrame) {
  WaitSeconds = 12;
  SetRing(true);
  const std::string frame_row = [] {
    ScreenFrame(20, 1, 60, 3, 12, 15, "[  MONITOR MODE  ]");
    return Row(2).substr(19, 41);
  }();
  bool reached_79 = false, reached_1 = false;
  fake.clock.on_sleep = [&] {
    SetRing(false);
    const std::string row = Row(2);
    if (Row(1).substr(33, 14) != "RING DETECTED ") {
      if (RingCount > 0) fake.console.key_waiting = true;
      return;
    }
    EXPECT_EQ(row.substr(19, 41), frame_row);
    EXPECT_NE(row[79], '\x07');
    EXPECT_EQ(std::count(row.begin(), row.end(), '\x07'), 2);
    reached_79 = reached_79 || row[78] == '\x07';
    reached_1 = reached_1 || row[0] == '\x07';
  };
  MonitorLoop();
  EXPECT_TRUE(reached_79);
  EXPECT_TRUE(reached_1);
}

struct WatchCase {
  const char* name;
  platform::Line::Watch watch;
  bool lookable = true;  // a sampled line the waits can look at
};

void PrintTo(const WatchCase& c, std::ostream* out) { *out << c.name; }

class CycleStretchTest : public MonitorLoopTest,
                         public ::testing::WithParamInterface<WatchCase> {};

// A poll cycle's waits may sleep through to the cycle's end, and never past
// it, only while the line wakes the program when it changes; a line that
// changes unannounced is looked at every millisecond, and most of those
// waits sleep on the clock alone, which a line that wakes, perhaps on a
// socket, never has them do. The waits look at such a line themselves
// where they can, and the polls between them are then caught up in one
// step: a cycle samples the line once or twice, not a hundred times.
TEST_P(CycleStretchTest, WaitsSleepThroughToTheCyclesEndOnlyOnALineThatWakes) {
  line.watch = GetParam().watch;
  line.lookable = GetParam().lookable;
  line.input_reads = 0;
  fake.clock.through_ms.clear();
  fake.clock.sleeps = fake.clock.clock_only_sleeps = 0;
  RunCycles([&](long cycle) { return cycle == 3; });
  const bool wakes = GetParam().watch == platform::Line::Watch::kWakes;
  if (!wakes) {
    EXPECT_TRUE(fake.clock.through_ms.empty());
    EXPECT_GT(fake.clock.clock_only_sleeps, fake.clock.sleeps * 8 / 10);
    EXPECT_LT(fake.clock.clock_only_sleeps, fake.clock.sleeps);
    if (GetParam().lookable) {
      EXPECT_LE(line.input_reads, 3 * 3);
      EXPECT_GE(line.looks, 3 * 98);
    } else {
      EXPECT_GE(line.input_reads, 3 * 100);
    }
    return;
  }
  EXPECT_EQ(fake.clock.clock_only_sleeps, 0);
  // Each cycle grants stretches of 100, 99, ... 2 ms before its waits.
  ASSERT_GE(fake.clock.through_ms.size(), 3u * 99);
  for (std::size_t i = 0; i < 3 * 99; ++i) {
    const unsigned place = static_cast<unsigned>(i % 99);
    EXPECT_EQ(fake.clock.through_ms[i] + place, 100u) << "wait " << place << " of its cycle";
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, CycleStretchTest,
                         ::testing::Values(WatchCase{"Wakes", platform::Line::Watch::kWakes},
                                           WatchCase{"Sampled", platform::Line::Watch::kSampled},
                                           WatchCase{"SampledNotLookable",
                                                     platform::Line::Watch::kSampled, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(MonitorLoopTest, APollThatSawARingIsFollowedByAWaitOfItsOwnLength) {
  line.watch = platform::Line::Watch::kWakes;
  WaitSeconds = 0;
  SetRing(true);
  fake.clock.through_ms.clear();
  RunCycles([&](long cycle) { return cycle == 1; });
  // RI held active rings at every poll: none of the waits slept through,
  // and the first cycle recorded a ring at each of its 100 polls. The key,
  // waiting from the second cycle's first wait on, ends the monitor at the
  // next ring's wait instead of at the cycle's end.
  EXPECT_TRUE(fake.clock.through_ms.empty());
  EXPECT_EQ(CountLines(ReadLog()), 102);
}

// The post-ring pauses may sleep through stretches, and nothing shown may
// change inside one: the bullets step only where a stretch ends, and no
// stretch runs past the end of the wait.
TEST_F(MonitorLoopTest, PostRingStretchesChangeNothingShownAndEndByTheWaitsEnd) {
  WaitSeconds = 3;
  SetRing(true);
  struct Stretch {
    std::int64_t from, to;
    std::string shown;
  };
  std::vector<Stretch> stretches;
  std::size_t grants = 0;
  std::int64_t wait_end = -1, checked = 0;
  fake.clock.on_sleep = [&] {
    SetRing(false);
    const bool in_wait = Row(1).substr(33, 14) == "RING DETECTED ";
    const std::int64_t now = fake.clock.MonotonicNs() / 1'000'000;
    if (!in_wait) {
      if (RingCount > 0) {
        if (wait_end < 0) wait_end = now;
        fake.console.key_waiting = true;
      }
      return;
    }
    const std::int64_t start = now - 2;  // of the wait just done
    const std::string shown = Row(2);    // drawn before it, shown during it
    if (fake.clock.through_ms.size() > grants) {
      grants = fake.clock.through_ms.size();
      stretches.push_back({start, start + fake.clock.through_ms.back(), shown});
    }
    for (const Stretch& st : stretches) {
      if (start > st.from && start < st.to) {
        EXPECT_EQ(shown, st.shown) << "a pass slept through changed row 2 at " << start;
        ++checked;
      }
    }
  };
  fake.clock.through_ms.clear();
  MonitorLoop();
  ASSERT_FALSE(stretches.empty());
  EXPECT_GT(checked, 1000) << "the passes did not sleep through";
  for (const Stretch& st : stretches) {
    EXPECT_LE(st.to, wait_end) << "a stretch from " << st.from << " ran past the wait's end";
  }
}

}  // namespace

struct SleepThroughCase {
  const char* name;
  bool attended;
  // A line that changes unannounced: run once sampled after every wait,
  // once looked at by the waits themselves, which the ring does not wake.
  bool sampled;
  // Something wakes the program every 37 ms of the post-ring wait (a peer,
  // a byte of caller ID), cutting its stretches short of the bullets' step.
  bool stirred = false;
};

void PrintTo(const SleepThroughCase& c, std::ostream* out) { *out << c.name; }

// The same run twice, on a clock that waits pass by pass and on one that
// sleeps through every stretch the waits are given, as the system clock
// does when nothing wakes it: a ring half a second in, a stop at 3.2 s.
// What was shown, and when, must not tell the two apart.
class SleepThroughTest : public MonitorLoopTest,
                         public ::testing::WithParamInterface<SleepThroughCase> {
 protected:
  struct Run {
    std::vector<std::string> shown;  // every picture presented, with its time
    std::string log;
    long waits = 0, line_reads = 0, key_tests = 0;
  };
  Run RunOnce(bool sleeps_through, const std::string& log_name) {
    const bool attended = GetParam().attended;
    const bool sampled = GetParam().sampled;
    Video().Reset();
    platform::TheLoop().Reset();
    platform::ClearStopRequest();
    RingCount = 0;
    for (std::string& row : RingHistory) row.clear();
    UseLog(log_name);
    line.watch = sampled ? platform::Line::Watch::kSampled : platform::Line::Watch::kWakes;
    line.lookable = sleeps_through;
    line.input_reads = 0;
    SetRing(false);
    WaitSeconds = 1;
    fake.console.attended = attended;
    fake.console.key_waiting = false;
    fake.console.key_tests = 0;
    fake.clock.sleeps = 0;
    fake.clock.sleeps_through = sleeps_through;
    fake.clock.SetTime(10, 0, 0);
    const std::int64_t start = fake.clock.MonotonicNs();
    auto ms = [&] { return (fake.clock.MonotonicNs() - start) / 1'000'000; };
    // Things happen only where a wake-up would end a stretch.
    const std::int64_t kRingAt = 537, kStopAt = 3200;
    fake.clock.wake_at_ns = start + kRingAt * 1'000'000;
    std::int64_t next_stir = 0;
    Run run;
    auto seen_generation = ~platform::VideoMemory{}.generation;
    fake.console.on_present = [&](const platform::VideoMemory& video) {
      if (video.generation == seen_generation) return;
      seen_generation = video.generation;
      // Unseen, the animation is not drawn step by step: only the ring,
      // its record and the return to watching are compared.
      std::string picture = std::to_string(ms()) + ": " + Row(1) + "|" + Row(5);
      if (attended) picture += "|" + Row(2) + "|" + Row(4);
      if (run.shown.empty() || run.shown.back().substr(run.shown.back().find(':')) !=
                                   picture.substr(picture.find(':'))) {
        run.shown.push_back(picture);
      }
    };
    fake.clock.on_sleep = [&] {
      if (ms() >= kRingAt && RingCount == 0 && !line.Inputs().ri) {
        SetRing(true);
        if (!sampled) platform::WakeSleeper();
        fake.clock.wake_at_ns = start + kStopAt * 1'000'000;
      }
      if (RingCount > 0) SetRing(false);
      if (GetParam().stirred && RingCount > 0 && ms() >= next_stir && ms() < kStopAt) {
        platform::WakeSleeper();
        next_stir = ms() + 37;
        fake.clock.wake_at_ns = start + std::min(next_stir, kStopAt) * 1'000'000;
      }
      if (ms() >= kStopAt) {
        platform::RequestStop();
        platform::WakeSleeper();
      }
    };
    MonitorLoop();
    fake.clock.on_sleep = nullptr;
    fake.console.on_present = nullptr;
    fake.clock.wake_at_ns = platform::kNever;
    fake.clock.sleeps_through = false;
    run.log = ReadLog();
    run.waits = fake.clock.sleeps;
    run.line_reads = line.input_reads;
    run.key_tests = fake.console.key_tests;
    return run;
  }
};

TEST_P(SleepThroughTest, PassesSleptThroughAreCaughtUpInOneStepWithTheSameResults) {
  const Run paced = RunOnce(false, "PACED.LOG");
  const Run slept = RunOnce(true, "SLEPT.LOG");
  EXPECT_EQ(CountLines(paced.log), 1);
  EXPECT_EQ(slept.log, paced.log);
  ASSERT_GT(paced.shown.size(), GetParam().attended ? 30u : 2u);
  EXPECT_EQ(slept.shown, paced.shown);
  // Each cycle is a wait or two and a look at the line or two, not a
  // hundred; the post-ring wait's bullets step 10 times a second, at a
  // wait and two passes each. A line looked at by the waits has them
  // wait each millisecond still. (Stirred, it wakes 27 times a second.)
  if (GetParam().stirred) return;
  if (!GetParam().sampled) {
    EXPECT_LT(slept.waits * 10, paced.waits) << slept.waits << " waits";
  }
  EXPECT_LT(slept.line_reads * 10, paced.line_reads) << slept.line_reads << " looks at the line";
  EXPECT_LT(slept.key_tests * 10, paced.key_tests) << slept.key_tests << " key tests";
}

INSTANTIATE_TEST_SUITE_P(Screen, SleepThroughTest,
                         ::testing::Values(SleepThroughCase{"Seen", true, false},
                                           SleepThroughCase{"Unseen", false, false},
                                           SleepThroughCase{"SeenSampled", true, true},
                                           SleepThroughCase{"UnseenSampled", false, true},
                                           SleepThroughCase{"SeenStirred", true, false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// As a service (nobody sees the screen or types), the monitor sleeps until
// something wakes it: ten idle minutes are a wait or two, a ring is logged
// at its time, the post-ring wait ends on time, and a stop ends the monitor.
TEST_F(MonitorLoopTest, AServiceSleepsUntilSomethingWakesIt) {
  fake.console.attended = false;
  fake.clock.sleeps_through = true;
  line.watch = platform::Line::Watch::kWakes;
  WaitSeconds = 5;
  constexpr std::int64_t kMinute = 60'000'000'000;
  const std::int64_t start = fake.clock.MonotonicNs();
  fake.clock.wake_at_ns = start + 10 * kMinute;
  fake.clock.sleeps = 0;
  long idle_waits = -1, waits_at_ring_end = -1;
  std::int64_t back_at = -1;
  fake.clock.on_sleep = [&] {
    const std::int64_t now = fake.clock.MonotonicNs() - start;
    if (now >= 10 * kMinute && RingCount == 0 && !line.Inputs().ri) {
      idle_waits = fake.clock.sleeps;
      SetRing(true);
      platform::WakeSleeper();
      fake.clock.wake_at_ns = start + 20 * kMinute;
    } else if (RingCount > 0) {
      SetRing(false);
    }
    if (back_at < 0 && RingCount > 0 && Row(1).substr(33, 14) == "MONITOR MODE  ") {
      back_at = now;
      waits_at_ring_end = fake.clock.sleeps;
    }
    if (now >= 20 * kMinute) {
      platform::RequestStop();
      platform::WakeSleeper();
    }
  };
  MonitorLoop();
  fake.clock.on_sleep = nullptr;
  EXPECT_LE(idle_waits, 2) << "ten idle minutes";
  EXPECT_EQ(ReadLog(), "Someone called at 10:10:00 a.m. on Friday March 1, 1991\r\n");
  ASSERT_GE(back_at, 0);
  EXPECT_GE(back_at, 10 * kMinute + 5'000'000'000);
  EXPECT_LT(back_at, 10 * kMinute + 5'100'000'000);
  // The wait sleeps to a hundredth before its end and goes on pass by pass.
  EXPECT_LE(waits_at_ring_end - idle_waits, 12) << "a five-second post-ring wait";
  EXPECT_LE(fake.clock.sleeps - waits_at_ring_end, 4) << "ten more idle minutes";
  EXPECT_GE(fake.clock.MonotonicNs() - start, 20 * kMinute);
}

struct KeptAwakeCase {
  const char* name;
  bool line_lost;
  // The line comes back just after a cycle's end told it lost, before the
  // next cycle's first poll: the device reopened while the keyboard was
  // looked at.
  bool back_at_cycle_end;
  // When the first wait with no end of its own begins, in ms from the
  // start, and whether row 25 then tells the line lost.
  std::int64_t sleeps_from_ms, sleeps_before_ms;
  bool told_lost;
};

void PrintTo(const KeptAwakeCase& c, std::ostream* out) { *out << c.name; }

class ServiceKeptAwakeTest : public MonitorLoopTest,
                             public ::testing::WithParamInterface<KeptAwakeCase> {};

// What the monitor itself looks at on time keeps a service's cycle going
// until it is over: a change of the line waits for the cycle's end that
// tells it. Only then does it sleep until woken. A loss once told keeps
// nothing going: a lost line is tried again on timers of its own (and
// caller ID's wait for a report and a call's end are timers too:
// call_watch_test.cc).
TEST_P(ServiceKeptAwakeTest, UntilItsOwnTimeOutIsOver) {
  const KeptAwakeCase& c = GetParam();
  fake.console.attended = false;
  NoScreen = true;
  line.watch = platform::Line::Watch::kWakes;
  WaitSeconds = 0;
  LineTrouble = platform::LineTrouble;
  const std::string reason = "/dev/ttyUSB0: Input/output error";
  if (c.line_lost) line.SetTrouble(reason);
  const std::int64_t start = fake.clock.MonotonicNs();
  std::int64_t kept_until = -1;
  std::string told_when_kept;
  // Each cycle's end turns the spinner; the look at the keyboard after it
  // is the first to show the turn.
  platform::Cell spinner = At(2, 21);
  fake.console.on_present = [&](const platform::VideoMemory&) {
    const platform::Cell now = At(2, 21);
    const bool cycle_ended = now.glyph != spinner.glyph;
    spinner = now;
    if (c.back_at_cycle_end && cycle_ended && Row(25).find("/dev/ttyUSB0") == 0) {
      line.SetTrouble("");
    }
  };
  fake.clock.through_ms.clear();
  fake.clock.on_sleep = [&] {
    const std::int64_t ms = (fake.clock.MonotonicNs() - start) / 1'000'000;
    if (RingCount > 0) SetRing(false);
    const auto& through = fake.clock.through_ms;
    if (kept_until < 0 && !through.empty() && through.back() == platform::FakeClock::kNoEnd) {
      kept_until = ms;
      told_when_kept = Row(25);
    }
    if (ms >= 20'000) {
      platform::RequestStop();
      platform::WakeSleeper();
    }
  };
  MonitorLoop();
  fake.clock.on_sleep = nullptr;
  fake.console.on_present = nullptr;
  NoScreen = false;
  ASSERT_GE(kept_until, 0) << "never slept until woken";
  EXPECT_GE(kept_until, c.sleeps_from_ms);
  EXPECT_LT(kept_until, c.sleeps_before_ms);
  // Nothing may wake it again soon: the line is told as it is before it
  // sleeps.
  EXPECT_EQ(told_when_kept, c.told_lost ? reason + std::string(80 - reason.size(), ' ')
                                        : std::string(80, ' '));
  for (std::size_t i = 0; i + 1 < fake.clock.through_ms.size(); ++i) {
    if (fake.clock.through_ms[i] == platform::FakeClock::kNoEnd) break;
    EXPECT_LE(fake.clock.through_ms[i], 100u) << "stretch " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Service, ServiceKeptAwakeTest,
    ::testing::Values(
        // Nothing to tell: asleep from the first poll's wait on.
        KeptAwakeCase{"LineWell", false, false, 1, 2, false},
        // Told lost at the first cycle's end, then asleep.
        KeptAwakeCase{"LostLine", true, false, 100, 200, true},
        // Told lost at the first cycle's end and back before the second
        // cycle's first poll: told back at that cycle's end, then asleep.
        KeptAwakeCase{"LineBackJustAfterItWasTold", true, true, 200, 300, false}),
    [](const auto& p) { return std::string(p.param.name); });

namespace {

using platform::PtyModem;

// The monitor as a service on a host device that goes away and comes back:
// the real line, on a pseudo-terminal, tried again on its own timers.
class LostLineServiceTest : public ::testing::Test, public MonitorFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(modem.PlugIn());
    line.Reset(modem.link());
    ASSERT_NO_FATAL_FAILURE(OpenCom1(line));
    ASSERT_TRUE(line.open());
  }
  void TearDown() override {
    ComClose(1);
    LineTrouble = nullptr;
    NoScreen = false;
  }

  PtyModem modem{dir + "/modem"};
  platform::HostLine line;
};

// Unseen, a lost line costs one wake-up per try: nothing cycles in between,
// the loss and the return are each told once, and the return at the try
// that finds the device back.
TEST_F(LostLineServiceTest, WakesOnlyForItsTriesAndTellsTheReturnAtTheTryThatFindsIt) {
  fake.console.attended = false;
  fake.clock.sleeps_through = true;
  NoScreen = true;
  LineTrouble = platform::LineTrouble;
  constexpr std::int64_t kMs = 1'000'000;
  constexpr std::int64_t kRetryNs = platform::HostLine::kRetryMs * kMs;
  const std::int64_t start = fake.clock.MonotonicNs();
  const std::int64_t lost_at = start + 10'000 * kMs;
  const std::int64_t plugged_at = lost_at + 2 * kRetryNs + kRetryNs / 2;
  fake.clock.wake_at_ns = lost_at;
  // When row 25 first told the loss, and then the return.
  std::int64_t told_lost_at = -1, told_back_at = -1;
  fake.console.on_present = [&](const platform::VideoMemory&) {
    const bool lost_shown = Row(25) != std::string(80, ' ');
    if (told_lost_at < 0 && lost_shown) told_lost_at = fake.clock.MonotonicNs();
    if (told_lost_at >= 0 && told_back_at < 0 && !lost_shown) {
      told_back_at = fake.clock.MonotonicNs();
    }
  };
  // The waits that ended while the device was away, other than the one at
  // its plugging in.
  std::vector<std::int64_t> woken_at;
  fake.clock.on_sleep = [&] {
    const std::int64_t now = fake.clock.MonotonicNs();
    if (now == lost_at) {
      modem.Unplug();
      fake.clock.wake_at_ns = plugged_at;
    } else if (now == plugged_at) {
      modem.PlugIn();
      fake.clock.wake_at_ns = platform::kNever;
    } else if (now > lost_at && told_back_at < 0) {
      woken_at.push_back(now - lost_at);
    }
    if (told_back_at >= 0 || now > plugged_at + 10 * kRetryNs) {
      platform::RequestStop();
      platform::WakeSleeper();
    }
  };
  ::testing::internal::CaptureStderr();
  MonitorLoop();
  const std::string journal = ::testing::internal::GetCapturedStderr();
  fake.clock.on_sleep = nullptr;
  fake.console.on_present = nullptr;

  EXPECT_EQ(journal, "COM1: line lost: " + modem.link() + ": Input/output error\n"
                     "COM1: line is back\n");
  ASSERT_GE(told_lost_at, 0) << "the loss was never told";
  EXPECT_LT(told_lost_at - lost_at, 100 * kMs);
  // Three tries, a second apart; the third finds the device.
  EXPECT_EQ(woken_at, (std::vector<std::int64_t>{kRetryNs, 2 * kRetryNs, 3 * kRetryNs}));
  ASSERT_GE(told_back_at, 0) << "the return was never told";
  EXPECT_GE(told_back_at, lost_at + 3 * kRetryNs);
  EXPECT_LT(told_back_at, lost_at + 3 * kRetryNs + 100 * kMs);
  EXPECT_TRUE(line.open());
}

}  // namespace
