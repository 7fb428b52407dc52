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
  ProcessSession();
  ~ProcessSession() override;

  bool Start(const ProcessOptions& options);

  bool Pump(int timeout_ms) override;
  const std::string& output() const { return output_; }
  // The output, the exit code and the standard error.
  std::string Describe() const override;

 private:
  int out_fd_ = -1;
  std::string output_;
};

}  // namespace e2e

#endif  // BELLSCAN_TESTS_PROCESS_SESSION_H_
