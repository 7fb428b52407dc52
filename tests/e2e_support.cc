// GCC 12 sees uninitialized members inside std::regex's own automaton when
// it inlines hard (sanitizer builds); the regular expressions of the tests
// all live here, behind this one exception.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "tests/e2e_support.h"

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace e2e {
namespace {

// "hh:mm:ss a.m." with the hour right-aligned; the hour after midnight is 0.
const std::string kTime = R"(( [0-9]|1[0-2]):[0-5][0-9]:[0-5][0-9] [ap]\.m\.)";
// Only the shape is checked: the day is not held against the month, nor the weekday against the
// date, so "Sunday, February 31, 2024" would match.
const std::string kDate =
    "(Sunday|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday) "
    "(January|February|March|April|May|June|July|August|September|October|November|December) "
    "([1-9]|[12][0-9]|3[01]), [0-9]{4}";

// Built from kTime and kDate when the program starts, so it has to stay below both: constants in
// one file are initialized from top to bottom.
const std::regex kLogLine("Someone called at " + kTime + " on " + kDate);
const std::regex kHistoryLine("         The phone rang on " + kDate + " at " + kTime);

}  // namespace

bool IsLogLine(const std::string& line) { return std::regex_match(line, kLogLine); }
bool IsHistoryLine(const std::string& line) { return std::regex_match(line, kHistoryLine); }
// Compiles the pattern on each call; a malformed one throws std::regex_error instead of giving
// false.
bool FullMatch(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}
bool PartMatch(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// "a\r\nb" gives "a" and "b"; "a\r\n" gives just "a", as the loop stops once at reaches the end of
// the log.
std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(log.substr(at));
      break;
    }
    lines.push_back(log.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Stops at the first bad line, counting from 1. The missing CR LF is looked for before the shape,
// so a torn last line is reported as torn whatever its text.
std::string WholeLinesProblem(const std::string& log) {
  std::size_t at = 0;
  for (int number = 1; at < log.size(); ++number) {
    const std::size_t end = log.find("\r\n", at);
    const std::string line =
        log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (end == std::string::npos) {
      return "line " + std::to_string(number) + " has no CR LF: \"" + line + "\"";
    }
    if (!IsLogLine(line)) {
      return "line " + std::to_string(number) + " is not a ring: \"" + line + "\"";
    }
    at = end + 2;
  }
  return "";
}

std::size_t LogLineCount(const std::string& path) {
  const std::string log = ReadFile(path);
  std::size_t count = 0;
  // Each search starts past the pair just found. An unfinished last line is not counted, though
  // LogLines keeps it: "a\r\nb" counts 1 here and gives two lines there.
  for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) {
    ++count;
  }
  return count;
}

// Looks at both masks, since a signal may wait for the whole process (ShdPnd) or for its main
// thread (SigPnd). A process that is gone has no status file and gives false, the same answer as a
// signal already taken.
bool Pending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool pending = false;
  while (std::getline(status, line)) {
    if (line.rfind("ShdPnd:", 0) != 0 && line.rfind("SigPnd:", 0) != 0) continue;
    // Both labels are 7 characters long, so one offset serves for either; the mask after them is
    // hexadecimal.
    const unsigned long long waiting = std::strtoull(line.c_str() + 7, nullptr, 16);
    // Signal n is bit n - 1: for signal 12 the mask 0x800 shifted right by 11 leaves 1.
    pending = pending || (waiting >> (signal - 1) & 1) != 0;
  }
  return pending;
}

// Unlike Exists, this follows a symbolic link and gives the size of its target.
long long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

bool Catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long caught = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (caught >> (signal - 1) & 1) != 0;
  }
  return false;
}

long ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // strtol skips the blanks before the number and stops at the unit after it.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

DevicePty::DevicePty() {
  if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    // With both ends at -1, ok() is false, path() stays empty and the destructor closes nothing.
    master_ = slave_ = -1;
    return;
  }
  // The program must not inherit the test's hold on either end.
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  path_ = ::ttyname(slave_);
}

DevicePty::~DevicePty() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

bool RingUntil(Session& session, const std::function<bool()>& until, int timeout_ms) {
  session.Signal(SIGUSR1);
  const bool ok = session.WaitUntil(until, timeout_ms);
  // Sent even when the wait timed out, so that the line is not left ringing for whatever the test
  // does next.
  session.Signal(SIGUSR2);
  // The wait stands before ok so that && cannot skip it: the fall is waited for even after a
  // failed ring. With the default timeout the two waits allow 15 and 5 seconds.
  return session.WaitUntil([&] { return !Pending(session.pid(), SIGUSR2); }, 5000) && ok;
}

bool WaitForHandlers(Session& session) {
  return session.WaitUntil(
      [&] { return Catches(session.pid(), SIGUSR2) && Catches(session.pid(), SIGTERM); }, 5000);
}

std::vector<std::string> OutputLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Empty lines are kept: "a\n\nb" gives "a" and "", and drops "b".
  for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(out.substr(at, end - at));
  }
  return lines;
}

}  // namespace e2e
