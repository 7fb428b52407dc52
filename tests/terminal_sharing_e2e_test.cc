// The terminal is the user's, shared with the shell: a terminal that takes
// no output holds nothing up, every signal that stops or ends the program
// gives the terminal back first, and a job in the background leaves it
// alone until it is brought forward, as less and vim do.
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e_fixture.h"

namespace {

constexpr std::string_view kTitle = "BellScan: the Telephone Ring Logger";

bool Raw(const termios& modes) { return (modes.c_lflag & (ICANON | ECHO)) == 0; }

// The terminal as the user had it: the same modes as before the program.
void ExpectModesAsBefore(e2e::PtySession& terminal) {
  const termios now = terminal.Modes(), before = terminal.initial_modes();
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(std::memcmp(now.c_cc, before.c_cc, sizeof now.c_cc), 0);
}

// What the program last said to the terminal hands it back: the last
// autowrap switch is on again, and the cursor was shown after it was hidden.
void ExpectHandedBack(e2e::PtySession& terminal) {
  const std::string& raw = terminal.raw_tail();
  EXPECT_NE(raw.rfind("\x1b[?7h"), std::string::npos);
  EXPECT_TRUE(raw.rfind("\x1b[?7l") == std::string::npos ||
              raw.rfind("\x1b[?7h") > raw.rfind("\x1b[?7l"));
  EXPECT_TRUE(raw.rfind("\x1b[?25l") == std::string::npos ||
              raw.rfind("\x1b[?25h") > raw.rfind("\x1b[?25l"));
  EXPECT_TRUE(terminal.screen().cursor_visible());
}

class TerminalSharingE2eTest : public e2e::E2eTest {
 protected:
  bool ScreenHas(std::string_view text) {
    for (int row = 1; row <= terminal().screen().rows(); ++row) {
      if (terminal().Text(row).find(text) != std::string::npos) return true;
    }
    return false;
  }
  bool HistoryShows(int rings) {
    return terminal().Text(4 + rings).find("The phone rang") != std::string::npos;
  }
};

// --- A terminal that takes no output ----------------------------------

class StalledOutputE2eTest : public TerminalSharingE2eTest,
                             public testing::WithParamInterface<bool> {};

TEST_P(StalledOutputE2eTest, RingsAreLoggedAndTheScreenCatchesUpAndItStillEnds) {
  const bool by_key = GetParam();
  StartTerminal({"/WAIT=257"});
  AwaitMonitor();
  terminal().SuspendOutput(true);
  ASSERT_TRUE(Ring([&] { return Logged() >= 1; })) << "the first ring was not logged";
  ASSERT_TRUE(Ring([&] { return Logged() >= 2; })) << "the second ring was not logged";
  EXPECT_EQ(e2e::WholeLinesProblem(LogText()), "");
  EXPECT_FALSE(HistoryShows(1)) << "the terminal took output while suspended";

  // The frames made meanwhile come as one, showing the screen as it is now.
  terminal().SuspendOutput(false);
  ASSERT_TRUE(WaitUntil([&] { return HistoryShows(1) && HistoryShows(2); }));
  // The second ring's wait may still run; the header comes back after it.
  EXPECT_TRUE(WaitUntil([&] { return terminal().Text(1, 34, 14) == "MONITOR MODE  "; }));
  EXPECT_EQ(terminal().Text(2, 23, 35), kTitle);

  // Stalled again, a key or SIGTERM still ends it, and its modes come back.
  terminal().SuspendOutput(true);
  if (by_key) {
    terminal().Send("q");
  } else {
    Signal(SIGTERM);
  }
  ASSERT_TRUE(terminal().WaitExit(5000));
  EXPECT_EQ(terminal().exit_code(), 0);
  ExpectModesAsBefore(terminal());
  terminal().SuspendOutput(false);
}

INSTANTIATE_TEST_SUITE_P(EndedBy, StalledOutputE2eTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Key" : "Sigterm");
                         });

// --- Signals that end the program --------------------------------------

class FatalSignalE2eTest : public TerminalSharingE2eTest,
                           public testing::WithParamInterface<int> {};

