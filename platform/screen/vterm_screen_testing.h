// A terminal emulator (libvterm) fed with the bytes a program sends its
// terminal, for tests to read the screen back as a user would see it.
#ifndef BELLSCAN_PLATFORM_SCREEN_VTERM_SCREEN_TESTING_H_
#define BELLSCAN_PLATFORM_SCREEN_VTERM_SCREEN_TESTING_H_

#include <functional>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace platform {

// A colour as the emulator holds it, told as the PC's colour number 0-15
// (the ANSI index with red and blue swapped back; 8-15 the bright ones), or
// the terminal's default.
inline constexpr int kVtermDefaultColour = -1;

// A terminal emulator's screen, fed with bytes. Rows and columns count
// from 1.
class VtermScreen {
 public:
  VtermScreen(int rows, int cols);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void Feed(std::string_view bytes);
  void Resize(int rows, int cols);
  // Where the emulator's answers to queries go (the program's input).
  void SetReply(std::function<void(std::string_view)> reply) { reply_ = std::move(reply); }
  // Called whenever cells change, in the middle of feeding: a watcher sees
  // every state the screen passes through, however the bytes were chunked.
  void SetOnChange(std::function<void()> on_change) { on_change_ = std::move(on_change); }

  // The cell's character as UTF-8; a blank for an empty cell.
  std::string CellText(int row, int col) const;
  int Foreground(int row, int col) const;  // 0-15 or kVtermDefaultColour
  int Background(int row, int col) const;
  bool Blink(int row, int col) const;
  // len cells from (row, col); the whole row when len is negative.
  std::string Text(int row, int col = 1, int len = -1) const;
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool cursor_visible() const { return cursor_visible_; }
  int cursor_row() const;
  int cursor_col() const;
  // Lines that have scrolled off the top since the start.
  int scrolled() const { return scrolled_; }

 private:
  friend struct VtermScreenCallbacks;

  VTerm* vt_;
  VTermScreen* screen_;
  int rows_;
  int cols_;
  int scrolled_ = 0;
  bool cursor_visible_ = true;
  std::function<void(std::string_view)> reply_;
  std::function<void()> on_change_;
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_SCREEN_VTERM_SCREEN_TESTING_H_
