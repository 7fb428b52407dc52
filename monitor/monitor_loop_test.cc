#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor/monitor.h"
#include "monitor/monitor_testing.h"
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
};

void PrintTo(const WatchCase& c, std::ostream* out) { *out << c.name; }

class CycleStretchTest : public MonitorLoopTest,
                         public ::testing::WithParamInterface<WatchCase> {};

// A poll cycle's waits may sleep through to the cycle's end, and never past
// it, only while the line wakes the program when it changes; a line that
// changes unannounced is looked at every millisecond.
TEST_P(CycleStretchTest, WaitsSleepThroughToTheCyclesEndOnlyOnALineThatWakes) {
  line.watch = GetParam().watch;
  std::vector<long> waits_at_stretch;  // the wait's place in its cycle, from 0
  std::vector<unsigned> stretches;
  fake.clock.through_ms.clear();
  RunCycles([&](long cycle) { return cycle == 3; });
  const bool wakes = GetParam().watch == platform::Line::Watch::kWakes;
  if (!wakes) {
    EXPECT_TRUE(fake.clock.through_ms.empty());
    return;
  }
  // Each cycle grants stretches of 100, 99, ... 2 ms before its waits.
  ASSERT_GE(fake.clock.through_ms.size(), 3u * 99);
  for (std::size_t i = 0; i < 3 * 99; ++i) {
    const unsigned place = static_cast<unsigned>(i % 99);
    EXPECT_EQ(fake.clock.through_ms[i] + place, 100u) << "wait " << place << " of its cycle";
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, CycleStretchTest,
                         ::testing::Values(WatchCase{"Wakes", platform::Line::Watch::kWakes},
                                           WatchCase{"Sampled", platform::Line::Watch::kSampled}),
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