TEST_P(FatalSignalE2eTest, GivesTheTerminalBackThenEndsByTheSameSignal) {
  StartTerminal({"/WAIT=257"}, {.before_exec = [] {
                                  const rlimit no_core{0, 0};
                                  ::setrlimit(RLIMIT_CORE, &no_core);
                                }});
  AwaitMonitor();
  ASSERT_TRUE(Raw(terminal().Modes()));
  Signal(GetParam());
  ASSERT_TRUE(terminal().WaitExit());
  EXPECT_EQ(terminal().exit_code(), 128 + GetParam());
  ExpectModesAsBefore(terminal());
  ExpectHandedBack(terminal());
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalE2eTest,
                         testing::Values(SIGQUIT, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
                                         SIGPWR, SIGSYS, SIGTRAP, SIGSTKFLT, SIGRTMIN + 2),
                         [](const testing::TestParamInfo<int>& param) {
                           const char* name = sigabbrev_np(param.param);
                           return std::string(name != nullptr ? name : "RT") +
                                  std::to_string(param.param);
                         });

// --- Job control, in a real shell ---------------------------------------

class JobControlE2eTest : public TerminalSharingE2eTest {
 protected:
  // An interactive bash with job control in the terminal, its prompt and
  // job reports on the terminal too (the harness keeps standard error apart).
  void StartShell() {
    StartTerminal({"--norc", "--noprofile", "-c",
                   "exec 2>&1; PS1='$ ' HISTFILE= exec bash --norc --noprofile -i"},
                  {.program = "/bin/bash"});
    ASSERT_TRUE(WaitUntil([&] { return terminal().Text(1, 1, 2) == "$ "; })) << "no shell prompt";
  }
  void Type(const std::string& line) { terminal().Send(line + "\r"); }
  // The program the shell started: its one child.
  pid_t Program() {
    const std::string shell = std::to_string(terminal().pid());
    std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
    pid_t pid = 0;
    children >> pid;
    return pid;
  }
  pid_t AwaitProgram() {
    pid_t pid = 0;
    EXPECT_TRUE(WaitUntil([&] { return (pid = Program()) > 0; })) << "the shell started nothing";
    return pid;
  }
  // The process's state letter (R, S, T, Z), or 0 once it is gone. A
  // process reaped between the open and the read makes the read fail
  // (ESRCH), which a stream buffer read through iterators would throw;
  // read whole, it is just an empty file.
  static char State(pid_t pid) {
    const std::string all = e2e::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = all.rfind(')');
    return paren == std::string::npos || paren + 2 >= all.size() ? 0 : all[paren + 2];
  }
  static bool Ended(pid_t pid) {
    const char state = State(pid);
    return state == 0 || state == 'Z';
  }
  // RI up until `until`, then down; the session's own signals go to the
  // shell, so these go to the program itself.
  bool RingProgram(pid_t pid, const std::function<bool()>& until) {
    if (pid <= 0) return false;  // kill(0) would signal the test itself
    ::kill(pid, SIGUSR1);
    const bool ok = WaitUntil(until);
    ::kill(pid, SIGUSR2);
    return WaitUntil([&] { return !e2e::Pending(pid, SIGUSR2); }) && ok;
  }
  void StopProgram(pid_t pid, int signal = SIGTSTP) {
    ASSERT_GT(pid, 0);
    ::kill(pid, signal);
    ASSERT_TRUE(WaitUntil([&] { return State(pid) == 'T' && ScreenHas("Stopped"); }))
        << "no stop";
  }
  // A key ends the program, which leaves the key for the shell; the shell
  // then tells how it ended.
  void QuitProgram(pid_t pid) {
    ASSERT_GT(pid, 0);
    terminal().Send("q");
    ASSERT_TRUE(WaitUntil([&] { return Ended(pid); })) << "a key did not end it";
    ASSERT_TRUE(WaitUntil([&] { return ScreenHas("$ q"); })) << "the key was not left";
    Type("\x15" "echo rc=$?");
    EXPECT_TRUE(WaitUntil([&] { return ScreenHas("rc=0"); })) << "the program did not end with 0";
  }
};

TEST_F(JobControlE2eTest, AStopGivesTheTerminalBackAndFgTakesItAgainAndRedrawsItAll) {
  StartShell();
  Type("\"$BELLSCAN\" /DEV=SIM /WAIT=257");
  AwaitMonitor();
  const pid_t program = AwaitProgram();
  ASSERT_TRUE(RingProgram(program, [&] { return HistoryShows(1); }));
  ASSERT_TRUE(Raw(terminal().Modes()));

  StopProgram(program);
  ExpectHandedBack(terminal());

  Type("fg");
  // The whole screen again: frame, title and the ring list, the shell's
  // lines gone; the keyboard is the program's again.
  ASSERT_TRUE(WaitUntil([&] { return HistoryShows(1) && !ScreenHas("Stopped"); }));
  EXPECT_EQ(terminal().Text(2, 23, 35), kTitle);
  EXPECT_TRUE(WaitUntil([&] { return terminal().Text(1, 31, 18) == "[  MONITOR MODE  ]"; }));
  EXPECT_TRUE(Raw(terminal().Modes()));
  EXPECT_FALSE(terminal().screen().cursor_visible());
  QuitProgram(program);
}

