// The usage screen of the real program: every way to ask for it, or to earn
// it with a number out of range, and the edges of the range that do not.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "tests/e2e_fixture.h"

namespace {

struct UsageText {
  int row;
  int column;
  int colour;
  std::string text;
};

const std::vector<UsageText>& UsageScreen() {
  static const std::vector<UsageText> screen = {
      {1, 1, 14, "BELLSCAN.EXE"},
      {1, 14, 11, std::string(VersionLine)},
      {3, 1, 15, "USAGE:  BELLSCAN"},
      {3, 18, 14, "[/LOG=C:\\RING.LOG /PORT=1 /BAUD=300 /WAIT=10]"},
      {5, 1, 15, "        BellScan will use your modem to monitor and log every time the"},
      {6, 1, 15, "        phone rings to the screen and to a file."},
      {7, 1, 15, "        ALL command line parameters are OPTIONAL."},
      {9, 1, 14, "        /LOG="},
      {9, 16, 15, "Allows you to specify the path and file name of the ring log."},
      {10, 1, 15, "               The default is RING.LOG in the current directory."},
      {11, 1, 14, "        /PORT="},
      {11, 16, 15, "Allows you to specify the COM port to use.  1-4 are valid."},
      {12, 1, 15, "               The default is COM1:"},
      {13, 1, 14, "        /BAUD="},
      {13, 16, 15, "Sets the speed the port is set to.  50-115200 are valid"},
      {14, 1, 15, "               The default is 300 baud."},
      {15, 1, 14, "        /WAIT="},
      {15, 16, 15, "Sets the number of seconds after a ring to wait before resuming"},
      {16, 16, 15, "monitoring.  The default is 10 seconds, and 1-255 are valid."},
      {18, 1, 10, "        While the program is running, press any key to exit."},
  };
  return screen;
}

// An option as a test's name: "/PORT=5" is PORT5, "--help" help, "/?"
// Question.
std::string OptionName(const std::string& arg) {
  std::string name;
  for (char c : arg) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    if (c == '?') name += "Question";
  }
  return name;
}

class UsageE2eTest : public e2e::E2eTest {
 protected:
  void Start(std::vector<std::string> args) { StartTerminal(std::move(args)); }
  // Runs to the end; the screen is then what the program left.
  void ExpectUsage() {
    ASSERT_TRUE(terminal().WaitExit());
    EXPECT_EQ(terminal().exit_code(), 1);
    EXPECT_EQ(terminal().Text(3, 1, 16), "USAGE:  BELLSCAN");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "no log on this path";
  }

};

TEST_F(UsageE2eTest, ScreenToTheCell) {
  Start({"/?"});
  ExpectUsage();
  // Every cell: the table's texts where they stand, blanks everywhere else
  // (the frame and title of the monitor screen are gone).
  std::vector<std::string> chars(25, std::string(80, ' '));
  std::vector<std::vector<int>> colours(25, std::vector<int>(80, -1));
  for (const UsageText& t : UsageScreen()) {
    for (std::size_t i = 0; i < t.text.size(); ++i) {
      chars[t.row - 1][t.column - 1 + i] = t.text[i];
      colours[t.row - 1][t.column - 1 + i] = t.colour;
    }
  }
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(terminal().Text(row), chars[row - 1]) << "row " << row;
    for (int col = 1; col <= 80; ++col) {
      if (chars[row - 1][col - 1] == ' ') continue;
      EXPECT_EQ(terminal().Foreground(row, col), colours[row - 1][col - 1])
          << "row " << row << " col " << col;
      EXPECT_EQ(terminal().Background(row, col), e2e::kDefaultColour)
          << "row " << row << " col " << col;
      EXPECT_FALSE(terminal().Blink(row, col)) << "row " << row << " col " << col;
    }
  }
  // The cursor is left at the start of the closing line.
  EXPECT_EQ(terminal().screen().cursor_row(), 18);
  EXPECT_EQ(terminal().screen().cursor_col(), 1);
}

class UsageArgsE2eTest : public UsageE2eTest,
                         public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(UsageArgsE2eTest, ShowsUsage) {
  Start(GetParam());
  ExpectUsage();
}

INSTANTIATE_TEST_SUITE_P(Asked, UsageArgsE2eTest,
                         testing::Values(std::vector<std::string>{"/H"},
                                         std::vector<std::string>{"--help"},
                                         std::vector<std::string>{"/PORT=5"},
                                         std::vector<std::string>{"/BAUD=49"},
                                         std::vector<std::string>{"/BAUD=115201"},
                                         // Asked for before any option is used.
                                         std::vector<std::string>{"/?", "/PORT=9"}),
                         [](const testing::TestParamInfo<std::vector<std::string>>& param) {
                           std::string name;
                           for (const std::string& arg : param.param) {
                             name += (name.empty() ? "" : "_") + OptionName(arg);
                           }
                           return name;
                         });

class BaudEdgeE2eTest : public UsageE2eTest, public testing::WithParamInterface<std::string> {};

TEST_P(BaudEdgeE2eTest, RunsTheMonitor) {
  Start({GetParam()});
  AwaitMonitor();
  Quit();
}

INSTANTIATE_TEST_SUITE_P(InRange, BaudEdgeE2eTest, testing::Values("/BAUD=50", "/BAUD=115200"),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return OptionName(param.param);
                         });
// Neither is "/H": the name must be followed by a blank, "-", "/" or the end.
INSTANTIATE_TEST_SUITE_P(NotAskedFor, BaudEdgeE2eTest, testing::Values("/HELP", "/H=1"),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return OptionName(param.param);
                         });

}  // namespace
