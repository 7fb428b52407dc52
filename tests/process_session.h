// The real program without a terminal, as a service runs it: standard input
// from /dev/null, standard output into a pipe (or /dev/null), standard error
// kept in a file for the sanitizers' reports.
#ifndef BELLSCAN_TESTS_PROCESS_SESSION_H_
#define BELLSCAN_TESTS_PROCESS_SESSION_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/session.h"

namespace e2e {

struct ProcessOptions {
  std::vector<std::string> args;
  // What runs instead of the program under test (args follow it): a shell
  // that runs a command line as it stands in the documentation.
  std::string program;
  std::string cwd = ".";
  // Standard output to a pipe that the session reads; otherwise /dev/null.
  bool capture_stdout = true;
  // Runs in the child just before the program is started, after its signals
  // are back to their defaults.
  std::function<void()> before_exec;
};

class ProcessSession : public Session {
 public:
  ProcessSession() = default;
  ~ProcessSession() override;
  ProcessSession(const ProcessSession&) = delete;
  ProcessSession& operator=(const ProcessSession&) = delete;

  bool Start(const ProcessOptions& options);
  const std::string& error() const { return error_; }

  bool Pump(int timeout_ms) override;
  bool WaitUntil(const std::function<bool()>& pred, int timeout_ms = 5000) override;
  const std::string& output() const { return output_; }

  void Signal(int signal) override;
  bool WaitExit(int timeout_ms = 10000) override;
  bool exited() const { return exited_; }
  int exit_code() const override;
  std::string StderrText() const override;
  // The output, the exit code and the standard error.
  std::string Describe() const override;
  pid_t pid() const override { return pid_; }

 private:
  int out_fd_ = -1;
  int stderr_fd_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string output_;
  std::string error_;
};

}  // namespace e2e

#endif  // BELLSCAN_TESTS_PROCESS_SESSION_H_
