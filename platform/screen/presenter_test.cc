#include "platform/screen/presenter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/screen/cp437.h"
#include "platform/screen/vterm_screen_testing.h"

namespace platform {
namespace {

// A fixture that presents video memory the way the program leaves it at
// start-up: cleared, cursor hidden. Bytes() returns what one update sends.
class PresenterTest : public testing::Test {
 protected:
  explicit PresenterTest(Charset charset = Charset::kUtf8, int rows = 25, int cols = 80)
      : presenter_(charset, rows, cols) {
    video_.cursor_visible = false;
    ++video_.generation;
    ++video_.clear_generation;
  }

  void Put(int row, int col, std::uint8_t glyph, TextAttr attr) {
    video_.Put(row, col, glyph, attr);
  }
  std::string Bytes() {
    std::string out;
    presenter_.Update(video_, out);
    return out;
  }

  VideoMemory video_;
  Presenter presenter_;
};

constexpr char kClear[] = "\x1b[?25l\x1b[m\x1b[H\x1b[2J";

TEST(PresenterUntouchedTest, LeavesTheTerminalAsFound) {
  Presenter presenter(Charset::kUtf8);
  VideoMemory video;
  std::string out;
  presenter.Update(video, out);
  presenter.Finish(video, out);
  EXPECT_EQ(out, "");
}

TEST_F(PresenterTest, FirstFrameClearsThenSendsOnlyWhatIsNotBlank) {
  Put(2, 21, '/', 14);
  Put(2, 22, ' ', 15);  // a blank looks the same in any colour on black
  Put(25, 80, 0xBE, 12);
  EXPECT_EQ(Bytes(), std::string(kClear) + "\x1b[2;21H\x1b[93m/\x1b[25;80H\x1b[91m╛");
  EXPECT_EQ(Bytes(), "");
}

TEST_F(PresenterTest, ColoursFollowThePcPalette) {
  struct Case {
    TextAttr attr;
    const char* sgr;
  };
  const Case kCases[] = {
      {0x07, ""},           {0x00, "\x1b[30m"},      {0x01, "\x1b[34m"},
      {0x02, "\x1b[32m"},   {0x03, "\x1b[36m"},      {0x04, "\x1b[31m"},
      {0x05, "\x1b[35m"},   {0x06, "\x1b[33m"},      {0x08, "\x1b[90m"},
      {0x09, "\x1b[94m"},   {0x0A, "\x1b[92m"},      {0x0B, "\x1b[96m"},
      {0x0C, "\x1b[91m"},   {0x0D, "\x1b[95m"},      {0x0E, "\x1b[93m"},
      {0x0F, "\x1b[97m"},   {0x8C, "\x1b[91;5m"},    {0x8E, "\x1b[93;5m"},
      {0x87, "\x1b[5m"},    {0x1F, "\x1b[97;44m"},   {0x70, "\x1b[30;47m"},
      {0x47, "\x1b[37;41m"}, {0xE9, "\x1b[94;43;5m"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "attr " << int{c.attr});
    Presenter presenter(Charset::kUtf8);
    video_.Put(10, 10, 'x', c.attr);
    std::string out;
    presenter.Update(video_, out);
    EXPECT_EQ(out, std::string(kClear) + "\x1b[10;10H" + c.sgr + "x");
  }
}

TEST_F(PresenterTest, ColourChangesSendOnlyWhatDiffers) {
  Put(1, 1, 'a', 0x8E);
  Put(1, 2, 'b', 0x0E);  // blink off only
  Put(1, 3, 'c', 0x1E);  // background only
  Put(1, 4, 'd', 0x07);  // all back to default: a reset is shortest
  EXPECT_EQ(Bytes(), std::string(kClear) + "\x1b[93;5ma\x1b[25mb\x1b[44mc\x1b[md");
}

// The monitor's animation, cycle by cycle: two spinners and a marker that
// moves one column every second cycle. Each cycle must stay small.
TEST_F(PresenterTest, MonitorCycleIsCheap) {
  for (int col = 20; col <= 60; ++col) Put(4, col, 0x07, 9);
  Put(2, 20, 0xB3, 12);
  Put(2, 60, 0xB3, 12);
  Bytes();
  const std::uint8_t left[4] = {0xB3, '/', 0xC4, '\\'};
  const std::uint8_t right[4] = {'\\', 0xC4, '/', 0xB3};
  int marker = 20, phase = 0, tick = 0;
  bool rightwards = true;
  std::size_t most = 0;
  for (int cycle = 0; cycle < 400; ++cycle) {
    phase = (phase + 1) % 4;
    if (++tick > 1) {
      marker += rightwards ? 1 : -1;
      tick = 0;
    }
    if (marker > 60) marker = 59, rightwards = false;
    if (marker < 20) marker = 21, rightwards = true;
    Put(4, rightwards && marker > 20 ? marker - 1 : marker + 1, 0x07, 9);
    Put(4, marker, 0x09, 10);
    Put(2, 21, left[phase], 14);
    Put(2, 59, right[phase], 14);
    const std::string bytes = Bytes();
    if (cycle == 1) {
      EXPECT_EQ(bytes, "\x1b[2;21H\x1b[93m─\x1b[37C/\x1b[4;20H\x1b[94m•\x1b[92m○");
    }
    most = std::max(most, bytes.size());
  }
  EXPECT_LT(most, 48u);
}

TEST_F(PresenterTest, ShortGapsAreWrittenOverRatherThanJumped) {
  Put(3, 10, 'a', 15);
  Put(3, 11, 'b', 15);
  Put(3, 12, 'c', 15);
  Put(3, 40, 'z', 15);
  Bytes();
  Put(3, 10, 'A', 15);
  Put(3, 12, 'C', 15);  // 'b' again is cheaper than a move
  Put(3, 40, 'Z', 15);
  EXPECT_EQ(Bytes(), "\x1b[10GAbC\x1b[27CZ");
}

TEST_F(PresenterTest, CursorIsPlacedOnlyWhenVisible) {
  Put(5, 5, 'x', 15);
  Bytes();
  video_.cursor_row = 24;
  video_.cursor_col = 1;
  ++video_.generation;
  EXPECT_EQ(Bytes(), "");  // hidden: where it is does not matter
  video_.cursor_visible = true;
  ++video_.generation;
  EXPECT_EQ(Bytes(), "\x1b[24;1H\x1b[?25h");
  Put(24, 2, 'y', 15);
  // The blank before it is cheaper to write again than to step over.
  EXPECT_EQ(Bytes(), " y\r");
}

TEST_F(PresenterTest, FinishHandsBackDefaultColoursAndAVisibleCursor) {
  Put(4, 6, 'B', 10);
  video_.cursor_row = 24;
  video_.cursor_col = 1;
  std::string out;
  presenter_.Finish(video_, out);
  EXPECT_EQ(out, std::string(kClear) + "\x1b[4;6H\x1b[92mB\x1b[m\x1b[?25h\x1b[24;1H");
}

TEST_F(PresenterTest, ClearGenerationSendsOneClear) {
  Put(1, 1, 'a', 12);
  Put(1, 2, 'b', 12);
  Bytes();
  video_.Reset();
  video_.cursor_visible = false;
  video_.clear_generation = 2;
  video_.generation = 5;
  Put(7, 7, 'q', 14);
  EXPECT_EQ(Bytes(), "\x1b[m\x1b[H\x1b[2J\x1b[7;7H\x1b[93mq");
}

TEST_F(PresenterTest, LastColumnIsFollowedByAnExplicitMove) {
  Put(1, 80, 'a', 15);
  Put(2, 1, 'b', 15);
  EXPECT_EQ(Bytes(), std::string(kClear) + "\x1b[79C\x1b[97ma\x1b[2;1Hb");
}

class SmallTerminalTest : public PresenterTest {
 protected:
  SmallTerminalTest() : PresenterTest(Charset::kUtf8, 24, 70) {}
};

TEST_F(SmallTerminalTest, CellsBeyondTheTerminalAreNotSent) {
  Put(25, 1, 'r', 15);
  Put(1, 71, 'c', 15);
  Put(24, 70, 'e', 15);
  video_.cursor_visible = true;
  video_.cursor_row = 25;
  EXPECT_EQ(Bytes(), "\x1b[m\x1b[H\x1b[2J\x1b[24;70H\x1b[97me\x1b[?25h");
  // Grown to full size, everything comes back after one clear.
  presenter_.Resize(25, 80);
  EXPECT_EQ(Bytes(),
            "\x1b[m\x1b[H\x1b[2J\x1b[70C\x1b[97mc\x1b[24;70He\x1b[25;1Hr\r");
}

// What the program's start-up asks for: on a terminal with fewer rows, its
// last row shows the screen's row 25 while that carries anything, and
// before that a note on the terminal's size, once.
class Row25StandsInTest : public testing::Test {
 protected:
  Row25StandsInTest() { SetRow25StandsIn(true); }
  ~Row25StandsInTest() override { SetRow25StandsIn(false); }
  std::string Bytes(Presenter& presenter) {
    ++video_.generation;
    std::string out;
    presenter.Update(video_, out);
    return out;
  }
  void PutText(int row, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      video_.Put(row, static_cast<int>(i) + 1, static_cast<std::uint8_t>(text[i]), 12);
    }
  }
  VideoMemory video_;
};

TEST_F(Row25StandsInTest, TheNoteGoesOnceAndRow25ShowsOnTheLastRowWhileItCarriesAnything) {
  Presenter presenter(Charset::kUtf8, 24, 80);
  PutText(1, "frame");
  const std::string first = Bytes(presenter);
  EXPECT_NE(first.find("\x1b[24;1H\x1b[96mbellscan: 80x24 terminal, screen is 80x25: row 25 shows "
                       "on this row"),
            std::string::npos)
      << testing::PrintToString(first);
  PutText(25, "why");
  const std::string lost = Bytes(presenter);
  EXPECT_NE(lost.find("\x1b[24;1H\x1b[91mwhy"), std::string::npos) << testing::PrintToString(lost);
  EXPECT_EQ(lost.find("bellscan"), std::string::npos);
  PutText(25, "   ");
  const std::string gone = Bytes(presenter);
  EXPECT_EQ(gone.find("bellscan"), std::string::npos) << "the note is said once";
  EXPECT_EQ(gone.find("why"), std::string::npos);
  EXPECT_EQ(Bytes(presenter), "");
  // The screen's own row 24 comes back as it was.
  PutText(24, "ring");
  EXPECT_NE(Bytes(presenter).find("ring"), std::string::npos);
}

TEST_F(Row25StandsInTest, AFullSizedTerminalShowsTheScreenAsItIs) {
  Presenter presenter(Charset::kUtf8, 25, 80);
  PutText(1, "frame");
  // The cursor is visible in this video memory: it ends at row 1.
  EXPECT_EQ(Bytes(presenter), "\x1b[m\x1b[H\x1b[2J\x1b[91mframe\r\x1b[?25h");
}

class AsciiPresenterTest : public PresenterTest {
 protected:
  AsciiPresenterTest() : PresenterTest(Charset::kAscii) {}
};

TEST_F(AsciiPresenterTest, GlyphsBecomeLookAlikes) {
  Put(1, 20, 0xD5, 12);
  Put(1, 21, 0xCD, 12);
  Put(1, 22, 0xB8, 12);
  Put(2, 20, 0xB3, 12);
  Put(4, 20, 0x07, 9);
  Put(4, 21, 0x09, 10);
  EXPECT_EQ(Bytes(),
            std::string(kClear) + "\x1b[19C\x1b[91m+=+\x1b[2;20H|\x1b[4;20H\x1b[94m*\x1b[92mo");
  Put(1, 20, 0xC9, 12);  // another corner: the same '+' on the screen
  EXPECT_EQ(Bytes(), "");
}

// A cell that equals what the terminal shows is passed over without a look
// of its own, which holds because a look looks like itself.
TEST(PresenterLookTest, ALookLooksLikeItself) {
  for (Charset charset : {Charset::kUtf8, Charset::kAscii}) {
    const Presenter presenter(charset);
    for (int glyph = 0; glyph < 256; ++glyph) {
      for (int attr : {0x00, 0x07, 0x17, 0x70, 0x8F, 0xFF}) {
        const Cell look = presenter.Look(
            Cell{static_cast<std::uint8_t>(glyph), static_cast<TextAttr>(attr)});
        EXPECT_EQ(presenter.Look(look), look)
            << (charset == Charset::kUtf8 ? "utf-8" : "ascii") << " glyph " << glyph
            << " attr " << attr;
      }
    }
  }
}

// A row is passed over a few cells at a time where nothing changed: a
// change in any column, the last ones of a terminal whose width is no
// multiple of that too, a cell changed back to what it showed before, and
// every cell after the terminal was cleared for a repaint, all reach the
// screen.
TEST(PresenterRowTest, EveryChangedCellOfARowReachesTheScreen) {
  for (int cols : {80, 79, 78, 77}) {
    SCOPED_TRACE(testing::Message() << cols << " columns");
    Presenter presenter(Charset::kUtf8, 25, cols);
    VtermScreen screen(25, cols);
    VideoMemory video;
    video.cursor_visible = false;
    std::mt19937 random(static_cast<unsigned>(cols));
    const std::uint8_t glyphs[] = {'a', 'b', ' ', 0x00};
    const TextAttr attrs[] = {0x07, 0x0F, 0x17};
    for (int frame = 0; frame < 200; ++frame) {
      for (int n = 0; n < 3; ++n) {
        const int col = 1 + static_cast<int>(random() % static_cast<unsigned>(cols));
        video.Put(3, col, glyphs[random() % 4], attrs[random() % 3]);
      }
      if (frame % 37 == 36) presenter.RepaintAll();
      std::string out;
      presenter.Update(video, out);
      screen.Feed(out);
      for (int col = 1; col <= cols; ++col) {
        const Cell cell = video.cells[2][col - 1];
        const std::string want(cell.glyph == 0 ? " " : Cp437Utf8(cell.glyph));
        ASSERT_EQ(screen.CellText(3, col), want) << "frame " << frame << ", column " << col;
        const int bg = cell.attr >> 4 & 7;
        ASSERT_EQ(screen.Background(3, col), bg == 0 ? kVtermDefaultColour : bg)
            << "frame " << frame << ", column " << col;
      }
    }
  }
}

}  // namespace
}  // namespace platform
