// The end-to-end harness: the real program in a pseudo-terminal of its own,
// its output read back through a terminal emulator, keys and signals sent
// to it, and what it leaves behind on the terminal inspected after it ends.
#ifndef BELLSCAN_TESTS_PTY_SESSION_H_
#define BELLSCAN_TESTS_PTY_SESSION_H_

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/vterm_screen_testing.h"
#include "tests/session.h"

namespace e2e {

// The terminal emulator the harness reads the program's screen through.
using Screen = platform::VtermScreen;
inline constexpr int kDefaultColour = platform::kVtermDefaultColour;

struct PtyOptions {
  // What runs in the terminal instead of the program under test (args
  // follow it): a job-control shell, say, where the test types the commands
  // that start the program. Its environment names the program as BELLSCAN.
  std::string program;
  std::vector<std::string> args;
  // NAME=value entries over a small clean environment (TERM, PATH, HOME and
  // the sanitizers' options); the locale is LANG=C.UTF-8 unless given here.
  std::vector<std::string> env;
  std::string cwd = ".";
  int rows = 25;
  int cols = 80;
  // Runs in the child just before the program is started, after its signals
  // are back to their defaults (limits, ignored signals). Only calls that
  // are safe after fork belong here.
  std::function<void()> before_exec;
};

// The exit code in a wait status, or 128 + the signal that ended the
// process; -1 when it has done neither.
int ExitCodeOf(int status);

// A descriptor on a fresh unnamed file that keeps what a child writes to
// its standard error, close-on-exec; -1 when none could be made.
int StderrFile();

// Starts the program under test: binary and args, over a small clean
// environment (PATH, HOME, the sanitizers' options, base, then extra; the
// locale LANG=C.UTF-8 unless extra names one), in its own session with the
// given standard streams (tty: made its controlling terminal), its signals
// at their defaults, in cwd, after before_exec. The child's pid, or -1.
pid_t SpawnProgram(const std::vector<std::string>& args, const std::vector<std::string>& base,
                   const std::vector<std::string>& extra, const std::string& cwd,
                   const std::function<void()>& before_exec, int in, int out, int err, bool tty);
// Everything in the file behind fd, read from its start.
std::string ReadWholeFile(int fd);

// Calls pump(ms), ms at most step_ms, until pred holds; false when timeout_ms
// pass first.
bool PumpUntil(const std::function<bool()>& pred, const std::function<void(int)>& pump,
               int timeout_ms, int step_ms);
// Waits for the child pid to end, pumping its output meanwhile, then pumps
// until pump(drain_ms) finds nothing more; false on timeout.
bool ReapChild(pid_t pid, int& status, const std::function<bool(int)>& pump, int timeout_ms,
               int drain_ms);

class PtySession : public Session {
 public:
  PtySession();
  ~PtySession() override;

  // Starts the program; false (with error()) when it could not be started.
  bool Start(const PtyOptions& options);

  // Feeds whatever the program writes within timeout_ms to the screen; true
  // when something came.
  bool Pump(int timeout_ms) override;
  bool WaitForText(int row, int col, std::string_view text, int timeout_ms = 15000);

  Screen& screen() { return *screen_; }
  std::string CellText(int row, int col) const { return screen_->CellText(row, col); }
  int Foreground(int row, int col) const { return screen_->Foreground(row, col); }
  int Background(int row, int col) const { return screen_->Background(row, col); }
  bool Blink(int row, int col) const { return screen_->Blink(row, col); }
  std::string Text(int row, int col = 1, int len = -1) const {
    return screen_->Text(row, col, len);
  }

  // Types bytes at the program's keyboard.
  void Send(std::string_view bytes);
  // The terminal changes size: the window size on the pty, SIGWINCH to the
  // program, and the emulator's own size.
  void Resize(int rows, int cols);

  // The terminal hangs up: the harness lets go of its end of the pty, as a
  // closed terminal window does. Nothing more is read from it.
  void HangUp();

  // The terminal stops taking output, as after tcflow(TCOOFF) or a reader
  // that stopped reading; and takes it again.
  void SuspendOutput(bool suspended);

  // What is still waiting to be read on the terminal, read from the
  // harness's own hold on it (after the program has ended).
  std::string ReadPendingInput(int timeout_ms = 1000);
  // The terminal's modes as they are now, and as they were before the
  // program started.
  termios Modes() const;
  const termios& initial_modes() const { return initial_modes_; }
  // The screen's rows and the standard error.
  std::string Describe() const override;
  // The last bytes the program wrote to the terminal, as they came (the
  // last 64 KiB at least; everything for a short run).
  const std::string& raw_tail() const { return raw_tail_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  termios initial_modes_{};
  std::string raw_tail_;
  std::unique_ptr<Screen> screen_;
};

}  // namespace e2e

#endif  // BELLSCAN_TESTS_PTY_SESSION_H_
