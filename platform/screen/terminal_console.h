// The console on a real terminal: the text page drawn through a presenter,
// the keyboard tested without reading it, the speaker as the Linux console's
// tone or the terminal bell.
#ifndef BELLSCAN_PLATFORM_SCREEN_TERMINAL_CONSOLE_H_
#define BELLSCAN_PLATFORM_SCREEN_TERMINAL_CONSOLE_H_

#include <termios.h>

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
  bool shows_screen() const { return out_fd_ >= 0; }

  // Saves the terminal's modes and makes it a PC keyboard and screen: keys
  // arrive one at a time and unechoed, Ctrl-C and Ctrl-S are keys like any
  // other, and the last column does not wrap. False when in_fd is not a
  // terminal whose modes can be read and set.
  bool Start();

  // From now on a key ends the program's waits (the keyboard becomes a wake
  // source), and KeyWaiting asks the terminal only once one has come.
  // False when there is no room among the wake sources.
  bool WatchKeyboard();

  void Present(const VideoMemory& video) override;
  bool KeyWaiting() override;
  void Tone(unsigned divisor) override;
  // Shows what is left, hands the screen back with default colours, a visible
  // cursor at the video cursor, wrapping on, and puts the saved modes back
  // without discarding pending input. Once only; later calls do nothing.
  void Restore() override;

  // The charset that the user's locale (LC_ALL, LC_CTYPE, LANG) can show.
  static Charset CharsetFromLocale();

 private:
  void ReadWindowSize();
  static void OnKeyboard(int fd, short revents, void* context);
  void Write(const std::string& bytes);

  int in_fd_;
  int out_fd_;
  Presenter presenter_;
  termios saved_{};
  bool started_ = false;
  bool restored_ = false;
  bool gone_;  // no screen, or it has hung up: nothing more is written
  bool virtual_console_ = false;
  bool keyboard_watched_ = false;
  bool key_announced_ = false;
  unsigned tone_ = 0;
  std::string buffer_;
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

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_SCREEN_TERMINAL_CONSOLE_H_
