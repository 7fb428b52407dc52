#include "platform/screen/presenter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/cycle_tables.h"
#include "platform/screen/cp437.h"

namespace platform {
namespace {

// The PC numbers its colours blue-green-red, ANSI red-green-blue.
CYCLE_TABLE constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Control sequences are put together in a few bytes on the stack and
// appended in one go: the presenter runs at every frame, and a frame is a
// handful of short sequences. The longest is a move to a row and a column
// of ten digits each.
constexpr std::size_t kSeqMax = 32;

// Writes n (>= 0) in decimal at p; returns the end.
[[gnu::hot, gnu::noinline]] char* PutNumber(char* p, int n) {
  char digits[12];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) *p++ = digits[--len];
  return p;
}

// Appends a sequence or a glyph byte by byte: they are a few bytes each,
// and the string keeps its room from frame to frame, so this is a store
// per byte where an append would call the library's memmove, whose code is
// one more page for a frame to bring in. Out of line, one copy serves every
// caller, and a frame brings its code in once.
[[gnu::hot, gnu::noinline]] void Append(std::string& out, std::string_view bytes) {
  for (char c : bytes) out.push_back(c);
}

char* PutCsi(char* p) {
  *p++ = '\x1b';
  *p++ = '[';
  return p;
}

// Set only by a start-up that asks for it (SetRepaintWholeFrames).
bool repaint_whole_frames = false;

// Cells compared at once: as many as one 64-bit word holds.
constexpr int kCellsAtOnce = 8 / sizeof(Cell);
static_assert(sizeof(Cell) * kCellsAtOnce == sizeof(std::uint64_t));

bool SameCells(const Cell* a, const Cell* b) {
  std::uint64_t x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y;
}

}  // namespace

void SetRepaintWholeFrames(bool repaint) { repaint_whole_frames = repaint; }

namespace {
bool row25_stands_in = false;
}  // namespace

void SetRow25StandsIn(bool stands_in) { row25_stands_in = stands_in; }

Presenter::Presenter(Charset charset, int rows, int cols)
    : charset_(charset), rows_(std::max(rows, 1)), cols_(std::max(cols, 1)) {
  NoteSmallTerminal();
}

Cell Presenter::Look(Cell cell) const {
  std::uint8_t glyph = cell.glyph;
  if (charset_ == Charset::kAscii) glyph = static_cast<std::uint8_t>(Cp437Ascii(glyph));
  if (glyph == 0x00 || glyph == ' ') {
    return Cell{' ', static_cast<TextAttr>((cell.attr & 0x70) | kDefaultAttr)};
  }
  return Cell{glyph, cell.attr};
}

[[gnu::hot]] Presenter::Sgr Presenter::SgrOf(TextAttr attr) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  Sgr sgr;
  // Light grey on black is how the PC leaves a screen, and black is the
  // background of everything this program draws: both show as the user's
  // own terminal colours.
  if (!(fg == 7 && bg == 0)) sgr.fg = (fg < 8 ? 30 : 90) + kPcToAnsi[fg & 7];
  if (bg != 0) sgr.bg = 40 + kPcToAnsi[bg];
  sgr.blink = (attr & 0x80) != 0;
  return sgr;
}

// Whether the look can be written with the colours the terminal has now.
[[gnu::hot]] bool Presenter::Drawable(Cell look) const {
  if (!sgr_known_) return false;
  const Sgr want = SgrOf(look.attr);
  return IsBlank(look) ? sgr_.bg == want.bg : sgr_ == want;
}

[[gnu::hot]] std::string_view Presenter::Glyph(std::uint8_t glyph) const {
  if (charset_ == Charset::kUtf8) return Cp437Utf8(glyph);
  // Look() has already made it the look-alike itself.
  static const char kAscii[128] = {
#define ROW(b) b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7
      ROW(0),  ROW(8),  ROW(16), ROW(24), ROW(32), ROW(40),  ROW(48),  ROW(56),
      ROW(64), ROW(72), ROW(80), ROW(88), ROW(96), ROW(104), ROW(112), ROW(120),
#undef ROW
  };
  return std::string_view(&kAscii[glyph & 0x7F], 1);
}

