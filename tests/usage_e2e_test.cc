// The usage screen of the real program: every way to ask for it, or to earn
// it with a number out of range, and the edges of the range that do not.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_fixture.h"

namespace {

// The usage screen as it must look, kept apart from the program's own
// table: its rows (the program's bytes, without the blanks at the end of a
// row), and beneath each character its colour as a hex digit.
const std::string kUsageText = e2e::ReadFile(BELLSCAN_GOLDEN_DIR "/usage.txt");
const std::string kUsageColours = e2e::ReadFile(BELLSCAN_GOLDEN_DIR "/usage.colours");

// An option as a test's name: "/PORT=5" is PORT5, "--help" help, "/?"
// Question.
std::string OptionName(const std::string& arg) {
  std::string name;
  for (char c : arg) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    if (c == '?') name += "Question";
    if (c == '/' && !name.empty()) name += "_";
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
  ASSERT_FALSE(kUsageText.empty()) << "no golden usage text";
  Start({"/?"});
  ExpectUsage();
  // Every cell: the golden texts where they stand, blanks everywhere else
  // (the frame and title of the monitor screen are gone).
  const std::vector<std::string> rows = e2e::OutputLines(kUsageText);
  const std::vector<std::string> colours = e2e::OutputLines(kUsageColours);
  ASSERT_EQ(rows.size(), 18u);
  ASSERT_EQ(colours.size(), rows.size());
  for (int row = 1; row <= 25; ++row) {
    std::string chars = row <= 18 ? rows[row - 1] : "";
    chars.resize(80, ' ');
    EXPECT_EQ(terminal().Text(row), chars) << "row " << row;
    for (int col = 1; col <= 80; ++col) {
      if (chars[col - 1] == ' ') continue;
      const std::string& shade = colours[row - 1];
      const int colour = col <= static_cast<int>(shade.size())
                             ? std::stoi(std::string(1, shade[col - 1]), nullptr, 16)
                             : -1;
      EXPECT_EQ(terminal().Foreground(row, col), colour) << "row " << row << " col " << col;
      EXPECT_EQ(terminal().Background(row, col), e2e::kDefaultColour)
          << "row " << row << " col " << col;
      EXPECT_FALSE(terminal().Blink(row, col)) << "row " << row << " col " << col;
    }
  }
  // The cursor is left at the start of the closing line.
  EXPECT_EQ(terminal().screen().cursor_row(), 18);
  EXPECT_EQ(terminal().screen().cursor_col(), 1);
}

TEST_F(UsageE2eTest, ServiceModePrintsTheSameText) {
  StartService({"/?"});
  ASSERT_TRUE(service().WaitExit());
  EXPECT_EQ(service().exit_code(), 1);
  EXPECT_EQ(service().output(), kUsageText);
}

class UsageArgsE2eTest : public UsageE2eTest,
                         public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(UsageArgsE2eTest, ShowsUsage) {
  Start(GetParam());
  ExpectUsage();
}

INSTANTIATE_TEST_SUITE_P(Asked, UsageArgsE2eTest,
                         testing::Values(std::vector<std::string>{"/H"},
                                         std::vector<std::string>{"/PORT=5"},
                                         std::vector<std::string>{"/BAUD=49"},
                                         std::vector<std::string>{"/BAUD=115201"},
                                         // Asked for before any option is used.
                                         std::vector<std::string>{"/?", "/PORT=9"},
                                         // Whatever else is wrong: a word that
                                         // is no device, two devices.
                                         std::vector<std::string>{"/?", "stray"},
                                         std::vector<std::string>{"/H", "SIM",
                                                                  "/dev/bellscan-none"}),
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
