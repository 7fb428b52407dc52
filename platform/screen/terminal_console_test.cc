#include "platform/screen/terminal_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/fake_clock_testing.h"
#include "platform/screen/screen_kit.h"

namespace platform {
namespace {

// A pseudo-terminal with the console on its slave side; the test plays the
// terminal on the master side.
class TerminalConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
    Video().Reset();
  }
  void TearDown() override {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    Video().Reset();
  }

  // What the terminal has received: everything up to and including `until`,
  // or whatever came within a short while when it never comes.
  std::string Received(std::string_view until) {
    std::string got;
    while (got.find(until) == std::string::npos) {
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, 2000) <= 0) break;
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // The console started, its page cleared and the cursor hidden, and the
  // terminal past what the start sent.
  void StartOnClearPage(TerminalConsole& console) {
    ASSERT_TRUE(console.Start());
    Received("\x1b[?7l");
    ScreenClear();
    CursorHide();
  }
  void Type(std::string_view keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Waits until the typed keys have reached the slave's input queue.
  void AwaitInput(int count) {
    for (int i = 0; i < 200; ++i) {
      int n = 0;
      if (::ioctl(slave_, FIONREAD, &n) == 0 && n >= count) return;
      ::usleep(5000);
    }
  }

  int master_ = -1;
  int slave_ = -1;
  termios before_{};
};

TEST_F(TerminalConsoleTest, StartMakesAKeyboardAndRestorePutsEverythingBack) {
  TerminalConsole console(slave_, slave_, Charset::kUtf8);
  ASSERT_TRUE(console.Start());
  termios during{};
  ASSERT_EQ(::tcgetattr(slave_, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(during.c_iflag & IXON, 0u);
  EXPECT_EQ(during.c_cc[VMIN], 0);
  EXPECT_EQ(during.c_cc[VTIME], 0);
  EXPECT_EQ(Received("\x1b[?7l"), "\x1b[?7l");

  EXPECT_FALSE(console.KeyWaiting());
  Type("\x03");  // Ctrl-C is a key, not a signal
  AwaitInput(1);
  EXPECT_TRUE(console.KeyWaiting());
  EXPECT_TRUE(console.KeyWaiting());  // looking does not take it

  console.Restore();
  EXPECT_EQ(Received("\x1b[?7h"), "\x1b[?7h");  // never drew: nothing else
  termios after{};
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_oflag, before_.c_oflag);
  EXPECT_EQ(after.c_cflag, before_.c_cflag);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before_.c_cc, sizeof after.c_cc), 0);
  // The key is still there for the next reader.
  pollfd pfd{slave_, POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
  char key = 0;
  EXPECT_EQ(::read(slave_, &key, 1), 1);
  EXPECT_EQ(key, '\x03');
}

TEST_F(TerminalConsoleTest, KeyboardWithoutAScreenTakesKeysAndDrawsNothing) {
  TerminalConsole console(slave_, -1, Charset::kUtf8);
  ASSERT_TRUE(console.Start());
  EXPECT_FALSE(console.shows_screen());
  ScreenClear();
  ScreenWrite("x", 1, 1, 15);
  console.Present(Video());
  console.Tone(1193180 / 800);
  Type("k");
  AwaitInput(1);
  EXPECT_TRUE(console.KeyWaiting());
  console.Restore();
  termios after{};
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  pollfd pfd{master_, POLLIN, 0};
  EXPECT_EQ(::poll(&pfd, 1, 100), 0) << "nothing reaches the terminal";
}

TEST_F(TerminalConsoleTest, PresentSendsChangesOnceAndRestoreHandsBack) {
  TerminalConsole console(slave_, slave_, Charset::kUtf8);
  StartOnClearPage(console);
  ScreenWrite("\x07", 4, 20, 9);
  console.Present(Video());
  EXPECT_EQ(Received("•"), "\x1b[?25l\x1b[m\x1b[H\x1b[2J\x1b[4;20H\x1b[94m•");
  console.Present(Video());  // nothing changed: nothing sent
  console.Tone(1193);        // not a Linux console: the bell, once
  console.Tone(0);
  ScreenWrite("\x09", 4, 21, 10);
  console.Present(Video());
  EXPECT_EQ(Received("○"), "\a\x1b[92m○");

  CursorRestore(24 * 256 + 1, kDefaultCursorShape);
  console.Restore();
  EXPECT_EQ(Received("\x1b[?7h"), "\x1b[24;1H\x1b[?25h\x1b[m\x1b[?7h");
  console.Restore();  // once only
  console.Tone(1193);
  EXPECT_EQ(Received("\a"), "\a");
}

TEST_F(TerminalConsoleTest, ResizeRepaintsWithinTheNewSize) {
  winsize small{};
  small.ws_row = 24;
  small.ws_col = 70;
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &small), 0);
  TerminalConsole console(slave_, slave_, Charset::kAscii);
  StartOnClearPage(console);
  ScreenWrite("ab", 1, 70, 15);
  console.Present(Video());
  EXPECT_EQ(Received("a"), "\x1b[?25l\x1b[m\x1b[H\x1b[2J\x1b[69C\x1b[97ma");

  winsize full{};
  full.ws_row = 25;
  full.ws_col = 80;
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &full), 0);
  NoteWindowResize();
  console.Present(Video());
  EXPECT_EQ(Received("ab"), "\x1b[m\x1b[H\x1b[2J\x1b[69C\x1b[97mab");
  console.Restore();
}

