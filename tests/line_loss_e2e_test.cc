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

#include "tests/e2e_support.h"
#include "tests/process_session.h"
#include "tests/pty_session.h"

namespace {

constexpr int kLightGreen = 10, kLightRed = 12;

// A modem's device node that can be unplugged and plugged in again: a link
// in the test's own directory to a pseudo-terminal made for it.
class Modem {
 public:
  explicit Modem(std::string link) : link_(std::move(link)) { PlugIn(); }
  ~Modem() { Unplug(); }
  void PlugIn() {
    int slave = -1;
    ASSERT_EQ(::openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    const std::string path = ::ttyname(slave);
    ::close(slave);
    const std::string fresh = link_ + ".new";
    ASSERT_EQ(::symlink(path.c_str(), fresh.c_str()), 0);
    ASSERT_EQ(std::rename(fresh.c_str(), link_.c_str()), 0);
  }
  // The other side closes: the program's device reads as hung up.
  void Unplug() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  std::string option() const { return "/DEV=\"" + link_ + "\""; }
  // The program has the device and has set it up: raw, as a modem line.
  bool Taken() const {
    termios modes{};
    return master_ >= 0 && ::tcgetattr(master_, &modes) == 0 && (modes.c_lflag & ICANON) == 0;
  }

 private:
  std::string link_;
  int master_ = -1;
};

TEST(LineLossE2eTest, ServiceModeWritesOneJournalLineWhenTheDeviceIsLostAndOneWhenItIsBack) {
  platform::ScratchDir dir;
  Modem modem(dir.File("modem"));
  e2e::ProcessSession session;
  e2e::ProcessOptions options;
  options.args = {modem.option()};
  options.cwd = dir.path();
  ASSERT_TRUE(session.Start(options)) << session.error();
  ASSERT_TRUE(session.WaitUntil([&] { return modem.Taken(); })) << session.StderrText();
  modem.Unplug();
  ASSERT_TRUE(session.WaitUntil(
      [&] { return session.StderrText().find("line lost") != std::string::npos; }))
      << session.StderrText();
  modem.PlugIn();
  ASSERT_TRUE(session.WaitUntil(
      [&] { return session.StderrText().find("line is back") != std::string::npos; }))
      << session.StderrText();
  session.Signal(SIGTERM);
  ASSERT_TRUE(session.WaitExit());
  EXPECT_EQ(session.exit_code(), 0);
  const std::string told = session.StderrText();
  const std::string lost = "COM1: line lost: " + dir.File("modem") + ": ";
  EXPECT_EQ(told.find(lost), 0u) << told;
  EXPECT_TRUE(e2e::PartMatch(told, "^COM1: line lost: [^\n]+: [^\n]+\nCOM1: line is back\n$"))
      << told;
}

TEST(LineLossE2eTest, TheScreenShowsTheLossByTheMarkerAndRow25UntilTheDeviceIsBack) {
  platform::ScratchDir dir;
  Modem modem(dir.File("modem"));
  e2e::PtySession session;
  e2e::PtyOptions options;
  options.args = {modem.option()};
  options.cwd = dir.path();
  ASSERT_TRUE(session.Start(options)) << session.error();
  auto marker_colour = [&] {
    for (int col = 20; col <= 60; ++col) {
      if (session.CellText(4, col) == "○") return session.Foreground(4, col);
    }
    return -2;
  };
  ASSERT_TRUE(session.WaitUntil([&] { return marker_colour() == kLightGreen; }))
      << session.Describe();
  EXPECT_EQ(session.Text(25), std::string(80, ' '));
  modem.Unplug();
  ASSERT_TRUE(session.WaitUntil([&] { return marker_colour() == kLightRed; }))
      << session.Describe();
  EXPECT_EQ(session.Text(25).find(dir.File("modem") + ": "), 0u) << session.Describe();
  EXPECT_EQ(session.Foreground(25, 1), kLightRed);
  modem.PlugIn();
  ASSERT_TRUE(session.WaitUntil([&] { return marker_colour() == kLightGreen; }, 8000))
      << session.Describe();
  EXPECT_EQ(session.Text(25), std::string(80, ' '));
  session.Send("q");
  ASSERT_TRUE(session.WaitExit());
  EXPECT_EQ(session.exit_code(), 0);
}

}  // namespace
