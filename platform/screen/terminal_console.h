// The console on a real terminal: the text page drawn through a presenter,
// the keyboard tested without reading it, the speaker as the Linux console's
// tone or the terminal bell.
//
// The terminal is shared with the shell, so the console holds it only while
// the program is in the terminal's foreground: a job started in the
// background, or sent there, neither changes the terminal's modes nor draws
// nor looks at the keys until it is brought back, and then draws the whole
// screen again. Output never blocks the program: what the terminal cannot
// take now waits, and the frames made meanwhile are folded into the next.
#ifndef BELLSCAN_PLATFORM_SCREEN_TERMINAL_CONSOLE_H_
#define BELLSCAN_PLATFORM_SCREEN_TERMINAL_CONSOLE_H_

#include <cstdint>
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/screen/console.h"
#include "platform/screen/presenter.h"

namespace platform {

class TerminalConsole final : public Console {
 public:
  // Over a terminal read from in_fd and written to out_fd (often the same
  // terminal); an out_fd below 0 is a keyboard without a screen. Nothing
  // happens to it before Start().
  TerminalConsole(int in_fd, int out_fd, Charset charset);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;
  bool shows_screen() const { return out_fd_ >= 0; }

  // Saves the terminal's modes and, when the program is in the terminal's
  // foreground, makes it a PC keyboard and screen: keys arrive one at a
  // time and unechoed, Ctrl-C and Ctrl-S are keys like any other, and the
  // last column does not wrap. From the background it only waits to be
  // brought forward. False when in_fd is not a terminal whose modes can be
  // read.
  bool Start();

  // From now on a key ends the program's waits (the keyboard becomes a wake
  // source), and KeyWaiting asks the terminal only once one has come.
  // False when there is no room among the wake sources.
  bool WatchKeyboard();

  void Present(const VideoMemory& video) override;
  // False while the console does not hold the terminal: the keys are the
  // shell's then.
  bool KeyWaiting() override;
  void Tone(unsigned divisor) override;
  // Shows what is left, hands the screen back with default colours, a visible
  // cursor at the video cursor, wrapping on, and puts the saved modes back
  // without discarding pending input. Once only; later calls do nothing. A
  // terminal that takes no output is given a moment, then only its modes.
  void Restore() override;

  // Gives the terminal back at once: default colours, a visible cursor on
  // the bottom row, wrapping on, the saved modes. For a signal handler
  // (a stop, or a signal that ends the program), so async-signal-safe; the
  // last frame is not drawn.
  void ReleaseNow();
  // The program was continued after a stop: from the foreground the console
  // takes the terminal again and draws the whole screen at its next look;
  // from the background it waits. Async-signal-safe.
  void NoteContinued() { continued_.store(true, std::memory_order_relaxed); }

  // Asks whether the program's process group holds the terminal's
  // foreground; true when the terminal is not the program's controlling
  // one. Tests put in their own to count and answer the questions.
  using ForegroundQuery = bool (*)(int fd);
  void SetForegroundQuery(ForegroundQuery query) { in_foreground_ = query; }
  // How often the foreground is asked at the most without a reason to: a
  // move that comes with no stop and no continue (another process setting
  // the terminal's foreground) is noticed within this.
  static constexpr std::int64_t kForegroundRecheckNs = 1'000'000'000;

  // True while bytes the terminal has not taken yet wait; each Present
  // sends on what it will take.
  bool output_waiting() const { return sent_ < pending_.size(); }

  // The charset that the user's locale (LC_ALL, LC_CTYPE, LANG) can show.
  static Charset CharsetFromLocale();

 private:
  // Asks the terminal, and notes when it last did.
  bool InForeground();
  static bool AskForeground(int fd);
  // Takes the terminal: saves its modes as they are now (resave) or keeps
  // the first ones, sets the program's, and draws everything again.
  bool Take(bool resave);
  // Follows a stop or a move between foreground and background; look: ask
  // the terminal even when no continue was noted.
  void CatchUp(bool look);
  void ReadWindowSize();
  void OpenWriter();
  // Sends what waits as far as the terminal takes it within wait_ms; true
  // when all of it is out.
  bool Flush(int wait_ms);
  // Runs the event loop until the terminal takes output again or the
  // monotonic deadline passes; true when it does.
  bool WaitWritable(std::int64_t deadline);
  static void OnKeyboard(int fd, short revents, void* context);

  int in_fd_;
  int out_fd_;
  int write_fd_ = -1;       // out_fd_, or a non-blocking description of its own
  bool own_writer_ = false;
  int shared_flags_ = -1;   // out_fd_'s flags when O_NONBLOCK had to be set on them
  Presenter presenter_;
  termios saved_{};
  bool started_ = false;
  bool restored_ = false;
  std::atomic<bool> held_{false};
  std::atomic<bool> continued_{false};
  ForegroundQuery in_foreground_ = &AskForeground;
  // When the foreground was last asked (Clock::MonotonicNs), and whether it
  // must be asked at the next look whatever the time (a write refused).
  std::int64_t foreground_asked_at_ = 0;
  bool foreground_asked_ = false;
  bool foreground_doubt_ = false;
  // No screen, or it has hung up: nothing more is written.
  std::atomic<bool> gone_;
  static_assert(std::atomic<bool>::is_always_lock_free);
  bool virtual_console_ = false;
  bool keyboard_watched_ = false;
  // The terminal opened again, only to raise a signal when a key comes.
  int key_signal_fd_ = -1;
  bool key_announced_ = false;
  unsigned tone_ = 0;
  std::string buffer_;
  std::string pending_;  // bytes the terminal has not taken yet
  std::size_t sent_ = 0;  // of pending_
};

// Notes that the terminal's window changed size; the console re-reads the
// size and repaints at its next Present. Safe in a signal handler.
void NoteWindowResize();

// When standard input is a terminal: starts a terminal console on it and
// on standard output, installs it as the program's console, and registers
// its Restore for every end of the program. True when standard output is a
// terminal too; false when the program runs without a screen (a keyboard
// on standard input then still ends it).
bool StartTerminalConsole();

// The program's terminal console, if one is started: ReleaseNow and
// NoteContinued, for the handlers of the stop, continue and fatal signals.
// Async-signal-safe; nothing happens without a console.
void ReleaseProgramTerminal();
void NoteProgramContinued();

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_SCREEN_TERMINAL_CONSOLE_H_
