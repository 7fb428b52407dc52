// A ring on the simulated line, end to end in a terminal: the log line, the
// history line, the header during the wait, the list scrolling, and a log
// that cannot be made.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWhite = 15, kLightMagenta = 13;

// "hh:mm:ss a.m." as seconds since midnight.
int TimeSeconds(const std::string& time) {
  const int hour = std::stoi(time.substr(0, 2)) % 12 + (time.substr(9, 4) == "p.m." ? 12 : 0);
  return hour * 3600 + std::stoi(time.substr(3, 2)) * 60 + std::stoi(time.substr(6, 2));
}

int NowSeconds() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

// A screen row without the blanks after its text.
std::string Trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

class RingRecordE2eTest : public e2e::E2eTest {
 protected:
  void Start(std::vector<std::string> args) {
    StartTerminal(std::move(args));
    AwaitMonitor();
  }
  std::string History(int index) { return Trimmed(terminal().Text(5 + index)); }
  // Waits until at least two seconds have passed since the second of this
  // call: a ring after it reads a clock two seconds on from any ring before,
  // which the one second between a ring's log and history line cannot
  // bridge.
  void Pause() {
    const int from = NowSeconds();
    ASSERT_TRUE(WaitUntil([&] { return (NowSeconds() - from + 86400) % 86400 >= 2; }, 4000));
  }
};

TEST_F(RingRecordE2eTest, RingIsLoggedListedAndHeldForTheWait) {
  // Every state the header passes through, when the test saw it.
  std::optional<Clock::time_point> detected, resumed;
  bool header_looked_right = true;
  terminal().screen().SetOnChange([&] {
    const std::string header = terminal().Text(1, 34, 14);
    if (header == "RING DETECTED " && !detected) {
      detected = Clock::now();
      for (int col = 34; col < 34 + 13; ++col) {
        if (terminal().CellText(1, col) == " ") continue;
        header_looked_right = header_looked_right && terminal().Foreground(1, col) == kLightMagenta &&
                              terminal().Blink(1, col);
      }
    }
    if (header == "MONITOR MODE  " && detected && !resumed) resumed = Clock::now();
  });
  // A wait of 2 s (the low 8 bits of 258): long enough that the header
  // seen late by a busy test still tells a wait held from none (a cycle,
  // 0.1 s).
  Start({"/WAIT=258"});

  // RI stays up until the log has the line; the wait keeps it from being
  // counted again.
  Signal(SIGUSR1);
  ASSERT_TRUE(WaitUntil([&] { return Logged() >= 1; }));
  Signal(SIGUSR2);
  ASSERT_TRUE(WaitUntil([&] { return resumed.has_value(); }, 8000))
      << "the header never went back to MONITOR MODE";
  terminal().screen().SetOnChange(nullptr);
  EXPECT_TRUE(header_looked_right) << "RING DETECTED must blink in light magenta";
  const double held = std::chrono::duration<double>(*resumed - *detected).count();
  EXPECT_GE(held, 1.5);
  EXPECT_LT(held, 5.0);

  const std::string log = LogText();
  const std::vector<std::string> lines = e2e::LogLines(log);
  ASSERT_EQ(lines.size(), 1u) << log;
  ASSERT_EQ(log, lines[0] + "\r\n");
  ASSERT_TRUE(e2e::IsLogLine(lines[0])) << lines[0];

  ASSERT_TRUE(WaitUntil([&] { return !History(0).empty(); }));
  const std::string shown = History(0);
  ASSERT_TRUE(e2e::IsHistoryLine(shown)) << shown;
  for (int col = 10; col <= static_cast<int>(shown.size()); ++col) {
    if (terminal().CellText(5, col) == " ") continue;
    EXPECT_EQ(terminal().Foreground(5, col), kWhite) << col;
  }
  // The same ring: its date, and its time or the next second (the two lines
  // read the clock apart).
  const std::string log_time = lines[0].substr(18, 13), log_date = lines[0].substr(35);
  const std::string shown_time = shown.substr(shown.size() - 13);
  EXPECT_EQ(shown.substr(27, shown.size() - 27 - 17), log_date);
  const int apart = TimeSeconds(shown_time) - TimeSeconds(log_time);
  EXPECT_TRUE(apart == 0 || apart == 1) << log_time << " / " << shown_time;
  for (int i = 1; i < 20; ++i) EXPECT_EQ(History(i), "") << "row " << 5 + i;

  Quit();
  EXPECT_EQ(LogText(), log);
}

