// The demo as `make demo` runs it, in a terminal: before the monitor starts
// and after it ends it says what it shows, which key ends it and where its
// log is; in between the screen is the monitor's own.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e_fixture.h"

namespace {

class DemoE2eTest : public e2e::E2eTest {
 protected:
  // Every row as one text: a line the terminal wrapped reads on whole.
  std::string Screen() {
    std::string text;
    for (int row = 1; row <= 25; ++row) text += terminal().Text(row);
    return text;
  }
  bool Shows(const std::string& text) {
    return WaitUntil([&] { return Screen().find(text) != std::string::npos; }, 10000);
  }
};

TEST_F(DemoE2eTest, SaysWhatItShowsWhichKeyEndsItAndWhereItsLogIs) {
  // The demo keeps its log beside the program: here, in the scratch
  // directory.
  const std::string bin = dir_.File("bellscan");
  ASSERT_EQ(::symlink(e2e::Session::BinaryPath().c_str(), bin.c_str()), 0);
  const std::string log = dir_.File("demo/RING.LOG");
  StartTerminal({bin, "/CID"}, {.program = BELLSCAN_SOURCE_DIR "/demo/run"});

  EXPECT_TRUE(Shows("a call about every 30 seconds")) << Screen();
  EXPECT_TRUE(Shows("Any key ends the demo.")) << Screen();
  EXPECT_TRUE(Shows("The ring log is " + log)) << Screen();
  ASSERT_TRUE(Shows("Press Enter to start.")) << Screen();
  terminal().Send("\r");
  AwaitMonitor();
  // The first call comes 3 seconds in.
  ASSERT_TRUE(WaitUntil([&] { return !terminal().Text(5).empty() &&
                                     terminal().Text(5).find("The phone rang on") != std::string::npos; },
                        10000))
      << Screen();
  terminal().Send("q");
  ASSERT_TRUE(terminal().WaitExit());
  EXPECT_EQ(terminal().exit_code(), 0);
  EXPECT_TRUE(Shows("bellscan demo ended (exit status 0).")) << Screen();
  EXPECT_TRUE(Shows("Rings logged: 1 this time, 1 in all, in " + log)) << Screen();
  EXPECT_TRUE(Shows("The last: Someone called at ")) << Screen();
  EXPECT_EQ(e2e::LogLines(e2e::ReadFile(log)).size(), 1u);
}

}  // namespace