TEST_F(TerminalConsoleTest, AHungUpTerminalIsNoError) {
  TerminalConsole console(slave_, slave_, Charset::kUtf8);
  ASSERT_TRUE(console.Start());
  ::close(master_);
  master_ = -1;
  ScreenClear();
  ScreenWrite("gone", 10, 10, 15);
  console.Present(Video());
  EXPECT_FALSE(console.KeyWaiting());
  console.Tone(1193);
  console.Restore();
}

// The terminal's foreground as a test answers it, and how often it was asked.
struct ForegroundAnswers {
  static bool Ask(int) {
    ++asked;
    return foreground;
  }
  static inline bool foreground = true;
  static inline int asked = 0;
};

TEST_F(TerminalConsoleTest, ForegroundIsAskedOnlyWhenItCanHaveMoved) {
  FakeClock clock;
  SetClock(&clock);
  ForegroundAnswers::foreground = true;
  ForegroundAnswers::asked = 0;
  TerminalConsole console(slave_, slave_, Charset::kUtf8);
  console.SetForegroundQuery(&ForegroundAnswers::Ask);
  StartOnClearPage(console);
  EXPECT_EQ(ForegroundAnswers::asked, 1);

  // Every pass of a wait looks at the keyboard: within a second, the
  // terminal is not asked again.
  for (int ms = 1; ms < 1000; ++ms) {
    clock.Advance(1);
    EXPECT_FALSE(console.KeyWaiting());
    console.Present(Video());
  }
  EXPECT_EQ(ForegroundAnswers::asked, 1);
  clock.Advance(1);
  console.KeyWaiting();
  EXPECT_EQ(ForegroundAnswers::asked, 2) << "once a second";

  // Sent to the background and continued: asked at once, and the terminal
  // is handed back, its keys no longer the program's.
  ForegroundAnswers::foreground = false;
  console.NoteContinued();
  Type("k");
  AwaitInput(1);
  EXPECT_FALSE(console.KeyWaiting());
  EXPECT_EQ(ForegroundAnswers::asked, 3);
  termios released{};
  ASSERT_EQ(::tcgetattr(slave_, &released), 0);
  EXPECT_EQ(released.c_lflag, before_.c_lflag);

  // Brought back without a continue: noticed within a second, not before.
  ForegroundAnswers::foreground = true;
  clock.Advance(999);
  EXPECT_FALSE(console.KeyWaiting());
  EXPECT_EQ(ForegroundAnswers::asked, 3);
  clock.Advance(1);
  EXPECT_TRUE(console.KeyWaiting()) << "the key is the program's again";
  EXPECT_EQ(ForegroundAnswers::asked, 4);
  termios taken{};
  ASSERT_EQ(::tcgetattr(slave_, &taken), 0);
  EXPECT_EQ(taken.c_lflag & (ICANON | ECHO), 0u);
  console.Restore();
  SetClock(nullptr);
}

TEST(TerminalConsoleStartTest, RefusesWhatIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  TerminalConsole console(fds[0], fds[1], Charset::kUtf8);
  EXPECT_FALSE(console.Start());
  console.Restore();  // harmless without a start
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(TerminalConsoleLocaleTest, CharsetFollowsTheLocaleAndLeavesItAlone) {
  struct Case {
    const char* lang;
    Charset charset;
  };
  const Case kCases[] = {{"C.UTF-8", Charset::kUtf8}, {"C", Charset::kAscii}};
  const char* saved_all = std::getenv("LC_ALL");
  const std::string saved = saved_all != nullptr ? saved_all : "";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lang);
    ::setenv("LC_ALL", c.lang, 1);
    EXPECT_EQ(TerminalConsole::CharsetFromLocale(), c.charset);
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  }
  if (saved_all != nullptr) {
    ::setenv("LC_ALL", saved.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

}  // namespace
}  // namespace platform
