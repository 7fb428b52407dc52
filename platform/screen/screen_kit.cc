#include "platform/screen/screen_kit.h"

#include "platform/dos/signals.h"
#include "platform/loop/event_loop.h"
#include "platform/screen/console.h"

using platform::kScreenCols;
using platform::kScreenRows;
using platform::Video;

namespace {

static_assert(platform::kUntilWoken == platform::EventLoop::kUntilWoken);

platform::IdleHook idle_hook = nullptr;
platform::LinesWakeTest lines_wake_test = nullptr;
platform::LinesLookTest lines_look_test = nullptr;
// The stretch the next wait may sleep through (NothingShowsFor).
unsigned quiet_ms = 0;
bool quiet_unless_lines_change = true;
bool slept_through = false;  // by the last DelayMs

// Video memory is linear: the cell after column 80 is column 1 of the next
// row, and whatever falls past row 25 is lost.
[[gnu::hot]] void PutLinear(int& row, int& col, std::uint8_t glyph, TextAttr attr) {
  Video().Put(row, col, glyph, attr);
  if (++col > kScreenCols) {
    col = 1;
    ++row;
  }
}

// The event loop's waits have run the handlers of whatever became ready;
// the modelled hardware moves on here.
[[gnu::hot]] void Idle() {
  if (idle_hook != nullptr) idle_hook();
}

// The PC speaker's timer runs at 1193180 Hz.
constexpr unsigned kTimerHz = 1193180;

}  // namespace

[[gnu::hot]] void ScreenWrite(std::string_view text, int row, int column, TextAttr attr) {
  for (char c : text) {
    if (row > kScreenRows) break;
    PutLinear(row, column, static_cast<std::uint8_t>(c), attr);
  }
}

void ScreenFill(int count, std::uint8_t glyph, int row, int column, TextAttr attr) {
  for (int i = 0; i < count && row <= kScreenRows; ++i) PutLinear(row, column, glyph, attr);
}

void ScreenClearBlock(int left, int top, int right, int bottom, std::uint8_t glyph,
                      TextAttr attr) {
  for (int row = top; row <= bottom; ++row) {
    for (int col = left; col <= right; ++col) Video().Put(row, col, glyph, attr);
  }
}

void ScreenFrame(int left, int top, int right, int bottom, TextAttr frame_attr,
                 TextAttr header_attr, std::string_view header) {
  constexpr std::uint8_t kTopLeft = 0xD5, kTopRight = 0xB8, kBottomLeft = 0xD4,
                         kBottomRight = 0xBE, kHorizontal = 0xCD, kVertical = 0xB3;
  const int inner = right - left - 1;
  auto& video = Video();
  video.Put(top, left, kTopLeft, frame_attr);
  video.Put(top, right, kTopRight, frame_attr);
  video.Put(bottom, left, kBottomLeft, frame_attr);
  video.Put(bottom, right, kBottomRight, frame_attr);
  for (int col = left + 1; col < right; ++col) {
    video.Put(top, col, kHorizontal, frame_attr);
    video.Put(bottom, col, kHorizontal, frame_attr);
  }
  for (int row = top + 1; row < bottom; ++row) {
    video.Put(row, left, kVertical, frame_attr);
    video.Put(row, right, kVertical, frame_attr);
  }
  if (inner <= 0) return;
  std::string_view shown = header.substr(0, static_cast<std::size_t>(inner));
  const int start = left + (inner - static_cast<int>(shown.size())) / 2 + 1;
  ScreenWrite(shown, top, start, header_attr);
}

void ScreenCenter(std::string_view text, int row, TextAttr attr) {
  ScreenWrite(text, row, 41 - static_cast<int>(text.size()) / 2, attr);
}

void ScreenClear() {
  auto& video = Video();
  const TextAttr attr = platform::kDefaultAttr & 0x7F;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) video.Put(row, col, ' ', attr);
  }
  video.cursor_row = 1;
  video.cursor_col = 1;
  ++video.clear_generation;
  ++video.generation;
}

void CursorHide() {
  auto& video = Video();
  if (!video.cursor_visible) return;
  video.cursor_visible = false;
  ++video.generation;
}

void CursorSave(std::uint16_t& position, std::uint16_t& shape) {
  const auto& video = Video();
  position = static_cast<std::uint16_t>(video.cursor_row * 256 + video.cursor_col);
  shape = video.cursor_visible ? video.cursor_shape : 0x2000;
}

void CursorRestore(std::uint16_t position, std::uint16_t shape) {
  auto& video = Video();
  // On the PC, bit 13 of the shape (0x2000) is the "no cursor" pattern.
  video.cursor_visible = (shape & 0x2000) == 0;
  if (video.cursor_visible) video.cursor_shape = shape;
  ++video.generation;
  CursorMoveTo(position & 0xFF, position >> 8);
}

void CursorMoveTo(int column, int row) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenCols) return;
  auto& video = Video();
  if (video.cursor_row == row && video.cursor_col == column) return;
  video.cursor_row = row;
  video.cursor_col = column;
  ++video.generation;
}

[[gnu::hot]] bool KeyWaiting() {
  Idle();
  platform::TheConsole().Present(Video());
  if (platform::StopRequested()) return true;
  return platform::TheConsole().KeyWaiting();
}

[[gnu::hot]] void DelayMs(unsigned ms) {
  const unsigned through = quiet_ms;
  quiet_ms = 0;
  if (ms == 0) return;
  // The hardware moves on once a wait, after it: writes to it already
  // deliver what they raise, and so does every look at the keyboard.
  platform::TheConsole().Present(Video());
  const bool lines_tell = lines_wake_test != nullptr && lines_wake_test();
  // A line that changes unannounced is looked at by the wait itself, a
  // millisecond at a time, the first look here: the first that finds a
  // change ends the wait. One that cannot be looked at so has each wait
  // return to the polls.
  const bool looked = through > ms && quiet_unless_lines_change && !lines_tell &&
                      lines_look_test != nullptr && lines_look_test();
  slept_through = through > ms && (!quiet_unless_lines_change || lines_tell || looked);
  // A line that is sampled is what the short waits are for; one that tells
  // its changes may tell them on a socket, which every wait asks.
  platform::TheLoop().Pause(ms, slept_through ? through : 0, !lines_tell,
                            looked ? lines_look_test : nullptr);
  Idle();
}

void ToneStart(unsigned hertz) {
  if (hertz <= 18) return;  // the divisor would not fit the timer's 16 bits
  platform::TheConsole().Tone(kTimerHz / hertz);
}

void ToneStop() { platform::TheConsole().Tone(0); }

namespace platform {

void SetIdleHook(IdleHook hook) { idle_hook = hook; }
void SetLinesWakeTest(LinesWakeTest test) { lines_wake_test = test; }
void SetLinesLookTest(LinesLookTest test) { lines_look_test = test; }

[[gnu::hot]] void NothingShowsFor(unsigned ms, bool line_changes_show) {
  quiet_ms = ms;
  quiet_unless_lines_change = line_changes_show;
}

[[gnu::hot]] std::int64_t SkipSleptDelays(unsigned ms, std::int64_t most) {
  return TheLoop().TakeSleptThrough(ms, most);
}

[[gnu::hot]] bool NobodyAttends() { return !TheConsole().Attended(); }

[[gnu::hot]] bool DelaySleptThrough() { return slept_through; }

}  // namespace platform
