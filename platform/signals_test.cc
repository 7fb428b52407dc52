/*
 * Raises real signals in the test process and looks at what the installed handlers leave behind:
 * the stop flag, or a second full drawing on a pseudo-terminal. Handlers and the stop flag belong
 * to the whole process, so the fixture saves the handlers, clears the flag and undoes both after
 * each test.
 */
#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/screen_kit.h"
#include "platform/terminal_console.h"

namespace platform {
namespace {

// Installs the program's handlers for one test and puts the old ones back.
class SignalsTest : public testing::Test {
 protected:
  static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGWINCH, SIGPIPE, SIGUSR1, SIGUSR2};
  void SetUp() override {
    // A null new action makes sigaction only report the current one, so the old handlers are saved
    // before InstallStopSignals replaces them.
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &old_[i]);
    ClearStopRequest();
    InstallStopSignals();
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
    ClearStopRequest();
  }
  struct sigaction old_[std::size(kSignals)] {};
};

TEST_F(SignalsTest, StopSignalsRequestAStop) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    ClearStopRequest();
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    EXPECT_NE(action.sa_flags & SA_RESTART, 0);
    ASSERT_EQ(std::raise(signal), 0);
    EXPECT_TRUE(StopRequested());
  }
}

// The default action of each of these signals ends the process, so getting past the loop is itself
// the proof.
TEST_F(SignalsTest, ABrokenPipeAndTheSimulatedLinesSignalsAreNotFatal) {
  for (int signal : {SIGPIPE, SIGUSR1, SIGUSR2}) {
    ASSERT_EQ(std::raise(signal), 0);
  }
  EXPECT_FALSE(StopRequested());
}

TEST_F(SignalsTest, WindowChangeRepaintsTheTerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  Video().Reset();
  {
    TerminalConsole console(slave, slave, Charset::kAscii);
    ASSERT_TRUE(console.Start());
    ScreenClear();
    ScreenWrite("x", 3, 3, 15);
    console.Present(Video());
    // The screen is the same for both Present calls, so the second clear looked for below comes
    // from the signal.
    ASSERT_EQ(std::raise(SIGWINCH), 0);
    console.Present(Video());
    console.Restore();
  }
  std::string got;
  char buf[4096];
  // Reads until the console turns line wrap back on; the 2 s limit keeps the test from hanging if
  // that never arrives.
  while (got.find("\x1b[?7h") == std::string::npos) {
    pollfd pfd{master, POLLIN, 0};
    if (::poll(&pfd, 1, 2000) <= 0) break;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  // Drawn twice: once at first, once more after the window changed.
  const auto first = got.find("\x1b[2J");
  ASSERT_NE(first, std::string::npos) << got;
  EXPECT_NE(got.find("\x1b[2J", first + 1), std::string::npos) << got;
  ::close(slave);
  ::close(master);
  Video().Reset();
}

}  // namespace
}  // namespace platform
