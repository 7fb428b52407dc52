// Turns the text page into terminal bytes. A presenter remembers what the
// terminal shows and, for each new state of video memory, produces only what
// it takes to bring the terminal up to date: the changed cells, the cursor
// moves and colour changes between them, and the cursor. It does no I/O.
#ifndef BELLSCAN_PLATFORM_SCREEN_PRESENTER_H_
#define BELLSCAN_PLATFORM_SCREEN_PRESENTER_H_

#include <cstdint>
#include <string>

#include "platform/screen/video.h"

namespace platform {

// How glyphs reach the terminal: as UTF-8, or as ASCII look-alikes for a
// terminal whose locale cannot show the code page's glyphs.
enum class Charset { kUtf8, kAscii };

class Presenter {
 public:
  explicit Presenter(Charset charset, int rows = kScreenRows, int cols = kScreenCols);

  // Appends to out what brings the terminal up to date with video; nothing
  // when nothing visible changed. Until video memory has been written to,
  // the terminal is left exactly as it was found.
  void Update(const VideoMemory& video, std::string& out);

  // The terminal's contents are no longer known (after a resize): the next
  // Update clears it and draws everything again.
  void RepaintAll();
  // Someone else has used the terminal (the program was stopped and the
  // shell drew): nothing about it is known, not even its colours or whether
  // the cursor shows, so the next Update draws it all from scratch.
  void Forget();
  // The terminal's size changed; cells beyond it are not drawn. On a
  // terminal with fewer than 25 rows, its last row shows the screen's row
  // 25 whenever that carries anything; one smaller than 80x25 is told so
  // once, on that row, while nothing else stands there.
  void Resize(int rows, int cols);

  // Appends what hands the terminal back: the last changes, default
  // colours, a visible cursor at the video cursor's place. Nothing when the
  // program never drew.
  void Finish(const VideoMemory& video, std::string& out);

  // What a cell looks like, so that cells that look alike compare equal: a
  // blank shows only its background, and in ASCII several glyphs share one
  // look-alike. A look looks like itself, so a cell that equals what the
  // terminal shows needs no look of its own to be passed over.
  Cell Look(Cell cell) const;

 private:
  // A colour state as the terminal holds it: SGR foreground (39, 30-37,
  // 90-97), background (49, 40-47) and blink.
  struct Sgr {
    int fg = 39;
    int bg = 49;
    bool blink = false;
    bool operator==(const Sgr&) const = default;
  };

  static constexpr TextAttr kSmallNoteAttr = 11;
  void NoteSmallTerminal();
  int StandInRow(const VideoMemory& video);
  static Sgr SgrOf(TextAttr attr);
  static bool IsBlank(Cell look) { return look.glyph == ' '; }
  bool Drawable(Cell look) const;
  std::string_view Glyph(std::uint8_t glyph) const;
  void MoveTo(int row, int col, std::string& out);
  void SetSgr(Cell look, std::string& out);
  void PutCell(int row, int col, Cell look, std::string& out);

  Charset charset_;
  int rows_;
  int cols_;
  Cell shown_[kScreenRows][kScreenCols];
  bool shown_valid_ = false;  // shown_ is what the terminal holds
  // Each row's cells as video memory held them when the row was last
  // brought up to date, while seen_row_valid_: cells that still hold that
  // show their looks already. A blank's look is not the blank itself, so
  // rows with coloured blanks compare equal only here.
  Cell seen_[kScreenRows][kScreenCols];
  bool seen_row_valid_[kScreenRows] = {};
  bool drawn_ = false;
  std::uint64_t seen_generation_ = 0;
  std::uint64_t seen_row_generation_[kScreenRows] = {};
  std::uint64_t seen_clear_generation_ = 0;
  bool sgr_known_ = false;
  Sgr sgr_;
  int cursor_row_ = 0;  // 0: the terminal's cursor is somewhere unknown
  int cursor_col_ = 0;
  int cursor_shown_ = -1;  // -1 unknown, 0 hidden, 1 visible
  std::string small_note_;   // what a terminal smaller than the screen is told
  bool small_noted_ = false;  // and it was, and something else took its row
};

// Makes every presenter repaint all cells of a frame in which anything
// changed, instead of only the changed cells. Off unless the start-up turns
// it on.
void SetRepaintWholeFrames(bool repaint);

// Makes presenters made from now on show the screen's row 25 on the last
// row of a terminal with fewer rows, and tell a terminal smaller than the
// screen so once (see Resize). Off unless the program's start-up turns it
// on: the terminal then shows what the program's users need, not a mirror
// of the text page.
void SetRow25StandsIn(bool stands_in);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_SCREEN_PRESENTER_H_
