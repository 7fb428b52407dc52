// What both ways of running the real program offer a test: its output
// pumped while waiting, signals, its end and its standard error.
#ifndef BELLSCAN_TESTS_SESSION_H_
#define BELLSCAN_TESTS_SESSION_H_

#include <sys/types.h>

#include <functional>
#include <string>

namespace e2e {

class Session {
 public:
  virtual ~Session() = default;

  // Reads whatever the program writes within timeout_ms; true when
  // something came.
  virtual bool Pump(int timeout_ms) = 0;
  // Pumps until pred holds; false when it still does not after timeout_ms.
  virtual bool WaitUntil(const std::function<bool()>& pred, int timeout_ms) = 0;
  virtual void Signal(int signal) = 0;
  // Waits for the program to end, pumping its last output; false on
  // timeout.
  virtual bool WaitExit(int timeout_ms) = 0;
  // The exit code, or 128 + signal when a signal ended it; -1 before.
  virtual int exit_code() const = 0;
  // Everything the program wrote to its standard error.
  virtual std::string StderrText() const = 0;
  // What the program showed and wrote, for a failing test's report.
  virtual std::string Describe() const = 0;
  virtual pid_t pid() const = 0;
};

}  // namespace e2e

#endif  // BELLSCAN_TESTS_SESSION_H_
