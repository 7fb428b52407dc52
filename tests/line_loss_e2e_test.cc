// A modem that goes away and comes back, as a pseudo-terminal whose other
// side closes: the program says so once each way and goes on monitoring.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/lines/pty_modem_testing.h"
#include "tests/e2e_fixture.h"

namespace {

constexpr int kLightGreen = 10, kLightRed = 12;

// The device node the program opens, plugged in from the start.
class Modem : public platform::PtyModem {
 public:
  explicit Modem(std::string link) : PtyModem(std::move(link)) { PlugIn(); }
  std::string option() const { return "/DEV=\"" + link() + "\""; }
};

class LineLossE2eTest : public e2e::E2eTest {};

TEST_F(LineLossE2eTest, ServiceModeWritesOneJournalLineWhenTheDeviceIsLostAndOneWhenItIsBack) {
  Modem modem(dir_.File("modem"));
  StartService({modem.option()});
  ASSERT_TRUE(WaitUntil([&] { return modem.Taken(); }));
  modem.Unplug();
  ASSERT_TRUE(
      WaitUntil([&] { return service().StderrText().find("line lost") != std::string::npos; }));
  // Tried again and again while it is away (a try a second), the device is
  // not back until it is plugged in again.
  auto back = [&] { return service().StderrText().find("line is back") != std::string::npos; };
  EXPECT_FALSE(WaitUntil(back, 2500)) << "back before the device";
  modem.PlugIn();
  ASSERT_TRUE(WaitUntil(back));
  Quit();
  const std::string told = service().StderrText();
  const std::string lost = "COM1: line lost: " + dir_.File("modem") + ": ";
  EXPECT_EQ(told.find(lost), 0u) << told;
  EXPECT_TRUE(e2e::PartMatch(told, "^COM1: line lost: [^\n]+: [^\n]+\nCOM1: line is back\n$"))
      << told;
}

TEST_F(LineLossE2eTest, TheScreenShowsTheLossByTheMarkerAndRow25UntilTheDeviceIsBack) {
  Modem modem(dir_.File("modem"));
  StartTerminal({modem.option()});
  auto marker_colour = [&] {
    for (int col = 20; col <= 60; ++col) {
      if (terminal().CellText(4, col) == "○") return terminal().Foreground(4, col);
    }
    return -2;
  };
  ASSERT_TRUE(WaitUntil([&] { return marker_colour() == kLightGreen; }));
  EXPECT_EQ(terminal().Text(25), std::string(80, ' '));
  modem.Unplug();
  ASSERT_TRUE(WaitUntil([&] { return marker_colour() == kLightRed; }));
  EXPECT_EQ(terminal().Text(25).find(dir_.File("modem") + ": "), 0u);
  EXPECT_EQ(terminal().Foreground(25, 1), kLightRed);
  modem.PlugIn();
  ASSERT_TRUE(WaitUntil([&] { return marker_colour() == kLightGreen; }, 8000));
  EXPECT_EQ(terminal().Text(25), std::string(80, ' '));
  Quit();
}

}  // namespace
