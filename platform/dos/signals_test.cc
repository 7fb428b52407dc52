#include "platform/dos/signals.h"

#include <gtest/gtest.h>

#include <csignal>


namespace platform {
namespace {

// Installs the program's handlers for one test and puts the old ones back.
class SignalsTest : public testing::Test {
 protected:
  static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGWINCH, SIGPIPE, SIGUSR1, SIGUSR2};
  void SetUp() override {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &old_[i]);
    ClearStopRequest();
    InstallStopSignals();
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
    ClearStopRequest();
  }
  struct sigaction old_[std::size(kSignals)] {};
};

TEST_F(SignalsTest, StopSignalsRequestAStop) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    ClearStopRequest();
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    EXPECT_NE(action.sa_flags & SA_RESTART, 0);
    ASSERT_EQ(std::raise(signal), 0);
    EXPECT_TRUE(StopRequested());
  }
}

TEST_F(SignalsTest, ABrokenPipeAndTheSimulatedLinesSignalsAreNotFatal) {
  for (int signal : {SIGPIPE, SIGUSR1, SIGUSR2}) {
    ASSERT_EQ(std::raise(signal), 0);
  }
  EXPECT_FALSE(StopRequested());
}

TEST_F(SignalsTest, WindowChangeCallsTheHandlerGiven) {
  static int calls = 0;
  calls = 0;
  InstallStopSignals([] { ++calls; });
  ASSERT_EQ(std::raise(SIGWINCH), 0);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform
