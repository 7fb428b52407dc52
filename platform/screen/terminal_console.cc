#include "platform/screen/terminal_console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "platform/dos/clock.h"
#include "platform/dos/cycle_calls.h"
#include "platform/dos/exit.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/wake_sources.h"

namespace platform {
namespace {

std::atomic<bool> window_resized{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::atomic<TerminalConsole*> program_console{nullptr};
static_assert(std::atomic<TerminalConsole*>::is_always_lock_free);

// What hands the terminal back when there is no time to draw: a control
// sequence cut off mid-way is cancelled (CAN), then default colours, the
// cursor shown on the bottom row, wrapping on.
constexpr char kReleaseBytes[] = "\x18\x1b[m\x1b[?25h\x1b[?7h\x1b[999;1H";

// How long the end of the program waits for a terminal that takes no
// output before it hands back only the modes.
constexpr int kExitWaitMs = 500;

void RestoreProgramConsole() {
  if (TerminalConsole* console = program_console.load(std::memory_order_relaxed)) {
    console->Restore();
  }
}

// Setting modes from the background would stop the program with SIGTTOU;
// giving the terminal its own modes back is allowed whatever the program's
// place, so the signal is held off meanwhile.
void SetModesAnywhere(int fd, const termios& modes) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  ::tcsetattr(fd, TCSANOW, &modes);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void NoteWindowResize() { window_resized.store(true, std::memory_order_relaxed); }

void ReleaseProgramTerminal() {
  if (TerminalConsole* console = program_console.load(std::memory_order_relaxed)) {
    console->ReleaseNow();
  }
}

void NoteProgramContinued() {
  if (TerminalConsole* console = program_console.load(std::memory_order_relaxed)) {
    console->NoteContinued();
  }
}

TerminalConsole::TerminalConsole(int in_fd, int out_fd, Charset charset)
    : in_fd_(in_fd), out_fd_(out_fd), presenter_(charset), gone_(out_fd < 0) {}

TerminalConsole::~TerminalConsole() {
  if (own_writer_) ::close(write_fd_);
  if (key_signal_fd_ >= 0) ::close(key_signal_fd_);
}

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

namespace {

// The terminal behind fd opened again, for an open file of the program's
// own (O_NONBLOCK and O_ASYNC belong to the open file); -1 if it cannot be.
int OpenAgain(int fd, int mode) {
  char name[256];
  struct stat was, now;
  if (::ttyname_r(fd, name, sizeof name) != 0 || ::fstat(fd, &was) != 0) return -1;
  const int again = ::open(name, mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (again >= 0 && ::fstat(again, &now) == 0 && S_ISCHR(now.st_mode) &&
      now.st_rdev == was.st_rdev) {
    return again;
  }
  if (again >= 0) ::close(again);
  return -1;
}

}  // namespace

// The terminal is written without blocking. O_NONBLOCK belongs to the open
// file, which the shell shares, so the console opens the terminal again for
// a description of its own; only where that fails does it set the flag on
// the shared one, and then puts it back whenever it lets go.
void TerminalConsole::OpenWriter() {
  write_fd_ = out_fd_;
  if (out_fd_ < 0) return;
  if (const int fd = OpenAgain(out_fd_, O_WRONLY); fd >= 0) {
    write_fd_ = fd;
    own_writer_ = true;
    return;
  }
  const int flags = ::fcntl(out_fd_, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) shared_flags_ = flags;
}

[[gnu::hot]] bool TerminalConsole::AskForeground(int fd) {
  // The program's own group is asked once: after exec only the program
  // could move itself to another, and it never does.
  static const pid_t own_group = ::getpgrp();
  // A terminal that is not the program's controlling one has no say.
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground < 0 || foreground == own_group;
}

[[gnu::hot]] bool TerminalConsole::InForeground() {
  foreground_asked_at_ = TheClock().MonotonicNs();
  foreground_asked_ = true;
  foreground_doubt_ = false;
  return in_foreground_(in_fd_);
}

bool TerminalConsole::Start() {
  if (started_) return true;
  if (::tcgetattr(in_fd_, &saved_) != 0) return false;
  OpenWriter();
  int mode = 0;
  virtual_console_ = out_fd_ >= 0 && ::ioctl(out_fd_, KDGETMODE, &mode) == 0;
  started_ = true;
  if (InForeground()) Take(false);
  return true;
}

bool TerminalConsole::Take(bool resave) {
  termios now;
  if (::tcgetattr(in_fd_, &now) != 0) return false;
  if (resave) saved_ = now;
  termios raw = saved_;
  // Keys one at a time, unechoed, and none of them special: Ctrl-C, Ctrl-\,
  // Ctrl-Z, Ctrl-S and Ctrl-V are keystrokes like any other.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: keys typed ahead stay typed.
  if (::tcsetattr(in_fd_, TCSANOW, &raw) != 0) return false;
  if (shared_flags_ >= 0) ::fcntl(out_fd_, F_SETFL, shared_flags_ | O_NONBLOCK);
  // Whatever was on its way belongs to a picture the terminal no longer
  // shows: the whole screen is drawn again.
  pending_.clear();
  sent_ = 0;
  ReadWindowSize();
  presenter_.Forget();
  held_.store(true, std::memory_order_relaxed);
  if (!gone_) {
    pending_ = "\x1b[?7l";  // a cell in the last column must not wrap or scroll
    Flush(0);
  }
  return true;
}

void TerminalConsole::ReleaseNow() {
  if (!held_.exchange(false, std::memory_order_relaxed)) return;
  if (!gone_.load(std::memory_order_relaxed)) {
    // One try: a terminal that takes nothing now gets only its modes back.
    [[maybe_unused]] const ssize_t n = ::write(write_fd_, kReleaseBytes, sizeof kReleaseBytes - 1);
  }
  if (shared_flags_ >= 0) ::fcntl(out_fd_, F_SETFL, shared_flags_);
  SetModesAnywhere(in_fd_, saved_);
}

[[gnu::hot]] void TerminalConsole::CatchUp(bool look) {
  if (!started_ || restored_) return;
  const bool continued = continued_.exchange(false, std::memory_order_relaxed);
  // The foreground moves with a stop and a continue (SIGTTOU and SIGTTIN
  // stop the program too, and a continue follows): asked then, after a
  // write the terminal refused, and otherwise once a second at the most,
  // not at every look at the keyboard.
  if (look && !foreground_doubt_ && foreground_asked_ &&
      TheClock().MonotonicNs() - foreground_asked_at_ < kForegroundRecheckNs) {
    look = false;
  }
  if (!continued && !look) return;
  if (!InForeground()) {
    // Sent to the background without a stop: hands back what it holds.
    ReleaseNow();
    pending_.clear();
    sent_ = 0;
    return;
  }
  // Back in front: the shell has had the terminal meanwhile. Modes saved
  // when the terminal was given back are the user's as they are now.
  if (!held_ || continued) Take(!held_);
}

void TerminalConsole::ReadWindowSize() {
  winsize ws{};
  if (out_fd_ >= 0 && ::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    presenter_.Resize(ws.ws_row, ws.ws_col);
  } else {
    presenter_.RepaintAll();
  }
}

[[gnu::hot]] bool TerminalConsole::Flush(int wait_ms) {
  EventLoop& loop = TheLoop();
  const std::int64_t deadline = wait_ms > 0 ? loop.Now() + wait_ms * kNsPerMs : 0;
  while (sent_ < pending_.size()) {
    // Given back meanwhile (a stop signal): the rest is no longer ours to
    // draw.
    if (gone_ || !(held_ || restored_)) return false;
    const ssize_t n = CycleWrite(write_fd_, pending_.data() + sent_, pending_.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (deadline == 0 || !WaitWritable(deadline)) return false;
      continue;
    }
    // Refused from the background (EIO, with the terminal's TOSTOP and
    // SIGTTOU held off): the foreground is asked again at the next look,
    // which hands the terminal back.
    if (errno == EIO && held_ && !in_foreground_(in_fd_)) {
      foreground_doubt_ = true;
      return false;
    }
    // EIO, ENXIO, EPIPE: the terminal has gone away, and that is no error
    // of ours; the program goes on without a screen.
    gone_ = true;
    return false;
  }
  pending_.clear();
  sent_ = 0;
  return true;
}

bool TerminalConsole::WaitWritable(std::int64_t deadline) {
  EventLoop& loop = TheLoop();
  if (loop.Now() >= deadline) return false;
  // A descriptor of its own for the wait: the writer may be the very
  // descriptor the keyboard is watched on.
  const int fd = ::fcntl(write_fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  bool writable = false;
  if (loop.Watch(fd, EPOLLOUT, [&writable](std::uint32_t) { writable = true; })) {
    loop.RunUntil([&writable] { return writable; }, deadline);
    loop.Unwatch(fd);
  }
  ::close(fd);
  return writable;
}

[[gnu::hot]] void TerminalConsole::Present(const VideoMemory& video) {
  CatchUp(foreground_doubt_);
  if (gone_ || !held_) return;
  if (window_resized.exchange(false, std::memory_order_relaxed)) ReadWindowSize();
  // A frame still on its way goes first; until it is out, the changes made
  // meanwhile wait in video memory and go with the next frame, which the
  // presenter works out from what the terminal will show once this is out.
  if (!Flush(0)) return;
  buffer_.clear();
  presenter_.Update(video, buffer_);
  if (buffer_.empty()) return;
  pending_.swap(buffer_);
  Flush(0);
}

bool TerminalConsole::WatchKeyboard() {
  // A key is looked for at the cycle's end, and waits in the kernel till
  // then; a file of the program's own on the terminal (the shell shares the
  // keyboard's) raises a signal when one comes, so that the loop need not
  // look at the keyboard after every sleep.
  if (key_signal_fd_ < 0) {
    const int fd = OpenAgain(in_fd_, O_RDONLY);
    if (SignalWhenReady(fd)) {
      key_signal_fd_ = fd;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  keyboard_watched_ = AddWakeSource(
      in_fd_, POLLIN, OnKeyboard, this,
      key_signal_fd_ >= 0 ? EventLoop::Seen::kBySignal : EventLoop::Seen::kByCycleEnd);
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

[[gnu::hot]] bool TerminalConsole::KeyWaiting() {
  CatchUp(true);
  if (!held_) return false;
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
  if (divisor == 0 || gone_ || !(held_ || restored_)) return;
  pending_ += '\a';
  Flush(restored_ ? kExitWaitMs : 0);
}

void TerminalConsole::Restore() {
  if (restored_) return;
  restored_ = true;
  if (virtual_console_ && tone_ != 0) ::ioctl(out_fd_, KIOCSOUND, 0UL);
  if (!held_) {  // never taken, or given back already
    if (own_writer_) ::close(write_fd_);
    own_writer_ = false;
    write_fd_ = out_fd_;
    return;
  }
  if (!gone_ && Flush(kExitWaitMs)) {
    pending_.clear();
    presenter_.Finish(Video(), pending_);
    pending_ += "\x1b[?7h";
    Flush(kExitWaitMs);
  }
  pending_.clear();
  sent_ = 0;
  held_ = false;
  if (shared_flags_ >= 0) ::fcntl(out_fd_, F_SETFL, shared_flags_);
  SetModesAnywhere(in_fd_, saved_);
  // The program holds the terminal no longer than it shows on it.
  if (own_writer_) ::close(write_fd_);
  own_writer_ = false;
  write_fd_ = out_fd_;
}

bool StartTerminalConsole() {
  if (TerminalConsole* console = program_console.load()) return console->shows_screen();
  if (!::isatty(STDIN_FILENO)) return false;
  // With the output on a pipe, the keyboard still ends the program.
  const int out_fd = ::isatty(STDOUT_FILENO) ? STDOUT_FILENO : -1;
  static TerminalConsole console(STDIN_FILENO, out_fd, TerminalConsole::CharsetFromLocale());
  if (!console.Start()) return false;
  program_console.store(&console);
  console.WatchKeyboard();
  SetConsole(&console);
  AtProgramExit(RestoreProgramConsole);
  return console.shows_screen();
}

}  // namespace platform
