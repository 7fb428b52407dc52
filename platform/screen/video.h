// The PC text page: 80x25 cells of (glyph byte, attribute byte), and the
// cursor. The screen kit writes here; a presenter shows it on a terminal.
#ifndef BELLSCAN_PLATFORM_SCREEN_VIDEO_H_
#define BELLSCAN_PLATFORM_SCREEN_VIDEO_H_

#include <cstdint>

// A PC text-mode attribute: bits 0-3 foreground, 4-6 background, 7 blink.
using TextAttr = std::uint8_t;

namespace platform {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;

// What a terminal shows before we draw anything: light grey on black, the
// PC's default, which presenters show as the terminal's own colours.
inline constexpr TextAttr kDefaultAttr = 0x07;
// The BIOS cursor shape of a colour text mode (scan lines 6 to 7).
inline constexpr std::uint16_t kDefaultCursorShape = 0x0607;

struct Cell {
  std::uint8_t glyph = ' ';
  TextAttr attr = kDefaultAttr;
  bool operator==(const Cell&) const = default;
};

struct VideoMemory {
  Cell cells[kScreenRows][kScreenCols];  // [row - 1][column - 1]
  int cursor_row = 1;
  int cursor_col = 1;
  bool cursor_visible = true;
  std::uint16_t cursor_shape = kDefaultCursorShape;
  // Raised on every change, cells or cursor, so a presenter can tell cheaply
  // whether there is anything to send.
  std::uint64_t generation = 0;
  // Raised by ScreenClear: a presenter may then clear the terminal in one go.
  std::uint64_t clear_generation = 0;
  // Raised with generation when a cell of the row changes: a presenter
  // looks only at the rows that did, not at all 2000 cells every frame.
  std::uint64_t row_generation[kScreenRows] = {};

  void Reset();
  // Stores one cell; (row, col) count from 1; off-screen cells are dropped.
  void Put(int row, int col, std::uint8_t glyph, TextAttr attr);
};

// The program-wide text page.
VideoMemory& Video();

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_SCREEN_VIDEO_H_