// SIGTTOU and SIGTTIN stop the program as ^Z does, and hand the terminal
// back first just as well.
TEST_F(JobControlE2eTest, AStopByTtouOrTtinGivesTheTerminalBackToo) {
  StartShell();
  Type("\"$BELLSCAN\" /DEV=SIM /WAIT=257");
  AwaitMonitor();
  const pid_t program = AwaitProgram();
  for (const int signal : {SIGTTOU, SIGTTIN}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    ASSERT_TRUE(WaitUntil([&] { return Raw(terminal().Modes()); }));
    StopProgram(program, signal);
    ExpectHandedBack(terminal());
    Type("fg");
    ASSERT_TRUE(WaitUntil([&] { return terminal().Text(1, 31, 18) == "[  MONITOR MODE  ]"; }));
    EXPECT_TRUE(WaitUntil([&] { return Raw(terminal().Modes()); }));
  }
  QuitProgram(program);
}

TEST_F(JobControlE2eTest, InTheBackgroundItDrawsNothingTakesNoKeysAndLogsUntilBroughtBack) {
  StartShell();
  Type("\"$BELLSCAN\" /DEV=SIM /WAIT=257");
  AwaitMonitor();
  const pid_t program = AwaitProgram();
  StopProgram(program);
  Type("bg");
  ASSERT_TRUE(WaitUntil([&] { return State(program) != 'T' && ScreenHas("&"); }));
  // Let the shell finish its prompt, then nothing more may come.
  while (terminal().Pump(300)) {
  }
  const std::string shown = terminal().raw_tail();

  ASSERT_TRUE(RingProgram(program, [&] { return Logged() >= 1; })) << "no ring logged";
  terminal().Send("x");  // the shell's key, not the program's
  ASSERT_TRUE(WaitUntil([&] { return terminal().raw_tail().size() > shown.size(); }));
  while (terminal().Pump(300)) {
  }
  EXPECT_NE(State(program), 'T');
  EXPECT_FALSE(Ended(program)) << "a key for the shell ended the program";
  // Only the shell's echo of the key came.
  EXPECT_EQ(terminal().raw_tail(), shown + "x");

  Type("\x15" "fg");
  ASSERT_TRUE(WaitUntil([&] { return HistoryShows(1); })) << "the ring in the background";
  EXPECT_EQ(terminal().Text(2, 23, 35), kTitle);
  EXPECT_TRUE(Raw(terminal().Modes()));
  QuitProgram(program);
}

TEST_F(JobControlE2eTest, StartedInTheBackgroundWithItsOutputInAFileItMonitors) {
  StartShell();
  Type("\"$BELLSCAN\" /DEV=SIM /WAIT=257 > calls.txt &");
  const pid_t program = AwaitProgram();
  ASSERT_TRUE(WaitUntil(
      [&] { return e2e::Catches(program, SIGUSR2) && e2e::Catches(program, SIGTERM); }));
  ASSERT_TRUE(RingProgram(program, [&] { return Logged() >= 1; })) << "no ring logged";
  ASSERT_TRUE(RingProgram(program, [&] { return Logged() >= 2; }));
  EXPECT_NE(State(program), 'T');
  ASSERT_GT(program, 0);
  ::kill(program, SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return Ended(program); }));
  Type("");  // the shell reports a finished job before its next prompt
  ASSERT_TRUE(WaitUntil([&] { return ScreenHas("Done"); })) << "it did not end with 0";
  const std::vector<std::string> logged = e2e::LogLines(LogText());
  const std::vector<std::string> listed = e2e::OutputLines(e2e::ReadFile(dir_.File("calls.txt")));
  EXPECT_EQ(listed, logged);
  EXPECT_EQ(terminal().raw_tail().find("\x1b[?7l"), std::string::npos)
      << "the program drew on the shell's terminal";
}

}  // namespace