[[gnu::hot]] void Presenter::MoveTo(int row, int col, std::string& out) {
  if (row == cursor_row_ && col == cursor_col_) return;
  // The shortest way there: an absolute move, or on the same row a carriage
  // return, a move right or to a column; or writing the unchanged cells in
  // between again, which may be cheaper still.
  char absolute[kSeqMax];
  char* a = PutNumber(PutCsi(absolute), row);
  *a++ = ';';
  a = PutNumber(a, col);
  *a++ = 'H';
  std::string_view best(absolute, static_cast<std::size_t>(a - absolute));
  char other[kSeqMax];
  if (row == cursor_row_ && cursor_col_ != 0) {
    char* o = other;
    if (col == 1) {
      *o++ = '\r';
    } else if (col > cursor_col_) {
      o = PutCsi(o);
      if (col - cursor_col_ != 1) o = PutNumber(o, col - cursor_col_);
      *o++ = 'C';
    } else {
      o = PutNumber(PutCsi(o), col);
      *o++ = 'G';
    }
    if (static_cast<std::size_t>(o - other) < best.size()) {
      best = std::string_view(other, static_cast<std::size_t>(o - other));
    }
    if (col > cursor_col_ && shown_valid_) {
      std::size_t gap = 0;
      int c = cursor_col_;
      for (; c < col && gap < best.size(); ++c) {
        const Cell look = shown_[row - 1][c - 1];
        if (!Drawable(look)) break;
        gap += Glyph(look.glyph).size();
      }
      if (c == col && gap < best.size()) {
        for (c = cursor_col_; c < col; ++c) Append(out, Glyph(shown_[row - 1][c - 1].glyph));
        best = {};
      }
    }
  }
  Append(out, best);
  cursor_row_ = row;
  cursor_col_ = col;
}

[[gnu::hot]] void Presenter::SetSgr(Cell look, std::string& out) {
  if (Drawable(look)) return;
  const Sgr want = SgrOf(look.attr);
  // From scratch: reset, then what differs from the defaults ("\x1b[m"
  // when nothing does).
  char reset[kSeqMax];
  char* r = PutCsi(reset);
  if (want != Sgr{}) *r++ = '0';
  if (want.fg != 39) *r++ = ';', r = PutNumber(r, want.fg);
  if (want.bg != 49) *r++ = ';', r = PutNumber(r, want.bg);
  if (want.blink) *r++ = ';', *r++ = '5';
  *r++ = 'm';
  const char* send = reset;
  std::size_t size = static_cast<std::size_t>(r - reset);
  // Or only what differs from the colours the terminal has.
  char delta[kSeqMax];
  if (sgr_known_) {
    char* d = PutCsi(delta);
    char* const first = d;
    auto add = [&d, first](int n) {
      if (d != first) *d++ = ';';
      d = PutNumber(d, n);
    };
    if (want.fg != sgr_.fg) add(want.fg);
    if (want.bg != sgr_.bg) add(want.bg);
    if (want.blink != sgr_.blink) add(want.blink ? 5 : 25);
    *d++ = 'm';
    if (static_cast<std::size_t>(d - delta) < size) send = delta, size = static_cast<std::size_t>(d - delta);
  }
  Append(out, std::string_view(send, size));
  sgr_ = want;
  sgr_known_ = true;
}

[[gnu::hot]] void Presenter::PutCell(int row, int col, Cell look, std::string& out) {
  MoveTo(row, col, out);
  SetSgr(look, out);
  Append(out, Glyph(look.glyph));
  shown_[row - 1][col - 1] = look;
  // In the last column the cursor stays put or waits to wrap, depending on
  // the terminal; either way the next cell gets an explicit move.
  if (col >= cols_) {
    cursor_row_ = cursor_col_ = 0;
  } else {
    cursor_col_ = col + 1;
  }
}

