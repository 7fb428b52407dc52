#include "tests/process_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/pty_session.h"

namespace e2e {

ProcessSession::~ProcessSession() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {out_fd_, stderr_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool ProcessSession::Start(const ProcessOptions& options) {
  if (pid_ > 0) {
    error_ = "already started";
    return false;
  }
  const std::string binary = PtySession::BinaryPath();
  if (::access(binary.c_str(), X_OK) != 0) {
    error_ = "no program at " + binary;
    return false;
  }
  FILE* err = std::tmpfile();
  if (err == nullptr) {
    error_ = "no temporary file for standard error";
    return false;
  }
  stderr_fd_ = ::dup(fileno(err));
  std::fclose(err);
  int out[2] = {-1, -1};
  if (options.capture_stdout) {
    if (::pipe2(out, O_CLOEXEC) != 0) {
      error_ = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
  } else {
    out[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0 || out[1] < 0 || stderr_fd_ < 0) {
    error_ = "no standard streams for the program";
    return false;
  }
  ::fcntl(stderr_fd_, F_SETFD, FD_CLOEXEC);

  std::vector<std::string> args{binary};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env{"LANG=C.UTF-8"};
  for (const char* name : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = options.cwd;
  const std::function<void()> before_exec = options.before_exec;
  const int err_fd = stderr_fd_;

  pid_ = ::fork();
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    // A session of its own and no controlling terminal, as under a service
    // manager.
    ::setsid();
    ::dup2(in, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (before_exec) before_exec();
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in);
  ::close(out[1]);
  out_fd_ = out[0];
  return true;
}

bool ProcessSession::Pump(int timeout_ms) {
  if (out_fd_ < 0) {
    ::poll(nullptr, 0, timeout_ms);
    return false;
  }
  bool got = false;
  char buf[8192];
  for (;;) {
    pollfd pfd{out_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, got ? 0 : timeout_ms) <= 0 || (pfd.revents & (POLLIN | POLLHUP)) == 0) {
      break;
    }
    const ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
      if (!got) ::poll(nullptr, 0, timeout_ms);  // the pipe is closed: just wait
      break;
    }
    output_.append(buf, static_cast<std::size_t>(n));
    got = true;
  }
  return got;
}

bool ProcessSession::WaitUntil(const std::function<bool()>& pred, int timeout_ms) {
  return PumpUntil(pred, [this](int ms) { Pump(ms); }, timeout_ms, 20);
}

void ProcessSession::Signal(int signal) {
  if (pid_ > 0 && !exited_) ::kill(pid_, signal);
}

bool ProcessSession::WaitExit(int timeout_ms) {
  if (pid_ <= 0) return false;
  if (!exited_ && !ReapChild(pid_, status_, [this](int ms) { return Pump(ms); }, timeout_ms, 50)) {
    return false;
  }
  exited_ = true;
  return true;
}

int ProcessSession::exit_code() const { return exited_ ? ExitCodeOf(status_) : -1; }

std::string ProcessSession::StderrText() const { return ReadWholeFile(stderr_fd_); }

}  // namespace e2e
