// The real program in a pseudo-terminal: the monitor screen and its
// animation, the shutdown by key and by signal, the terminal it leaves
// behind, the ASCII look-alikes and a window resize.
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "tests/e2e_fixture.h"

namespace {

constexpr int kWhite = 15, kLightRed = 12, kLightCyan = 11, kLightBlue = 9, kLightGreen = 10,
              kYellow = 14;

class MonitorE2eTest : public e2e::E2eTest {
 protected:
  void Start(std::vector<std::string> env = {}) { StartTerminal({}, {.env = std::move(env)}); }
  void ExpectCells(int row, int col, std::string_view text, int fg) {
    EXPECT_EQ(terminal().Text(row, col, CellCount(text)), text)
        << "row " << row << " col " << col;
    for (int i = 0; i < CellCount(text); ++i) {
      if (terminal().CellText(row, col + i) == " ") continue;
      EXPECT_EQ(terminal().Foreground(row, col + i), fg) << "row " << row << " col " << col + i;
      EXPECT_EQ(terminal().Background(row, col + i), e2e::kDefaultColour);
    }
  }
  static int CellCount(std::string_view text) {
    int cells = 0;
    for (unsigned char c : text) cells += (c & 0xC0) != 0x80;
    return cells;
  }
  void ExpectShutdownScreen() {
    ExpectCells(1, 34, "  SHUTDOWN   ", kYellow);
    for (int col = 36; col <= 43; ++col) EXPECT_TRUE(terminal().Blink(1, col)) << col;
    EXPECT_FALSE(terminal().Blink(1, 34));
    EXPECT_EQ(terminal().CellText(2, 21), " ");
    EXPECT_EQ(terminal().CellText(2, 59), " ");
    const std::string banner = "BELLSCAN.EXE " + std::string(VersionLine);
    ASSERT_EQ(banner.size(), 70u);
    EXPECT_EQ(terminal().Text(4, 1, 5), "     ");
    ExpectCells(4, 6, banner, kLightGreen);
    EXPECT_EQ(terminal().Text(4, 76, 5), "     ");
  }
  void ExpectTerminalHandedBack() {
    EXPECT_TRUE(terminal().screen().cursor_visible());
    EXPECT_EQ(terminal().screen().cursor_row(), 24);
    EXPECT_EQ(terminal().screen().cursor_col(), 1);
    EXPECT_EQ(terminal().screen().scrolled(), 0);
    const termios before = terminal().initial_modes();
    const termios after = terminal().Modes();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
  }
};

TEST_F(MonitorE2eTest, MonitorScreenAnimatesAndAKeyShutsDown) {
  // Every state the spinners and the marker pass through, whatever the
  // pty makes of the chunks.
  std::vector<std::string> left, right;
  std::vector<int> marker;
  terminal().screen().SetOnChange([&] {
    auto note = [](std::vector<std::string>& seen, const std::string& now) {
      if (now != " " && (seen.empty() || seen.back() != now)) seen.push_back(now);
    };
    note(left, terminal().CellText(2, 21));
    note(right, terminal().CellText(2, 59));
    int at = 0, count = 0;
    for (int col = 20; col <= 60; ++col) {
      if (terminal().CellText(4, col) == "○") at = col, ++count;
    }
    if (count == 1 && (marker.empty() || marker.back() != at)) marker.push_back(at);
  });
  Start();
  AwaitMonitor();

  const std::string top_left = terminal().Text(1, 20, 11), top_right = terminal().Text(1, 49, 12);
  EXPECT_EQ(top_left, "╒══════════");
  EXPECT_EQ(top_right, "═══════════╕");
  ExpectCells(1, 20, top_left, kLightRed);
  ExpectCells(1, 49, top_right, kLightRed);
  ExpectCells(1, 31, "[  MONITOR MODE  ]", kWhite);
  EXPECT_EQ(terminal().CellText(2, 20), "│");
  EXPECT_EQ(terminal().CellText(2, 60), "│");
  EXPECT_EQ(terminal().Foreground(2, 20), kLightRed);
  EXPECT_EQ(terminal().Foreground(2, 60), kLightRed);
  ExpectCells(3, 20, "╘═══════════════════════════════════════╛", kLightRed);
  ExpectCells(2, 23, std::string(TitleText), kLightCyan);

  ASSERT_TRUE(terminal().WaitUntil([&] { return left.size() >= 8 && marker.size() >= 5; }, 10000));
  const std::vector<std::string> kLeft = {"/", "─", "\\", "│", "/", "─", "\\", "│"};
  const std::vector<std::string> kRight = {"─", "/", "│", "\\", "─", "/", "│", "\\"};
  EXPECT_EQ(std::vector<std::string>(left.begin(), left.begin() + 8), kLeft);
  EXPECT_EQ(std::vector<std::string>(right.begin(), right.begin() + 8), kRight);
  EXPECT_EQ(std::vector<int>(marker.begin(), marker.begin() + 5), (std::vector<int>{20, 21, 22, 23, 24}));
  EXPECT_EQ(terminal().Foreground(2, 21), kYellow);
  EXPECT_EQ(terminal().Foreground(2, 59), kYellow);
  // The track: 40 bullets in light blue and the marker in light green.
  int bullets = 0;
  for (int col = 20; col <= 60; ++col) {
    const std::string cell = terminal().CellText(4, col);
    if (cell == "•") {
      ++bullets;
      EXPECT_EQ(terminal().Foreground(4, col), kLightBlue) << col;
    } else {
      EXPECT_EQ(cell, "○") << col;
      EXPECT_EQ(terminal().Foreground(4, col), kLightGreen) << col;
    }
  }
  EXPECT_EQ(bullets, 40);
  terminal().screen().SetOnChange(nullptr);

  Quit();
  ExpectShutdownScreen();
  ExpectCells(2, 23, std::string(TitleText), kLightCyan);  // the frame and title stay
  ExpectTerminalHandedBack();
  EXPECT_EQ(terminal().ReadPendingInput(), "q");  // looked at, never taken
}

TEST_F(MonitorE2eTest, SigtermShutsDownCleanly) {
  Start();
  AwaitMonitor();
  terminal().Signal(SIGTERM);
  ASSERT_TRUE(terminal().WaitExit());
  EXPECT_EQ(terminal().exit_code(), 0);
  ExpectShutdownScreen();
  ExpectTerminalHandedBack();
  EXPECT_EQ(terminal().ReadPendingInput(100), "");
}

TEST_F(MonitorE2eTest, PlainLocaleGetsAsciiLookAlikes) {
  Start({"LANG=C"});
  AwaitMonitor("o");
  EXPECT_EQ(terminal().Text(1, 20, 11), "+==========");
  EXPECT_EQ(terminal().Text(1, 31, 18), "[  MONITOR MODE  ]");
  EXPECT_EQ(terminal().Text(3, 20, 41), "+" + std::string(39, '=') + "+");
  EXPECT_EQ(terminal().CellText(2, 20), "|");
  const std::string track = terminal().Text(4, 20, 41);
  EXPECT_EQ(track.find_first_not_of("*o"), std::string::npos) << track;
  EXPECT_EQ(std::count(track.begin(), track.end(), 'o'), 1) << track;
  terminal().Send("x");
  ASSERT_TRUE(terminal().WaitExit());
  EXPECT_EQ(terminal().exit_code(), 0);
  for (int row = 1; row <= 25; ++row) {
    const std::string text = terminal().Text(row);
    for (unsigned char c : text) EXPECT_LT(c, 0x80) << "row " << row << ": " << text;
  }
}

TEST_F(MonitorE2eTest, ResizeRepaints) {
  Start();
  AwaitMonitor();
  // A smaller window that has lost its contents: everything that fits comes
  // back, and nothing scrolls.
  terminal().Resize(24, 70);
  terminal().screen().Feed("\x1b[H\x1b[2J");
  ASSERT_TRUE(terminal().WaitForText(1, 31, "[  MONITOR MODE  ]"));
  ASSERT_TRUE(terminal().WaitForText(2, 23, std::string(TitleText)));
  EXPECT_EQ(terminal().Text(3, 20, 41), "╘═══════════════════════════════════════╛");
  // And back to a large one.
  terminal().Resize(30, 100);
  terminal().screen().Feed("\x1b[H\x1b[2J");
  ASSERT_TRUE(terminal().WaitForText(3, 20, "╘═══════════════════════════════════════╛"));
  EXPECT_EQ(terminal().Foreground(1, 31), kWhite);
  EXPECT_EQ(terminal().Text(1, 81, 20), std::string(20, ' '));
  Quit();
  EXPECT_EQ(terminal().screen().scrolled(), 0);
}

}  // namespace
