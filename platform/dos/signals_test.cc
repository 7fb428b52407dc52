#include "platform/dos/signals.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>


namespace platform {
namespace {

// Installs the program's handlers for one test and puts the old ones back.
class SignalsTest : public testing::Test {
 protected:
  static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGWINCH, SIGPIPE, SIGUSR1, SIGUSR2,
                                     SIGXFSZ};
  void SetUp() override {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &old_[i]);
    // As a shell hands them on, whatever the test's own runner ignores.
    std::signal(SIGHUP, SIG_DFL);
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

// Started by nohup, the program keeps the hang-up ignored, as asked.
TEST_F(SignalsTest, AHangUpIgnoredWhenStartedStaysIgnored) {
  std::signal(SIGHUP, SIG_IGN);
  InstallStopSignals();
  ASSERT_EQ(std::raise(SIGHUP), 0);
  EXPECT_FALSE(StopRequested());
  ASSERT_EQ(std::raise(SIGTERM), 0);
  EXPECT_TRUE(StopRequested()) << "SIGTERM still stops it";
}

TEST_F(SignalsTest, ABrokenPipeAFileSizeLimitAndTheSimulatedLinesSignalsAreNotFatal) {
  for (int signal : {SIGPIPE, SIGUSR1, SIGUSR2, SIGXFSZ}) {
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

// The release and continue hooks write a letter each into a pipe, so the
// test sees what a child went through before it stopped or ended.
int hook_pipe = -1;
void ReleaseHook() { [[maybe_unused]] ssize_t n = ::write(hook_pipe, "R", 1); }
void ContinueHook() { [[maybe_unused]] ssize_t n = ::write(hook_pipe, "C", 1); }

// A child with the release signals installed, which then sends itself
// `signal` and, if it lives on, exits with 7.
pid_t ChildRaising(int signal, int pipe_write) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A group of its own, whose parent is outside it: a stop signal to an
    // orphaned group (as the test's own may be) would be discarded.
    ::setpgid(0, 0);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    hook_pipe = pipe_write;
    InstallReleaseSignals(ReleaseHook, ContinueHook);
    ::raise(signal);
    ::_exit(7);
  }
  return pid;
}

std::string Drain(int fd) {
  std::string got;
  char c;
  while (::read(fd, &c, 1) == 1) got += c;
  return got;
}

std::string SignalName(const testing::TestParamInfo<int>& info) {
  std::string name = sigabbrev_np(info.param) != nullptr ? sigabbrev_np(info.param) : "RT";
  return name + std::to_string(info.param);
}

class FatalSignalTest : public testing::TestWithParam<int> {};

TEST_P(FatalSignalTest, GivesTheTerminalBackThenEndsTheProcessByTheSameSignal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ChildRaising(GetParam(), fds[1]);
  ASSERT_GT(pid, 0);
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(Drain(fds[0]), "R");
  ::close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryFatalDefault, FatalSignalTest,
                         testing::Values(SIGQUIT, SIGTRAP, SIGABRT, SIGALRM, SIGSTKFLT, SIGXCPU,
                                         SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS, SIGRTMIN,
                                         SIGRTMAX),
                         SignalName);

class JobStopSignalTest : public testing::TestWithParam<int> {};

TEST_P(JobStopSignalTest, StopGivesTheTerminalBackAndContinueTellsTheProgram) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ChildRaising(GetParam(), fds[1]);
  ASSERT_GT(pid, 0);
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
  EXPECT_EQ(WSTOPSIG(status), GetParam());
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(Drain(fds[0]), "RC");
  ::close(fds[0]);
}

INSTANTIATE_TEST_SUITE_P(EveryStop, JobStopSignalTest, testing::Values(SIGTSTP, SIGTTOU, SIGTTIN),
                         SignalName);

}  // namespace
}  // namespace platform
