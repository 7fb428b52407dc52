// The real program without a terminal, as a service manager runs it:
// standard input from /dev/null, standard output into a pipe.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e_fixture.h"

namespace {

class ServiceE2eTest : public e2e::E2eTest {
 protected:
  void Start(std::vector<std::string> args) {
    StartService(std::move(args));
    AwaitHandlers();  // nothing shows when it is ready, but its handlers do
  }
  // RI up until the pipe has shown `lines` rings, then down.
  bool RingUntil(std::size_t lines) {
    return Ring([&] { return e2e::OutputLines(service().output()).size() >= lines; });
  }
  // Nothing but whole ring lines: no screen, no escape sequences.
  void ExpectOnlyRingLines() {
    const std::string& out = service().output();
    ASSERT_TRUE(out.empty() || out.back() == '\n') << out;
    for (const std::string& line : e2e::OutputLines(out)) {
      EXPECT_TRUE(e2e::IsLogLine(line)) << testing::PrintToString(line);
    }
  }
};

TEST_F(ServiceE2eTest, RingsGoToThePipeAndTheLog) {
  // A wait of a second: RI falls during it, so each ring is one.
  Start({"/WAIT=257"});
  ASSERT_TRUE(RingUntil(1));
  ASSERT_TRUE(RingUntil(2));
  Quit();
  ExpectOnlyRingLines();
  const std::vector<std::string> piped = e2e::OutputLines(service().output());
  ASSERT_EQ(piped.size(), 2u);
  EXPECT_EQ(LogText(), piped[0] + "\r\n" + piped[1] + "\r\n");
  EXPECT_EQ(service().StderrText(), "");
}

class StopSignalE2eTest : public ServiceE2eTest, public testing::WithParamInterface<int> {};

TEST_P(StopSignalE2eTest, EndsCleanly) {
  Start({"/WAIT=256"});
  ASSERT_TRUE(RingUntil(1));  // monitoring, signals in place
  Signal(GetParam());
  ASSERT_TRUE(service().WaitExit());
  EXPECT_EQ(service().exit_code(), 0);
  ExpectOnlyRingLines();
  EXPECT_EQ(e2e::WholeLinesProblem(LogText()), "");
  EXPECT_EQ(service().StderrText(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalE2eTest, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });

TEST_F(ServiceE2eTest, FatalErrorReportIsTheOnlyOutput) {
  Start({"/WAIT=256", "/LOG=\"/sys/RING.LOG\""});
  Signal(SIGUSR1);
  ASSERT_TRUE(service().WaitExit());
  EXPECT_EQ(service().exit_code(), 5);
  EXPECT_TRUE(
      e2e::FullMatch(service().output(), "Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n"))
      << testing::PrintToString(service().output());
}

}  // namespace
