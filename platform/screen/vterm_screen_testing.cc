/*
 * Runs fed bytes through libvterm and reads the resulting cells back in the PC's terms. While Feed
 * is parsing, libvterm calls the functions in VtermScreenCallbacks, which keep the scroll count
 * and the cursor's visibility and pass on replies and change notices. The getters keep no copy of
 * the cells: each asks libvterm afresh, turning rows and columns that count from 1 into its own
 * that count from 0.
 */
#include "platform/screen/vterm_screen_testing.h"

#include <vterm.h>

#include <algorithm>
#include <cstdint>

namespace platform {

// The user pointer is the VtermScreen that the constructor registered.
struct VtermScreenCallbacks {
  static int Damage(VTermRect, void* user) {
    auto* screen = static_cast<VtermScreen*>(user);
    if (screen->on_change_) screen->on_change_();
    return 1;
  }
  static int PushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<VtermScreen*>(user)->scrolled_;
    return 1;
  }
  static int TermProp(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      static_cast<VtermScreen*>(user)->cursor_visible_ = value->boolean != 0;
    }
    return 1;
  }
  static void Output(const char* bytes, std::size_t len, void* user) {
    auto* screen = static_cast<VtermScreen*>(user);
    if (screen->reply_) screen->reply_(std::string_view(bytes, len));
  }
  // Positional, in libvterm's order: damage, moverect, movecursor, settermprop, bell, resize,
  // sb_pushline, sb_popline. With no moverect, libvterm reports moved cells as damage, so
  // on_change_ hears of scrolling too.
  static constexpr VTermScreenCallbacks kCallbacks = {
      Damage, nullptr, nullptr, TermProp, nullptr, nullptr, PushLine, nullptr,
  };
};

namespace {

// For example, U+2554 takes the three-byte branch and becomes E2 95 94.
void AppendUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int ColourIndex(const VTermColor& colour, bool background) {
  if (background ? VTERM_COLOR_IS_DEFAULT_BG(&colour) : VTERM_COLOR_IS_DEFAULT_FG(&colour)) {
    return kVtermDefaultColour;
  }
  // ANSI numbers red-green-blue, the PC blue-green-red; the swap is its own
  // inverse.
  static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // Bit 3 is the bright bit and stays put while the low three bits are mapped: ANSI 1 (red) gives
  // 4, and ANSI 9 gives 8 | 4 = 12.
  if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
    return (colour.indexed.idx & 8) | kAnsiToPc[colour.indexed.idx & 7];
  }
  return -2;  // a colour this program never sends
}

}  // namespace

// libvterm keeps this pointer, so the object must stay where it is. UTF-8 mode and the callbacks
// are set before the reset, so that the reset already runs with both.
VtermScreen::VtermScreen(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, VtermScreenCallbacks::Output, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &VtermScreenCallbacks::kCallbacks, this);
  vterm_screen_reset(screen_, 1);
}

// Frees the screen layer as well, which belongs to vt_.
VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::Feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
}

void VtermScreen::Resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  // A shrinking emulator pushes lines into its scrollback itself; that is
  // not the program scrolling.
  const int scrolled = scrolled_;
  vterm_set_size(vt_, rows, cols);
  scrolled_ = scrolled;
}

namespace {
// For a position outside the grid libvterm fills nothing in, and the zeroed cell then reads as a
// blank.
VTermScreenCell CellAt(VTermScreen* screen, int row, int col) {
  VTermScreenCell cell{};
  VTermPos pos{row - 1, col - 1};
  vterm_screen_get_cell(screen, pos, &cell);
  return cell;
}
}  // namespace

std::string VtermScreen::CellText(int row, int col) const {
  const VTermScreenCell cell = CellAt(screen_, row, col);
  std::string out;
  if (cell.chars[0] == 0) return " ";
  // A cell may hold a base character followed by combining ones; a zero ends the list unless the
  // array is full.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    AppendUtf8(cell.chars[i], out);
  }
  return out;
}

int VtermScreen::Foreground(int row, int col) const {
  return ColourIndex(CellAt(screen_, row, col).fg, false);
}

int VtermScreen::Background(int row, int col) const {
  return ColourIndex(CellAt(screen_, row, col).bg, true);
}

bool VtermScreen::Blink(int row, int col) const {
  return CellAt(screen_, row, col).attrs.blink != 0;
}

std::string VtermScreen::Text(int row, int col, int len) const {
  // Clipped at the right edge: with 80 columns, col 78 and len 5 give last = min(80, 82) = 80, so
  // three cells.
  const int last = len < 0 ? cols_ : std::min(cols_, col + len - 1);
  std::string out;
  for (int c = col; c <= last; ++c) out += CellText(row, c);
  return out;
}

int VtermScreen::cursor_row() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int VtermScreen::cursor_col() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

// A terminal's output comes in bursts: a short step while waiting, and a
// longer quiet spell after the end before its last output counts as read.

}  // namespace platform
