#include "tests/e2e_fixture.h"

#include <signal.h>
#include <strings.h>
#include <sys/stat.h>

#include <utility>

namespace e2e {

E2eTest::E2eTest(platform::ScratchDir::Backing backing)
    : dir_(backing), log_(dir_.File("RING.LOG")) {}

void E2eTest::TearDown() {
  if (!HasFailure() || (!terminal_ && !service_)) return;
  // A service that was not asked to end is given a moment to show why.
  if (service_) service_->WaitExit(100);
  const std::string log = LogText();
  ADD_FAILURE() << session().Describe() << "log:\n"
                << (Exists(log_) ? testing::PrintToString(log) : "(none)");
}

std::vector<std::string> E2eTest::WithLine(std::vector<std::string> args) const {
  // /DEV=, -dev:, --dev=x or --dev x, in any case, or a device word.
  for (const std::string& arg : args) {
    std::size_t name = 0;
    if (arg.rfind("--", 0) == 0) {
      name = 2;
    } else if (!arg.empty() && (arg[0] == '/' || arg[0] == '-')) {
      name = 1;
    }
    // A device as an argument of its own: a path under /dev, a remote
    // port, the simulated line, or a name under /dev of a device there.
    struct stat st;
    if (arg.rfind("/dev/", 0) == 0 || ::strncasecmp(arg.c_str(), "rfc2217://", 10) == 0 ||
        ::strcasecmp(arg.c_str(), "SIM") == 0 ||
        (name == 0 && !arg.empty() && ::stat(("/dev/" + arg).c_str(), &st) == 0 &&
         S_ISCHR(st.st_mode))) {
      return args;
    }
    if (name == 0 || ::strncasecmp(arg.c_str() + name, "DEV", 3) != 0) continue;
    const char after = arg.c_str()[name + 3];
    if (after == '=' || after == ':' || (name == 2 && after == 0)) return args;
  }
  args.insert(args.begin(), "/DEV=SIM");
  return args;
}

void E2eTest::StartTerminal(std::vector<std::string> args, TerminalSetup setup) {
  ASSERT_FALSE(dir_.path().empty()) << "no scratch directory";
  service_.reset();
  // A session made beforehand (to watch its screen from the first byte) is
  // the one started.
  if (!terminal_ || terminal_->pid() > 0) terminal_ = std::make_unique<PtySession>();
  PtyOptions options;
  options.program = std::move(setup.program);
  options.args = options.program.empty() ? WithLine(std::move(args)) : std::move(args);
  options.env = std::move(setup.env);
  options.cwd = dir_.path();
  options.rows = setup.rows;
  options.cols = setup.cols;
  options.before_exec = std::move(setup.before_exec);
  ASSERT_TRUE(terminal_->Start(options)) << terminal_->error();
}

void E2eTest::StartService(std::vector<std::string> args, ServiceSetup setup) {
  ASSERT_FALSE(dir_.path().empty()) << "no scratch directory";
  terminal_.reset();
  if (!service_ || service_->pid() > 0) service_ = std::make_unique<ProcessSession>();
  ProcessOptions options;
  options.program = std::move(setup.program);
  options.args = options.program.empty() ? WithLine(std::move(args)) : std::move(args);
  options.cwd = dir_.path();
  options.capture_stdout = setup.capture_stdout;
  options.before_exec = std::move(setup.before_exec);
  ASSERT_TRUE(service_->Start(options)) << service_->error();
}

void E2eTest::AwaitMonitor(std::string_view marker) {
  ASSERT_TRUE(terminal().WaitUntil([&] {
    return terminal().Text(4, 20, 41).find(marker) != std::string::npos;
  })) << "no monitor screen";
}

void E2eTest::AwaitHandlers() {
  ASSERT_TRUE(WaitForHandlers(session())) << "the program never took its signals";
}

bool E2eTest::Ring(const std::function<bool()>& until, int timeout_ms) {
  return RingUntil(session(), until, timeout_ms);
}

void E2eTest::Quit() {
  if (terminal_) {
    terminal_->Send("q");
  } else {
    session().Signal(SIGTERM);
  }
  ASSERT_TRUE(session().WaitExit(10000));
  EXPECT_EQ(session().exit_code(), 0);
}

void E2eTest::EndService() {
  if (!service_ || service_->pid() <= 0 || service_->exited()) return;
  service_->Signal(SIGTERM);
  service_->WaitExit();
}

Session& E2eTest::session() {
  if (terminal_) return *terminal_;
  return service();
}

PtySession& E2eTest::terminal() {
  // Made before the start for a test that watches the screen from the
  // first byte.
  if (!terminal_) {
    EXPECT_FALSE(service_) << "a service has no terminal";
    terminal_ = std::make_unique<PtySession>();
  }
  return *terminal_;
}

ProcessSession& E2eTest::service() {
  if (!service_) {
    EXPECT_FALSE(terminal_) << "a terminal session has no piped output";
    service_ = std::make_unique<ProcessSession>();
  }
  return *service_;
}

}  // namespace e2e
