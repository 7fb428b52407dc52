// What the end-to-end tests share besides the two ways of running the
// program: the ring log read back, the shapes of its lines, and what
// /proc tells of the running program.
#ifndef BELLSCAN_TESTS_E2E_SUPPORT_H_
#define BELLSCAN_TESTS_E2E_SUPPORT_H_

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/scratch_dir_testing.h"
#include "tests/session.h"

namespace e2e {

using platform::ReadFile;

bool Exists(const std::string& path);

// A whole log line (without its CR LF), and a line of the on-screen list:
// "hh:mm:ss a.m." with the hour right-aligned, and the date in words.
bool IsLogLine(const std::string& line);
bool IsHistoryLine(const std::string& line);
// The text is the pattern (ECMAScript regular expression), or holds it.
bool FullMatch(const std::string& text, const std::string& pattern);
bool PartMatch(const std::string& text, const std::string& pattern);

// The log's lines split at CR LF. A last line without its CR LF is kept, so
// that a torn line shows.
std::vector<std::string> LogLines(const std::string& log);
// The lines of program output, each without its "\n"; an unfinished last
// line is left out.
std::vector<std::string> OutputLines(const std::string& out);
// An empty text when every line of the log matches kLogLine and ends in
// CR LF; otherwise what is wrong, for the failure message.
std::string WholeLinesProblem(const std::string& log);
// The number of CR LF line ends; 0 for a missing file.
std::size_t LogLineCount(const std::string& path);

// True once the process has a handler of its own for the signal: until
// then a signal would end it.
bool Catches(pid_t pid, int signal);

// True while a signal sent to the process waits to be taken. Two signals
// waiting together are taken lowest number first, whatever order they were
// sent in, so a fall of RI (SIGUSR2) must be taken before the next rise
// (SIGUSR1) is sent.
bool Pending(pid_t pid, int signal);

// The file's size in bytes; 0 for a missing file.
long long FileSize(const std::string& path);

// Resident memory of a running process, in KiB; -1 when unknown.
long ResidentKib(pid_t pid);

// A pseudo-terminal that stands in for a modem's device: the program is
// given path(), and the test looks at what it made of the device through
// slave(). Both ends are closed with it.
class DevicePty {
 public:
  DevicePty();
  ~DevicePty();
  DevicePty(const DevicePty&) = delete;
  DevicePty& operator=(const DevicePty&) = delete;

  // False when no pseudo-terminal could be had.
  bool ok() const { return slave_ >= 0; }
  const std::string& path() const { return path_; }
  int master() const { return master_; }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// RI up (SIGUSR1) until `until` holds, then down (SIGUSR2), and waits
// until the program has taken the fall; false when a wait timed out.
bool RingUntil(Session& session, const std::function<bool()>& until, int timeout_ms = 15000);

// Waits until the program has its ring and stop handlers in place: nothing
// else shows that it is ready when it has no screen.
bool WaitForHandlers(Session& session);

}  // namespace e2e

#endif  // BELLSCAN_TESTS_E2E_SUPPORT_H_
