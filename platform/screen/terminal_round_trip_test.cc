// The terminal console, in this process, through a real pseudo-terminal
// into a terminal emulator: whatever video memory holds, the emulator must
// end up showing.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <memory>
#include <thread>
#include <string>

#include "platform/screen/cp437.h"
#include "platform/screen/screen_kit.h"
#include "platform/screen/terminal_console.h"
#include "platform/screen/vterm_screen_testing.h"

namespace {

using platform::Charset;
using platform::Video;

class TerminalRoundTripTest : public testing::Test {
 protected:
  void Open(int rows, int cols) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    screen_ = std::make_unique<platform::VtermScreen>(rows, cols);
    // The terminal reads all the time, as a real one does, so that a big
    // frame never finds the pty full.
    reader_ = std::thread([this, master = master_] {
      char buf[8192];
      for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buf, static_cast<std::size_t>(n));
        arrived_.notify_all();
      }
    });
  }
  void Close() {
    if (slave_ >= 0) ::close(slave_);  // the reader sees EIO and ends
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
  }
  void TearDown() override {
    Close();
    Video().Reset();
  }
  // Feeds the emulator everything sent so far. The console writes nothing
  // of its own after what it was asked to present, so its bell tells us we
  // are through.
  void Drain(platform::TerminalConsole& console) {
    // A frame the terminal could not take at once goes on at the next
    // Present, as the program's waits would send it.
    for (int i = 0; i < 1000 && console.output_waiting(); ++i) {
      ::usleep(1000);
      console.Present(Video());
    }
    ASSERT_FALSE(console.output_waiting());
    console.Tone(1);
    std::unique_lock<std::mutex> lock(mutex_);
    ASSERT_TRUE(arrived_.wait_for(lock, std::chrono::seconds(10), [this] {
      return received_.find('\a') != std::string::npos;
    }));
    const std::size_t end = received_.find('\a');
    screen_->Feed(std::string_view(received_).substr(0, end));
    received_.erase(0, end + 1);
  }
  // Every cell the terminal has room for looks as video memory says.
  void ExpectScreenMatches(Charset charset) {
    const int rows = std::min(screen_->rows(), platform::kScreenRows);
    const int cols = std::min(screen_->cols(), platform::kScreenCols);
    int wrong = 0;
    for (int row = 1; row <= rows && wrong < 5; ++row) {
      for (int col = 1; col <= cols && wrong < 5; ++col) {
        const platform::Cell cell = Video().cells[row - 1][col - 1];
        const std::string want = charset == Charset::kUtf8
                                     ? std::string(platform::Cp437Utf8(cell.glyph))
                                     : std::string(1, platform::Cp437Ascii(cell.glyph));
        const int fg = cell.attr & 15, bg = cell.attr >> 4 & 7;
        const int want_bg = bg == 0 ? platform::kVtermDefaultColour : bg;
        const std::string got = screen_->CellText(row, col);
        bool ok = got == want && screen_->Background(row, col) == want_bg;
        if (want != " ") {
          const int want_fg = fg == 7 && bg == 0 ? platform::kVtermDefaultColour : fg;
          ok = ok && screen_->Foreground(row, col) == want_fg &&
               screen_->Blink(row, col) == ((cell.attr & 0x80) != 0);
        }
        if (!ok) {
          ++wrong;
          ADD_FAILURE() << "cell " << row << "," << col << ": want '" << want << "' attr "
                        << int{cell.attr} << ", got '" << got << "' fg "
                        << screen_->Foreground(row, col) << " bg "
                        << screen_->Background(row, col);
        }
      }
    }
    EXPECT_EQ(screen_->scrolled(), 0);
  }
  // Random changes of the kinds the program makes: texts, fills, blocks.
  void Scribble(std::mt19937& random, int changes) {
    std::uniform_int_distribution<int> byte(0, 255), row(1, 25), col(1, 80), kind(0, 9);
    for (int i = 0; i < changes; ++i) {
      const auto attr = static_cast<TextAttr>(byte(random));
      switch (kind(random)) {
        case 0:
          ScreenClearBlock(col(random), row(random), 80, row(random), ' ', attr);
          break;
        case 1:
          ScreenFill(col(random), static_cast<std::uint8_t>(byte(random)), row(random),
                     col(random), attr);
          break;
        default:
          Video().Put(row(random), col(random), static_cast<std::uint8_t>(byte(random)), attr);
      }
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::unique_ptr<platform::VtermScreen> screen_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string received_;
};

TEST_F(TerminalRoundTripTest, RandomFramesArriveIntact) {
  for (Charset charset : {Charset::kUtf8, Charset::kAscii}) {
    SCOPED_TRACE(charset == Charset::kUtf8 ? "utf-8" : "ascii");
    Open(25, 80);
    Video().Reset();
    platform::TerminalConsole console(slave_, slave_, charset);
    ASSERT_TRUE(console.Start());
    ScreenClear();
    CursorHide();
    std::mt19937 random(charset == Charset::kUtf8 ? 1 : 2);
    for (int frame = 0; frame < 60; ++frame) {
      Scribble(random, frame % 10 == 0 ? 400 : 12);
      if (frame == 30) ScreenClear();
      console.Present(Video());
    }
    Drain(console);
    ExpectScreenMatches(charset);
    EXPECT_FALSE(screen_->cursor_visible());
    CursorRestore(24 * 256 + 1, platform::kDefaultCursorShape);
    console.Restore();
    Drain(console);
    EXPECT_TRUE(screen_->cursor_visible());
    EXPECT_EQ(screen_->cursor_row(), 24);
    EXPECT_EQ(screen_->cursor_col(), 1);
    Close();
  }
}

// A terminal that takes no output: Present never waits for it, and the
// frames made meanwhile arrive as one, once it takes output again, however
// far into a frame it stopped.
TEST_F(TerminalRoundTripTest, FramesMadeWhileTheTerminalTakesNothingArriveAsOne) {
  Open(25, 80);
  platform::TerminalConsole console(slave_, slave_, Charset::kUtf8);
  ASSERT_TRUE(console.Start());
  ScreenClear();
  CursorHide();
  std::mt19937 random(3);
  Scribble(random, 400);
  console.Present(Video());
  Drain(console);
  ASSERT_EQ(::tcflow(slave_, TCOOFF), 0);
  // Had any Present waited for the terminal, the test would hang here.
  for (int frame = 0; frame < 50; ++frame) {
    Scribble(random, frame == 0 ? 2000 : 30);
    console.Present(Video());
  }
  EXPECT_TRUE(console.output_waiting());
  ASSERT_EQ(::tcflow(slave_, TCOON), 0);
  Drain(console);
  ExpectScreenMatches(Charset::kUtf8);
  console.Restore();
  Close();
}

// The full last row and column, on terminals smaller and larger than the
// page, and across a resize: nothing wraps, nothing scrolls.
TEST_F(TerminalRoundTripTest, EdgesNeverScroll) {
  struct Size {
    int rows, cols;
  };
  for (Size size : {Size{25, 80}, Size{24, 70}, Size{30, 100}}) {
    SCOPED_TRACE(testing::Message() << size.rows << "x" << size.cols);
    Open(size.rows, size.cols);
    Video().Reset();
    platform::TerminalConsole console(slave_, slave_, Charset::kUtf8);
    ASSERT_TRUE(console.Start());
    ScreenClear();
    CursorHide();
    for (int row = 1; row <= 25; ++row) ScreenFill(80, static_cast<std::uint8_t>('A' + row), row, 1, 14);
    console.Present(Video());
    Drain(console);
    ExpectScreenMatches(Charset::kUtf8);

    // The window changes to another size, and its contents are lost.
    const int rows = size.rows == 25 ? 24 : 25, cols = size.cols == 80 ? 79 : 80;
    winsize changed{};
    changed.ws_row = static_cast<unsigned short>(rows);
    changed.ws_col = static_cast<unsigned short>(cols);
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &changed), 0);
    screen_->Resize(rows, cols);
    screen_->Feed("\x1b[H\x1b[2J");
    platform::NoteWindowResize();
    ScreenWrite("\xC9\xCD\xBB", 25, 78, 12);
    console.Present(Video());
    Drain(console);
    ExpectScreenMatches(Charset::kUtf8);
    console.Restore();
    Close();
  }
}

}  // namespace
