// A terminal smaller than the 80x25 screen: the program says so once, and
// what row 25 carries (the reason for a lost line, a ring not logged) still
// shows, on the terminal's last row.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e_fixture.h"

namespace {

class SmallTerminalE2eTest : public e2e::E2eTest {};

struct SizeCase {
  const char* name;
  int rows;
  int cols;
  std::string note;  // on the terminal's last row at start
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SmallTerminalSizeE2eTest : public SmallTerminalE2eTest,
                                 public testing::WithParamInterface<SizeCase> {};

TEST_P(SmallTerminalSizeE2eTest, SaysSoOnceAtStart) {
  const SizeCase& c = GetParam();
  StartTerminal({"--wait=1"}, {.rows = c.rows, .cols = c.cols});
  AwaitMonitor();
  std::string note = c.note.substr(0, static_cast<std::size_t>(c.cols));
  note.resize(static_cast<std::size_t>(c.cols), ' ');
  EXPECT_EQ(terminal().Text(c.rows, 1, c.cols), note);
  EXPECT_EQ(terminal().Foreground(c.rows, 1), 11);
  // The screen above it is the screen as ever.
  EXPECT_EQ(terminal().Text(1, 31, 18), "[  MONITOR MODE  ]");
  Quit();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SmallTerminalSizeE2eTest,
    testing::Values(SizeCase{"Rows24", 24, 80,
                             "bellscan: 80x24 terminal, screen is 80x25: row 25 shows on this row"},
                    SizeCase{"Cols70", 25, 70,
                             "bellscan: 70x25 terminal, screen is 80x25: rows are cut"},
                    SizeCase{"Both", 20, 64,
                             "bellscan: 64x20 terminal, screen is 80x25: row 25 shows on this row"}),
    [](const testing::TestParamInfo<SizeCase>& param) { return std::string(param.param.name); });

TEST_F(SmallTerminalE2eTest, WhatRow25CarriesShowsOnTheLastRow) {
  // A log in a directory that is not there: said at start, at each ring
  // and at the end, each on row 25.
  StartTerminal({"--log=nodir/ring.log", "--wait=1"}, {.rows = 24});
  AwaitMonitor();
  const auto last = [&] { return terminal().Text(24); };
  EXPECT_EQ(last().rfind("Rings will not be logged to nodir/ring.log: no such directory nodir", 0),
            0u)
      << last();
  EXPECT_EQ(terminal().Foreground(24, 1), 12);
  ASSERT_TRUE(Ring([&] { return last().rfind("Ring at ", 0) == 0; })) << last();
  Quit();
  EXPECT_EQ(last().rfind("1 ring not logged to nodir/ring.log", 0), 0u) << last();
}

TEST_F(SmallTerminalE2eTest, AFullSizedTerminalIsToldNothing) {
  StartTerminal({"--wait=1"});
  AwaitMonitor();
  EXPECT_EQ(terminal().Text(24), std::string(80, ' '));
  EXPECT_EQ(terminal().Text(25), std::string(80, ' '));
  Quit();
}

}  // namespace
