// "/DEV" end to end: the simulated line rung by signals, a pseudo-terminal
// as the modem's device, and a device that is not there.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/lines/host_device.h"
#include "tests/e2e_fixture.h"

namespace {

// Starts the program on a terminal with different /DEV values and checks the outcome from outside:
// by the text and colours of screen cells, by the device's terminal modes, and by trying to open
// the device as a second user. The tests that reach the monitor wait for it before they signal or
// look, and end with Quit.
constexpr int kLightRed = 12, kLightMagenta = 13;

// Each test names its own /DEV.
class HostLineE2eTest : public e2e::E2eTest {};

TEST_F(HostLineE2eTest, SimulatedLineRingsOnSignals) {
  StartTerminal({"/DEV=sim", "/WAIT=1"});
  AwaitMonitor();
  Signal(SIGUSR1);
  ASSERT_TRUE(terminal().WaitForText(1, 34, "RING DETECTED "));
  for (int col = 34; col < 34 + 13; ++col) {
    // The blank between the two words is skipped; only visible characters are held to the colour
    // and the blink.
    if (terminal().CellText(1, col) == " ") continue;
    EXPECT_EQ(terminal().Foreground(1, col), kLightMagenta) << col;
    EXPECT_TRUE(terminal().Blink(1, col)) << col;
  }
  Signal(SIGUSR2);
  // The two trailing spaces matter: "MONITOR MODE" is one character shorter than "RING DETECTED",
  // whose last letter must be gone.
  EXPECT_TRUE(terminal().WaitForText(1, 34, "MONITOR MODE  ", 5000));
  Quit();
}

TEST_F(HostLineE2eTest, TerminalNamedAsDeviceRunsAtTheRateAndIsHeldUntilTheEnd) {
  const e2e::DevicePty device;
  ASSERT_TRUE(device.ok());
  const std::string& path = device.path();
  // Quoted: an unquoted "/" would end the value.
  StartTerminal({"/DEV=\"" + path + "\"", "/BAUD=9600"});
  AwaitMonitor();
  termios modes{};
  // The modes belong to the terminal, not to a descriptor, so the test's own slave end shows what
  // the program set.
  ASSERT_EQ(tcgetattr(device.slave(), &modes), 0);
  EXPECT_EQ(cfgetospeed(&modes), B9600);
  EXPECT_EQ(modes.c_lflag & ICANON, 0u);
  std::string why;
  EXPECT_EQ(platform::OpenModemDevice(path, platform::ConsolePaths{}, why), -1);
  EXPECT_EQ(why, path + ": device is in use");

  Quit();
  // The same call that was refused above must now succeed, which shows that the hold ended with
  // the program.
  const int fd = platform::OpenModemDevice(path, platform::ConsolePaths{}, why);
  EXPECT_GE(fd, 0) << why;
  platform::CloseModemDevice(fd);
}

TEST_F(HostLineE2eTest, MissingDeviceGivesThePortErrorAndItsReason) {
  StartTerminal({"/DEV=nonexistent"});
  ASSERT_TRUE(terminal().WaitExit());
  EXPECT_EQ(terminal().exit_code(), 1);
  EXPECT_EQ(terminal().Text(5, 1, 29), "Error setting up Comm Port 1!");
  const std::string reason = "/dev/nonexistent: No such file or directory";
  // One cell more than the reason is read, to show that a blank follows it.
  EXPECT_EQ(terminal().Text(6, 1, static_cast<int>(reason.size()) + 1), reason + " ");
  EXPECT_EQ(terminal().Foreground(6, 1), kLightRed);
  EXPECT_FALSE(terminal().Blink(6, 1));
}

}  // namespace