[[gnu::hot]] void Presenter::Update(const VideoMemory& video, std::string& out) {
  const bool cleared = video.clear_generation != seen_clear_generation_;
  if (shown_valid_ && !cleared && video.generation == seen_generation_) return;
  if (!drawn_ && video.generation == 0) return;

  if (!video.cursor_visible && cursor_shown_ != 0) {
    out += "\x1b[?25l";
    cursor_shown_ = 0;
  }
  // Everything is looked at after a clear, a repaint, or a page that was
  // reset under the presenter; otherwise only the rows that changed.
  const bool all_rows = !shown_valid_ || cleared || repaint_whole_frames ||
                        video.generation < seen_generation_;
  if (!shown_valid_ || cleared) {
    SetSgr(Cell{'x', kDefaultAttr}, out);
    out += "\x1b[H\x1b[2J";
    cursor_row_ = cursor_col_ = 1;
    for (auto& row : shown_) std::fill(std::begin(row), std::end(row), Cell{' ', kDefaultAttr});
    shown_valid_ = true;
  }
  if (repaint_whole_frames) {
    // Glyph 0 is never a look, so every cell differs from what is shown.
    for (auto& row : shown_) std::fill(std::begin(row), std::end(row), Cell{0, 0});
  }
  const int rows = std::min(rows_, kScreenRows);
  const int cols = std::min(cols_, kScreenCols);
  const int stand_in = StandInRow(video);
  for (int row = 1; row <= rows; ++row) {
    // On a short terminal its last row shows what another row carries.
    const bool stands_in = row == rows && rows < kScreenRows;
    if (!all_rows && !stands_in && video.row_generation[row - 1] == seen_row_generation_[row - 1]) {
      continue;
    }
    seen_row_generation_[row - 1] = video.row_generation[row - 1];
    if (row == rows && stand_in < 0) {
      seen_row_valid_[row - 1] = false;
      for (int col = 1; col <= cols; ++col) {
        const std::size_t at = static_cast<std::size_t>(col - 1);
        const Cell look = Look(Cell{
            static_cast<std::uint8_t>(at < small_note_.size() ? small_note_[at] : ' '),
            kSmallNoteAttr});
        if (look != shown_[row - 1][col - 1]) PutCell(row, col, look, out);
      }
      continue;
    }
    const bool other_row = row == rows && stand_in == kScreenRows;
    const Cell* cells = video.cells[other_row ? kScreenRows - 1 : row - 1];
    const Cell* shown = shown_[row - 1];
    Cell* seen = seen_[row - 1];
    // A changed row mostly holds what it held: four cells at a time that
    // are as they were when last shown, or equal what is shown (a look
    // looks like itself), are passed over. After a clear the cells last
    // seen are shown no more, and a repaint's shown cells are no looks:
    // every cell is looked at.
    const bool seen_valid = seen_row_valid_[row - 1] && !all_rows && !other_row;
    const int skip_to = repaint_whole_frames ? 0 : cols - kCellsAtOnce + 1;
    for (int col = 1; col <= cols;) {
      if (col <= skip_to && ((seen_valid && SameCells(cells + col - 1, seen + col - 1)) ||
                             SameCells(cells + col - 1, shown + col - 1))) {
        std::memcpy(seen + col - 1, cells + col - 1, sizeof(std::uint64_t));
        col += kCellsAtOnce;
        continue;
      }
      const int last = std::min(col + kCellsAtOnce - 1, cols);
      for (; col <= last; ++col) {
        seen[col - 1] = cells[col - 1];
        const Cell look = Look(cells[col - 1]);
        if (look != shown[col - 1]) PutCell(row, col, look, out);
      }
    }
    seen_row_valid_[row - 1] = !other_row;
  }
  if (video.cursor_visible) {
    if (video.cursor_row <= rows_ && video.cursor_col <= cols_) {
      MoveTo(video.cursor_row, video.cursor_col, out);
    }
    if (cursor_shown_ != 1) {
      out += "\x1b[?25h";
      cursor_shown_ = 1;
    }
  }
  seen_generation_ = video.generation;
  seen_clear_generation_ = video.clear_generation;
  drawn_ = true;
}

void Presenter::RepaintAll() {
  shown_valid_ = false;
  cursor_row_ = cursor_col_ = 0;
}

void Presenter::Forget() {
  RepaintAll();
  sgr_known_ = false;
  cursor_shown_ = -1;
}

void Presenter::Resize(int rows, int cols) {
  rows_ = std::max(rows, 1);
  cols_ = std::max(cols, 1);
  RepaintAll();
  NoteSmallTerminal();
}

// A terminal smaller than the screen is told once, on the row where the
// screen's messages then stand, until something else stands there.
void Presenter::NoteSmallTerminal() {
  small_note_.clear();
  if (!row25_stands_in || small_noted_ || (rows_ >= kScreenRows && cols_ >= kScreenCols)) {
    return;
  }
  small_note_ = "bellscan: " + std::to_string(cols_) + "x" + std::to_string(rows_) +
                " terminal, screen is 80x25";
  small_note_ += rows_ < kScreenRows ? ": row 25 shows on this row" : ": rows are cut";
}

namespace {

bool RowBlank(const VideoMemory& video, int row) {
  for (const Cell& cell : video.cells[row - 1]) {
    if (cell.glyph != ' ' && cell.glyph != 0) return false;
  }
  return true;
}

}  // namespace

// What the terminal's last row shows: on a terminal with fewer rows than
// the screen, row 25 of the screen while that carries anything (the reason
// for a lost line, a ring not logged); before, while the screen's own row
// there is empty, the note on the terminal's size (-1); otherwise the
// screen's own row (0).
[[gnu::hot]] int Presenter::StandInRow(const VideoMemory& video) {
  if (!row25_stands_in) return 0;
  const int last = std::min(rows_, kScreenRows);
  if (rows_ < kScreenRows && !RowBlank(video, kScreenRows)) {
    small_noted_ = true;
    return kScreenRows;
  }
  if (small_noted_ || small_note_.empty()) return 0;
  if (RowBlank(video, last) && RowBlank(video, kScreenRows)) return -1;
  small_noted_ = true;
  return 0;
}

void Presenter::Finish(const VideoMemory& video, std::string& out) {
  Update(video, out);
  if (!drawn_) return;
  if (!sgr_known_ || sgr_ != Sgr{}) {
    out += "\x1b[m";
    sgr_ = Sgr{};
    sgr_known_ = true;
  }
  if (cursor_shown_ != 1) {
    out += "\x1b[?25h";
    cursor_shown_ = 1;
  }
  MoveTo(std::clamp(video.cursor_row, 1, rows_), std::clamp(video.cursor_col, 1, cols_), out);
}

}  // namespace platform
