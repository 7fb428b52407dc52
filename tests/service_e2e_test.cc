// The real program without a terminal, as a service manager runs it:
// standard input from /dev/null, standard output into a pipe.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/process_session.h"

namespace {

class ServiceE2eTest : public testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "output:\n" << session_.output() << "stderr:\n" << session_.StderrText();
    }
  }
  void Start(std::vector<std::string> args) {
    e2e::ProcessOptions options;
    options.args = {"/DEV=SIM"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.cwd = dir_.path();
    ASSERT_TRUE(session_.Start(options)) << session_.error();
    // Nothing shows when it is ready, but its handlers do.
    ASSERT_TRUE(e2e::WaitForHandlers(session_)) << "the program never took its signals";
  }
  // RI up until the pipe has shown `lines` rings, then down.
  bool RingUntil(std::size_t lines) {
    return e2e::RingUntil(
        session_, [&] { return e2e::OutputLines(session_.output()).size() >= lines; });
  }
  // Nothing but whole ring lines: no screen, no escape sequences.
  void ExpectOnlyRingLines() {
    const std::string& out = session_.output();
    ASSERT_TRUE(out.empty() || out.back() == '\n') << out;
    for (const std::string& line : e2e::OutputLines(out)) {
      EXPECT_TRUE(e2e::IsLogLine(line)) << testing::PrintToString(line);
    }
  }

  e2e::ScratchDir dir_;
  std::string log_ = dir_.File("RING.LOG");
  e2e::ProcessSession session_;
};

TEST_F(ServiceE2eTest, RingsGoToThePipeAndTheLog) {
  // A wait of a second: RI falls during it, so each ring is one.
  Start({"/WAIT=257"});
  ASSERT_TRUE(RingUntil(1));
  ASSERT_TRUE(RingUntil(2));
  session_.Signal(SIGTERM);
  ASSERT_TRUE(session_.WaitExit());
  EXPECT_EQ(session_.exit_code(), 0);
  ExpectOnlyRingLines();
  const std::vector<std::string> piped = e2e::OutputLines(session_.output());
  ASSERT_EQ(piped.size(), 2u);
  EXPECT_EQ(e2e::ReadFile(log_), piped[0] + "\r\n" + piped[1] + "\r\n");
  EXPECT_EQ(session_.StderrText(), "");
}

class StopSignalE2eTest : public ServiceE2eTest, public testing::WithParamInterface<int> {};

TEST_P(StopSignalE2eTest, EndsCleanly) {
  Start({"/WAIT=256"});
  ASSERT_TRUE(RingUntil(1));  // monitoring, signals in place
  session_.Signal(GetParam());
  ASSERT_TRUE(session_.WaitExit());
  EXPECT_EQ(session_.exit_code(), 0);
  ExpectOnlyRingLines();
  EXPECT_EQ(e2e::WholeLinesProblem(e2e::ReadFile(log_)), "");
  EXPECT_EQ(session_.StderrText(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalE2eTest, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });

TEST_F(ServiceE2eTest, FatalErrorReportIsTheOnlyOutput) {
  Start({"/WAIT=256", "/LOG=\"/sys/RING.LOG\""});
  session_.Signal(SIGUSR1);
  ASSERT_TRUE(session_.WaitExit());
  EXPECT_EQ(session_.exit_code(), 5);
  EXPECT_TRUE(
      e2e::FullMatch(session_.output(), "Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n"))
      << testing::PrintToString(session_.output());
}

}  // namespace
