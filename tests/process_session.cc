/*
 * Runs a program with no terminal and gathers what it prints. Start opens the streams, hands them
 * to SpawnProgram and keeps the read end of the pipe, from which Pump appends to output_. Pump is
 * also what empties that pipe, so a program that prints more than the pipe holds stalls until Pump
 * is called.
 */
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

// A pipe brings each line as it is written: short steps, a short drain.
ProcessSession::ProcessSession() : Session(20, 50) {}

ProcessSession::~ProcessSession() {
  EndProgram();
  if (out_fd_ >= 0) ::close(out_fd_);
}

bool ProcessSession::Start(const ProcessOptions& options) {
  const std::string binary = options.program.empty() ? BinaryToStart() : options.program;
  if (binary.empty()) return false;
  stderr_fd_ = StderrFile();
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
  const auto close_streams = [&] {
    for (int fd : {in, out[0], out[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  if (in < 0 || out[1] < 0 || stderr_fd_ < 0) {
    error_ = "no standard streams for the program";
    close_streams();
    return false;
  }
  std::vector<std::string> args{binary};
  args.insert(args.end(), options.args.begin(), options.args.end());
  // A session of its own and no controlling terminal, as under a service
  // manager.
  pid_ = SpawnProgram(args, {}, {}, options.cwd, options.before_exec, in, out[1], stderr_fd_, false);
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    close_streams();
    return false;
  }
  ::close(in);
  ::close(out[1]);
  // The write end had to be closed here first, or the pipe would never report its end after the
  // program exits. Without capture out[0] is still -1, and Pump then just waits.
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
    // A closed pipe with nothing left in it may report POLLHUP alone; letting that through makes
    // read return 0 and reach the wait below.
    if (::poll(&pfd, 1, got ? 0 : timeout_ms) <= 0 || (pfd.revents & (POLLIN | POLLHUP)) == 0) {
      break;
    }
    const ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
      // At end of file poll returns at once, so without this wait a caller that loops on Pump
      // would spin.
      if (!got) ::poll(nullptr, 0, timeout_ms);  // the pipe is closed: just wait
      break;
    }
    output_.append(buf, static_cast<std::size_t>(n));
    got = true;
  }
  return got;
}

std::string ProcessSession::Describe() const {
  return "output:\n" + output_ + "exit code " + std::to_string(exit_code()) + "\nstderr:\n" +
         StderrText();
}

}  // namespace e2e
