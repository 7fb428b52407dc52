#include "platform/screen/terminal_console.h"

#include <langinfo.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstring>

#include "platform/dos/exit.h"
#include "platform/dos/wake_sources.h"

namespace platform {
namespace {

std::atomic<bool> window_resized{false};
static_assert(std::atomic<bool>::is_always_lock_free);

TerminalConsole* program_console = nullptr;

void RestoreProgramConsole() {
  if (program_console != nullptr) program_console->Restore();
}

}  // namespace

void NoteWindowResize() { window_resized.store(true, std::memory_order_relaxed); }

TerminalConsole::TerminalConsole(int in_fd, int out_fd, Charset charset)
    : in_fd_(in_fd), out_fd_(out_fd), presenter_(charset), gone_(out_fd < 0) {}

Charset TerminalConsole::CharsetFromLocale() {
  // Only the question is asked; the rest of the program keeps the locale it
  // had, so character classes and conversions do not change under it.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  Charset charset = Charset::kAscii;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset != nullptr &&
        (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) {
      charset = Charset::kUtf8;
    }
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return charset;
}

bool TerminalConsole::Start() {
  if (started_) return true;
  if (::tcgetattr(in_fd_, &saved_) != 0) return false;
  termios raw = saved_;
  // Keys one at a time, unechoed, and none of them special: Ctrl-C, Ctrl-\,
  // Ctrl-Z, Ctrl-S and Ctrl-V are keystrokes like any other.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: keys typed ahead stay typed.
  if (::tcsetattr(in_fd_, TCSANOW, &raw) != 0) return false;
  int mode = 0;
  virtual_console_ = ::ioctl(out_fd_, KDGETMODE, &mode) == 0;
  ReadWindowSize();
  started_ = true;
  Write("\x1b[?7l");  // a cell in the last column must not wrap or scroll
  return true;
}

void TerminalConsole::ReadWindowSize() {
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    presenter_.Resize(ws.ws_row, ws.ws_col);
  } else {
    presenter_.RepaintAll();
  }
}

void TerminalConsole::Write(const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  int stalls = 0;
  while (left > 0 && !gone_) {
    const ssize_t n = ::write(out_fd_, data, left);
    if (n > 0) {
      data += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone made the terminal non-blocking and it is full. Wait a
      // little; if it stays full, what it shows is unknown, so draw it all
      // again next time rather than leave a half-written frame.
      if (++stalls > 10) {
        presenter_.RepaintAll();
        return;
      }
      pollfd pfd{out_fd_, POLLOUT, 0};
      ::poll(&pfd, 1, 100);
      continue;
    }
    // EIO, ENXIO, EPIPE: the terminal has gone away, and that is no error
    // of ours; the program goes on without a screen.
    gone_ = true;
  }
}

void TerminalConsole::Present(const VideoMemory& video) {
  if (gone_) return;
  if (window_resized.exchange(false, std::memory_order_relaxed)) ReadWindowSize();
  buffer_.clear();
  presenter_.Update(video, buffer_);
  if (!buffer_.empty()) Write(buffer_);
}

bool TerminalConsole::WatchKeyboard() {
  keyboard_watched_ = AddWakeSource(in_fd_, POLLIN, OnKeyboard, this);
  return keyboard_watched_;
}

void TerminalConsole::OnKeyboard(int fd, short revents, void* context) {
  auto* console = static_cast<TerminalConsole*>(context);
  console->key_announced_ = true;
  // The key is only looked at, never read, so the keyboard stays ready
  // until the program ends: watched on, it would end every wait at once.
  // A terminal that hung up is ready for ever too.
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    RemoveWakeSource(fd);
  } else {
    SetWakeSourceEvents(fd, 0);
  }
}

bool TerminalConsole::KeyWaiting() {
  // Every wait watches the keyboard: until it said a key came, none did.
  if (keyboard_watched_ && !key_announced_) return false;
  int count = 0;
  return ::ioctl(in_fd_, FIONREAD, &count) == 0 && count > 0;
}

void TerminalConsole::Tone(unsigned divisor) {
  if (virtual_console_ &&
      ::ioctl(out_fd_, KIOCSOUND, static_cast<unsigned long>(divisor)) == 0) {
    tone_ = divisor;
    return;
  }
  if (divisor != 0 && !gone_) Write("\a");
}

void TerminalConsole::Restore() {
  if (restored_) return;
  restored_ = true;
  if (virtual_console_ && tone_ != 0) ::ioctl(out_fd_, KIOCSOUND, 0UL);
  buffer_.clear();
  presenter_.Finish(Video(), buffer_);
  if (started_) buffer_ += "\x1b[?7h";
  if (!gone_) Write(buffer_);
  if (started_) ::tcsetattr(in_fd_, TCSANOW, &saved_);
}

bool StartTerminalConsole() {
  if (program_console != nullptr) return program_console->shows_screen();
  if (!::isatty(STDIN_FILENO)) return false;
  // With the output on a pipe, the keyboard still ends the program.
  const int out_fd = ::isatty(STDOUT_FILENO) ? STDOUT_FILENO : -1;
  static TerminalConsole console(STDIN_FILENO, out_fd, TerminalConsole::CharsetFromLocale());
  if (!console.Start()) return false;
  program_console = &console;
  console.WatchKeyboard();
  SetConsole(&console);
  AtProgramExit(RestoreProgramConsole);
  return console.shows_screen();
}

}  // namespace platform
