/*
 * Writes cells into the one program-wide text page, raising its change counters only when a cell's
 * content really differs.
 */
#include "platform/screen/video.h"

namespace platform {

// The generation counters go back to zero too.
void VideoMemory::Reset() { *this = VideoMemory{}; }

[[gnu::hot]] void VideoMemory::Put(int row, int col, std::uint8_t glyph, TextAttr attr) {
  if (row < 1 || row > kScreenRows || col < 1 || col > kScreenCols) return;
  Cell& cell = cells[row - 1][col - 1];
  if (cell.glyph == glyph && cell.attr == attr) return;
  cell = Cell{glyph, attr};
  ++generation;
  ++row_generation[row - 1];
}

[[gnu::hot]] VideoMemory& Video() {
  static VideoMemory video;
  return video;
}

}  // namespace platform
