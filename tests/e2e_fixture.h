// The base of every end-to-end test: the real program, started in a scratch
// directory of the test's own and on the simulated line, either in a
// pseudo-terminal read back through libvterm or as a service on pipes.
//
// A new end-to-end test:
//
//   class WidgetE2eTest : public e2e::E2eTest {};
//
//   TEST_F(WidgetE2eTest, RingIsLogged) {
//     StartTerminal({"/WAIT=257"});  // or StartService({...}), then AwaitHandlers()
//     AwaitMonitor();                // the monitor screen is up
//     ASSERT_TRUE(Ring([&] { return Logged() >= 1; }));  // RI up until, then down
//     Quit();                        // "q" (a service: SIGTERM), exit code 0
//     EXPECT_EQ(e2e::WholeLinesProblem(LogText()), "");
//   }
//
// terminal() is the screen, the keyboard and the window; service() the
// piped output; session() either. "/DEV=SIM" goes first unless the test
// names a device itself (/DEV=, -dev:, --dev, or a device word such as
// /dev/pts/3 or SIM), so that no test reaches a
// host serial port by accident; e2e::DevicePty is a pseudo-terminal to name.
// A failing test reports the screen (or the output), the standard error and
// the log. A test that writes much and syncs every line takes its scratch
// directory in memory: E2eTest(platform::ScratchDir::Backing::kMemory).
// Tables of cases (TEST_P) name each case with a name generator.
#ifndef BELLSCAN_TESTS_E2E_FIXTURE_H_
#define BELLSCAN_TESTS_E2E_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/scratch_dir_testing.h"
#include "tests/e2e_support.h"
#include "tests/process_session.h"
#include "tests/pty_session.h"

namespace e2e {

// Every member has its initializer, so that a test names only what it
// changes: StartTerminal({}, {.env = {"LANG=C"}}).
struct TerminalSetup {
  // NAME=value entries over the session's small clean environment.
  std::vector<std::string> env{};
  int rows = 25;
  int cols = 80;
  // Runs in the child just before the program starts.
  std::function<void()> before_exec{};
  // What runs in the terminal instead of the program (a job-control shell
  // where the test types the command that starts it as $BELLSCAN); its
  // args are left as they are.
  std::string program{};
};

struct ServiceSetup {
  std::function<void()> before_exec{};
  // What runs instead of the program (a shell that runs a documented
  // command line, which names the program itself); its args are left as
  // they are.
  std::string program{};
  // Standard output to a pipe the test reads; otherwise /dev/null.
  bool capture_stdout = true;
};

class E2eTest : public testing::Test {
 protected:
  explicit E2eTest(platform::ScratchDir::Backing backing = platform::ScratchDir::Backing::kDisk);
  void TearDown() override;

  // The program with args, in the scratch directory. A test may start it
  // again after it has ended; the earlier run is gone then.
  void StartTerminal(std::vector<std::string> args, TerminalSetup setup = {});
  void StartService(std::vector<std::string> args, ServiceSetup setup = {});

  // The monitor screen is up once the marker is on its track.
  void AwaitMonitor(std::string_view marker = "○");
  // The program has its ring and stop handlers: a service shows nothing
  // else when it is ready.
  void AwaitHandlers();

  // RI up until `until` holds, then down, and the fall taken; false when a
  // wait timed out.
  bool Ring(const std::function<bool()>& until, int timeout_ms = 15000);
  void Signal(int signal) { session().Signal(signal); }
  bool WaitUntil(const std::function<bool()>& pred, int timeout_ms = 15000) {
    return session().WaitUntil(pred, timeout_ms);
  }
  // A key in a terminal, SIGTERM to a service; then the end, with exit
  // code 0.
  void Quit();
  // A service still running is sent SIGTERM and waited for, whatever it
  // then says: for a TearDown that stops the peers it talks to.
  void EndService();

  // The log in the scratch directory (RING.LOG, the program's default).
  std::string LogText() const { return ReadFile(log_); }
  std::size_t Logged() const { return LogLineCount(log_); }

  Session& session();
  PtySession& terminal();
  ProcessSession& service();

  platform::ScratchDir dir_;
  const std::string log_;

 private:
  std::vector<std::string> WithLine(std::vector<std::string> args) const;

  std::unique_ptr<PtySession> terminal_;
  std::unique_ptr<ProcessSession> service_;
};

}  // namespace e2e

#endif  // BELLSCAN_TESTS_E2E_FIXTURE_H_