TEST_F(RingRecordE2eTest, TwentyFirstRingScrollsTheList) {
  Start({"/WAIT=256"});
  // RI held up gives a ring at every poll, so the rings come in bursts whose
  // size only the log knows. The first burst stands apart from the rest by
  // its time, and so does the last one, whose rings scroll the list.
  ASSERT_TRUE(Ring([&] { return Logged() >= 1; }));
  Pause();
  const std::size_t first_burst = Logged();
  ASSERT_TRUE(Ring([&] { return Logged() >= first_burst + 19; }));
  Pause();
  const std::size_t full = Logged();
  ASSERT_GE(full, 20u);
  ASSERT_TRUE(Ring([&] { return Logged() > full; }));
  Pause();
  Quit();

  const std::string log = LogText();
  ASSERT_EQ(e2e::WholeLinesProblem(log), "");
  const std::vector<std::string> lines = e2e::LogLines(log);
  ASSERT_GT(lines.size(), full);
  // Rows 5-24 hold the last 20 rings, oldest on top: each row the date of
  // its ring's log line and its time or the next second.
  const std::size_t oldest = lines.size() - 20;
  ASSERT_GE(oldest, first_burst);
  for (int i = 0; i < 20; ++i) {
    const std::string& line = lines[oldest + i];
    const std::string shown = History(i);
    ASSERT_TRUE(e2e::IsHistoryLine(shown)) << "row " << 5 + i << ": " << shown;
    EXPECT_EQ(shown.substr(27, shown.size() - 27 - 17), line.substr(35)) << "row " << 5 + i;
    const int apart =
        TimeSeconds(shown.substr(shown.size() - 13)) - TimeSeconds(line.substr(18, 13));
    EXPECT_TRUE(apart == 0 || apart == 1)
        << "row " << 5 + i << " shows \"" << shown << "\" for ring " << oldest + i + 1 << ", \""
        << line << "\"";
  }
}

TEST_F(RingRecordE2eTest, QuickRingIsOneRing) {
  Start({"/WAIT=256"});
  // RI rises and falls before the program gets to run: both signals reach
  // it together, and the line must end up down, with the one ring counted.
  Signal(SIGSTOP);
  Signal(SIGUSR1);
  Signal(SIGUSR2);
  Signal(SIGCONT);
  ASSERT_TRUE(WaitUntil([&] { return Logged() >= 1; }));
  // A line left up would ring at every poll; half a second shows it.
  WaitUntil([] { return false; }, 500);
  EXPECT_EQ(Logged(), 1u) << "RI stayed up: the fall was taken before the rise";
  Quit();
}

TEST_F(RingRecordE2eTest, LogThatCannotBeCreatedEndsWithRuntimeError) {
  // /sys exists but takes no new files, not even from root.
  Start({"/WAIT=256", "/LOG=\"/sys/RING.LOG\""});
  Signal(SIGUSR1);
  ASSERT_TRUE(terminal().WaitExit());
  EXPECT_EQ(terminal().exit_code(), 5);
  // The program ends its report with CR LF; a terminal that maps LF to
  // CR LF on output adds a CR of its own.
  const std::string line_end =
      (terminal().initial_modes().c_oflag & (OPOST | ONLCR)) == (OPOST | ONLCR) ? "\r\r\n" : "\r\n";
  const std::string report = "Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\." + line_end + "$";
  EXPECT_TRUE(e2e::PartMatch(terminal().raw_tail(), report))
      << testing::PrintToString(terminal().raw_tail().substr(
             terminal().raw_tail().size() - std::min<std::size_t>(200, terminal().raw_tail().size())));
  EXPECT_EQ(terminal().StderrText(), "");
}

TEST_F(RingRecordE2eTest, LogInMissingDirectoryShowsRingsAndLogsNothing) {
  // A wait of a second: RI falls during it, so each ring is one.
  Start({"/WAIT=257", "/LOG=nodir\\RING.LOG"});
  ASSERT_TRUE(Ring([&] { return !History(0).empty(); }));
  ASSERT_TRUE(Ring([&] { return !History(1).empty(); }))
      << "monitoring must go on after a ring it could not log";
  EXPECT_TRUE(e2e::IsHistoryLine(History(1))) << History(1);
  Quit();
  EXPECT_EQ(History(2), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
