/*
 * Runs a program on a pseudo-terminal and plays the person in front of it. Start opens the
 * terminal and spawns the program on the slave side; Send writes keys to the master, and Pump
 * feeds what comes back to screen_, where WaitForText looks for it. The session keeps the slave
 * open too, so that it can read the terminal's modes and unread input. The free functions below do
 * the spawning, waiting and reaping, and the session without a terminal spawns through them as
 * well.
 */
#include "tests/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace e2e {

namespace {

constexpr std::size_t kRawTailKept = 64 * 1024;

void SetCloseOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

std::string EnvName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

PtySession::PtySession() : Session(50, 100), screen_(std::make_unique<Screen>(25, 80)) {}

PtySession::~PtySession() {
  EndProgram();
  for (int fd : {master_, slave_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool PtySession::Start(const PtyOptions& options) {
  const std::string binary = BinaryToStart();
  if (binary.empty()) return false;
  const std::string program = options.program.empty() ? binary : options.program;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.cols);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    error_ = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  ::tcgetattr(slave_, &initial_modes_);
  stderr_fd_ = StderrFile();
  if (stderr_fd_ < 0) {
    error_ = "no temporary file for standard error";
    return false;
  }
  // The child gets its streams through dup2, whose copies stay open across exec. If the master
  // itself leaked into the program, the terminal could not hang up while the program lived.
  for (int fd : {master_, slave_}) SetCloseOnExec(fd);
  screen_->Resize(options.rows, options.cols);
  const int master = master_;
  // What is written to the master reaches the program as typed input, which is where a terminal's
  // answers belong.
  screen_->SetReply([master](std::string_view reply) {
    if (::write(master, reply.data(), reply.size()) < 0) return;
  });
  std::vector<std::string> args{program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  pid_ = SpawnProgram(args, {"TERM=xterm", "BELLSCAN=" + binary}, options.env, options.cwd, options.before_exec, slave_,
                      slave_, stderr_fd_, true);
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool PtySession::Pump(int timeout_ms) {
  bool got = false;
  if (master_ < 0) {
    ::poll(nullptr, 0, timeout_ms);
    return false;
  }
  char buf[8192];
  for (;;) {
    pollfd pfd{master_, POLLIN, 0};
    if (::poll(&pfd, 1, got ? 0 : timeout_ms) <= 0 || (pfd.revents & POLLIN) == 0) break;
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    screen_->Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    raw_tail_.append(buf, static_cast<std::size_t>(n));
    // Trimming waits until 128 KiB have gathered and then keeps the last 64 KiB, so the costly
    // move to the front is not made on every read.
    if (raw_tail_.size() > 2 * kRawTailKept) raw_tail_.erase(0, raw_tail_.size() - kRawTailKept);
    got = true;
  }
  return got;
}

bool PtySession::WaitForText(int row, int col, std::string_view text, int timeout_ms) {
  return WaitUntil(
      [&] {
        // Count cells by characters, not bytes.
        int cells = 0;
        // UTF-8 continuation bytes have 10 as their top bits and are not counted: "é" is C3 A9,
        // where C3 counts and A9 does not, so it takes one cell.
        for (unsigned char c : text) cells += (c & 0xC0) != 0x80;
        return screen_->Text(row, col, cells) == text;
      },
      timeout_ms);
}

void PtySession::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The size is set before the signal, so a program that asks for it on SIGWINCH gets the new one.
void PtySession::Resize(int rows, int cols) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  ::ioctl(master_, TIOCSWINSZ, &size);
  screen_->Resize(rows, cols);
  Signal(SIGWINCH);
}

void PtySession::SuspendOutput(bool suspended) {
  if (slave_ >= 0) ::tcflow(slave_, suspended ? TCOOFF : TCOON);
}

void PtySession::HangUp() {
  // The harness's own hold on the terminal side would keep it from hanging
  // up; both ends go.
  for (int* fd : {&slave_, &master_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool PumpUntil(const std::function<bool()>& pred, const std::function<void(int)>& pump,
               int timeout_ms, int step_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is tested before the clock, so one that already holds succeeds even with a
  // timeout of 0, and it gets a last look after the final pump. With 120 ms and steps of 50, the
  // pumps are given 50, 50 and about 20.
  while (!pred()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pump(static_cast<int>(std::min<long long>(left, step_ms)));
  }
  return true;
}

// Pumps while it waits, since a child blocked on a full pipe or terminal could never exit. Once
// the child is reaped, it reads on until drain_ms pass with no output. On false the child has not
// been reaped and status means nothing.
bool ReapChild(pid_t pid, int& status, const std::function<bool(int)>& pump, int timeout_ms,
               int drain_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() >= deadline) return false;
    pump(20);
  }
  while (pump(drain_ms)) {
  }
  return true;
}

int StderrFile() {
  FILE* err = std::tmpfile();
  if (err == nullptr) return -1;
  // tmpfile's file has no name left to clean up; the duplicate keeps it alive after fclose. The
  // caller owns the descriptor.
  const int fd = ::dup(fileno(err));
  std::fclose(err);
  if (fd >= 0) SetCloseOnExec(fd);
  return fd;
}

// The environment is built afresh: base, a few variables passed on from the tests, then extra,
// which wins. args[0] must be a path, because execve does not search PATH.
pid_t SpawnProgram(const std::vector<std::string>& args, const std::vector<std::string>& base,
                   const std::vector<std::string>& extra, const std::string& cwd,
                   const std::function<void()>& before_exec, int in, int out, int err, bool tty) {
  // Everything the child needs is made before the fork; after it, only
  // calls that are safe there.
  std::vector<std::string> argv_text = args;
  std::vector<std::string> env = base;
  for (const char* name : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  bool has_locale = false;
  for (const std::string& entry : extra) {
    const std::string name = EnvName(entry);
    if (name == "LANG" || name == "LC_ALL" || name == "LC_CTYPE") has_locale = true;
    // Replaces rather than adds: TERM=dumb in extra removes TERM=xterm from base, so the name does
    // not appear twice.
    std::erase_if(env, [&name](const std::string& e) { return EnvName(e) == name; });
    env.push_back(entry);
  }
  if (!has_locale) env.push_back("LANG=C.UTF-8");
  std::vector<char*> argv, envp;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setsid();
  // Only a session leader without a terminal can take one as its controlling terminal, hence
  // setsid first.
  if (tty) ::ioctl(in, TIOCSCTTY, 0);
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  // Blocked and ignored signals survive exec, so the tests' own settings would otherwise carry
  // over into the program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
  if (::chdir(cwd.c_str()) != 0) ::_exit(126);
  // Comes after the resets, so signal settings made here reach the program.
  if (before_exec) before_exec();
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

// Follows the shell's convention: a program killed by SIGTERM, signal 15, gives 143.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Takes what was sent but the program has not read. In canonical mode the terminal hands over
// finished lines only.
std::string PtySession::ReadPendingInput(int timeout_ms) {
  std::string got;
  char buf[256];
  for (int wait = timeout_ms;; wait = 0) {
    pollfd pfd{slave_, POLLIN, 0};
    if (::poll(&pfd, 1, wait) <= 0 || (pfd.revents & POLLIN) == 0) break;
    const ssize_t n = ::read(slave_, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

termios PtySession::Modes() const {
  termios modes{};
  ::tcgetattr(slave_, &modes);
  return modes;
}

// pread leaves the file offset alone. The child's standard error shares that offset, so moving it
// would change where the program writes next.
std::string ReadWholeFile(int fd) {
  std::string out;
  if (fd < 0) return out;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

std::string PtySession::Describe() const {
  std::string text = "screen:\n";
  for (int row = 1; row <= screen_->rows(); ++row) text += Text(row) + "\n";
  return text + "stderr:\n" + StderrText();
}

}  // namespace e2e
