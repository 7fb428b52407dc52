/*
 * Covers what a session needs whichever way the program runs: finding the binary, waiting,
 * signalling, reaping and reading standard error back. A derived class gets the path from
 * BinaryToStart() and has to set pid_ and stderr_fd_, on which the rest depends. Once exited_ is
 * set the child has been reaped, so neither a kill nor a wait uses pid_ again.
 */
#include "tests/session.h"

#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>

#include "tests/pty_session.h"

namespace e2e {

// The derived part is already gone here, so the end must not go through the virtual Pump();
// EndProgram() kills and reaps directly.
Session::~Session() {
  EndProgram();
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

std::string Session::BinaryPath() {
  if (const char* path = std::getenv("BELLSCAN_BINARY"); path != nullptr && *path != 0) {
    return path;
  }
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "./bellscan";
  std::string dir(self, static_cast<std::size_t>(n));
  return dir.substr(0, dir.rfind('/') + 1) + "bellscan";
}

std::string Session::BinaryToStart() {
  // pid_ stays set after the program has ended, so a second start is refused even then.
  if (pid_ > 0) {
    error_ = "already started";
    return "";
  }
  const std::string binary = BinaryPath();
  if (::access(binary.c_str(), X_OK) != 0) {
    error_ = "no program at " + binary;
    return "";
  }
  return binary;
}

void Session::EndProgram() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    exited_ = true;
  }
}

bool Session::WaitUntil(const std::function<bool()>& pred, int timeout_ms) {
  return PumpUntil(pred, [this](int ms) { Pump(ms); }, timeout_ms, step_ms_);
}

void Session::Signal(int signal) {
  if (pid_ > 0 && !exited_) ::kill(pid_, signal);
}

bool Session::WaitExit(int timeout_ms) {
  if (pid_ <= 0) return false;
  // The last output may still be on its way.
  if (!exited_ &&
      !ReapChild(pid_, status_, [this](int ms) { return Pump(ms); }, timeout_ms, drain_ms_)) {
    return false;
  }
  exited_ = true;
  return true;
}

// status_ starts at 0, which would read as a clean exit, hence the check.
int Session::exit_code() const { return exited_ ? ExitCodeOf(status_) : -1; }

namespace {

// Where the start-up line stands in text (its "<6>" too, when the test
// named standard error the journal's stream): the first line that is one.
// A network line's first connection may be told before it.
bool FindStartLine(const std::string& text, std::size_t& at, std::size_t& length) {
  static const std::regex start("(<6>)?bellscan [0-9][^ \n]* watching [^\n]*\n");
  for (std::size_t from = 0; from < text.size();) {
    std::smatch match;
    const auto begin = text.begin() + static_cast<std::ptrdiff_t>(from);
    // match_continuous ties the match to from, which stands at a line's start, so the same words
    // in mid-line do not count.
    if (std::regex_search(begin, text.end(), match, start,
                          std::regex_constants::match_continuous)) {
      at = from;
      length = static_cast<std::size_t>(match.length(0));
      return true;
    }
    from = text.find('\n', from);
    if (from == std::string::npos) break;
    ++from;
  }
  return false;
}

}  // namespace

std::string Session::StderrText() const {
  std::string text = ReadWholeFile(stderr_fd_);
  std::size_t at = 0, length = 0;
  if (FindStartLine(text, at, length)) text.erase(at, length);
  return text;
}

std::string Session::StartLine() const {
  const std::string text = ReadWholeFile(stderr_fd_);
  std::size_t at = 0, length = 0;
  // length counts the line feed, so one less leaves it out; a "<6>" in front stays.
  return FindStartLine(text, at, length) ? text.substr(at, length - 1) : "";
}

}  // namespace e2e
