// What both ways of running the real program share: the program's process,
// its output pumped while the test waits, signals, its end and its standard
// error (kept in a file of its own so that sanitizer reports stay readable).
#ifndef BELLSCAN_TESTS_SESSION_H_
#define BELLSCAN_TESTS_SESSION_H_

#include <sys/types.h>

#include <functional>
#include <string>

namespace e2e {

class Session {
 public:
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The program under test: $BELLSCAN_BINARY, or bellscan next to the test.
  static std::string BinaryPath();

  // Why the last start failed.
  const std::string& error() const { return error_; }

  // Reads whatever the program writes within timeout_ms; true when
  // something came.
  virtual bool Pump(int timeout_ms) = 0;
  // Pumps until pred holds; false when it still does not after timeout_ms.
  // The waits' defaults here and in the kit are patient: a wait ends as soon
  // as what it waits for holds, and a small machine under a sanitizer with
  // other tests beside it can take seconds over what is quick at a desk.
  bool WaitUntil(const std::function<bool()>& pred, int timeout_ms = 15000);
  void Signal(int signal);
  // Waits for the program to end, pumping its last output; false on
  // timeout.
  bool WaitExit(int timeout_ms = 20000);
  bool exited() const { return exited_; }
  // The exit code, or 128 + signal when a signal ended it; -1 before.
  int exit_code() const;
  // Everything the program wrote to its standard error but the start-up
  // line a service writes once set up ("bellscan 1.0 watching COM1 on ..."),
  // which StartLine() has: tests of what a run tells look at the rest.
  std::string StderrText() const;
  // The start-up line without its line feed; empty when there was none.
  std::string StartLine() const;
  // What the program showed and wrote, for a failing test's report.
  virtual std::string Describe() const = 0;
  pid_t pid() const { return pid_; }

 protected:
  // step_ms: how long one pump waits while the test waits for something;
  // drain_ms: how long the output must stay quiet after the end.
  Session(int step_ms, int drain_ms) : step_ms_(step_ms), drain_ms_(drain_ms) {}
  // The program's path, or empty (with error()) when it cannot be started:
  // it was started already, or there is no program.
  std::string BinaryToStart();
  // Kills a program that is still running and waits for it.
  void EndProgram();

  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  std::string error_;

 private:
  const int step_ms_;
  const int drain_ms_;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace e2e

#endif  // BELLSCAN_TESTS_SESSION_H_
