/*
 * Runs real shell commands through RingCommand and compares what they saw, what was journalled and
 * what was counted. Each test names a command with Use(), hands Run() made-up events and turns the
 * process-wide event loop until the command has been reaped. Results come back by two ways: files
 * the command writes in a scratch directory, and a pipe that takes the journal's place. Waiting
 * between runs matters wherever commands append to one file, since up to three may otherwise run
 * side by side.
 */
#include "notify/ring_command.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/dos/scratch_dir_testing.h"
#include "platform/loop/event_loop.h"

namespace notify {
namespace {

// The ring number doubles as the last digit of the seconds, so the times read properly for 0 to 9
// only: 2 gives " 9:05:02 p.m." and "21:05:02". The blank before the hour is part of the time
// text, hence two blanks after "at" in the line.
RingEvent Event(std::int64_t rings) {
  RingEvent e;
  e.time_text = " 9:05:0" + std::to_string(rings) + " p.m.";
  e.date_text = "Thursday December 24, 2026";
  e.line = "Someone called at " + e.time_text + " on " + e.date_text;
  e.iso = "2026-12-24T21:05:0" + std::to_string(rings) + "+01:00";
  e.rings = rings;
  e.port = "COM2";
  e.device = "SIM";
  e.log_path = "/var/log/RING.LOG";
  return e;
}

class RingCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    // Non-blocking, so that Journal() can read until the pipe is empty and return, although the
    // write end is still open. Close-on-exec keeps the commands from inheriting either end.
    ASSERT_EQ(::pipe2(journal_, O_CLOEXEC | O_NONBLOCK), 0);
  }
  void TearDown() override {
    // The command holds a reference to the loop, so it goes before the loop is reset.
    command_.reset();
    platform::TheLoop().Reset();
    ::close(journal_[0]);
    ::close(journal_[1]);
  }
  void Use(const std::string& command) {
    command_->SetUp(command, CommandOutput::kJournal, journal_[1]);
  }
  // The program's waits, as far as the commands are concerned: the event
  // loop runs the handlers of the descriptors whenever one is ready.
  bool Serve(const std::function<bool()>& until, int timeout_ms = 5000) {
    // The limit becomes a fixed moment on the loop's own clock, so a command that hangs fails the
    // test after five seconds instead of stopping the run.
    platform::EventLoop& loop = platform::TheLoop();
    return loop.RunUntil(until, loop.Now() + timeout_ms * platform::kNsPerMs);
  }
  bool AllEnded() {
    return Serve([this] { return command_->Running() == 0; });
  }
  // Adds what has arrived since the last call to the text kept so far and returns all of it, so a
  // second call in one test loses nothing.
  std::string Journal() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(journal_[0], buffer, sizeof buffer)) > 0) {
      journal_text_.append(buffer, static_cast<std::size_t>(n));
    }
    return journal_text_;
  }

  platform::ScratchDir dir_;
  int journal_[2] = {-1, -1};
  std::string journal_text_;
  // Ended (what still runs killed) before the journal pipe closes.
  std::unique_ptr<RingCommand> command_ = std::make_unique<RingCommand>(platform::TheLoop());
};

TEST_F(RingCommandTest, EveryFactReachesTheEnvironmentForEachRing) {
  // Sorting makes the order of the variables predictable, and appending keeps the output of both
  // runs for one comparison.
  Use("env | grep ^BELLSCAN_ | sort >> " + dir_.File("env"));
  command_->Run(Event(1));
  ASSERT_TRUE(AllEnded());
  command_->Run(Event(2));
  ASSERT_TRUE(AllEnded());
  std::string expected;
  for (int ring : {1, 2}) {
    const std::string t = " 9:05:0" + std::to_string(ring) + " p.m.";
    expected += "BELLSCAN_DATE=Thursday December 24, 2026\n"
                "BELLSCAN_DEVICE=SIM\n"
                "BELLSCAN_EVENT=ring\n"
                "BELLSCAN_ISO=2026-12-24T21:05:0" + std::to_string(ring) + "+01:00\n"
                "BELLSCAN_LINE=Someone called at " + t + " on Thursday December 24, 2026\n"
                "BELLSCAN_LOG=/var/log/RING.LOG\n"
                "BELLSCAN_PORT=COM2\n"
                "BELLSCAN_RINGS=" + std::to_string(ring) + "\n"
                "BELLSCAN_TIME=" + t + "\n";
  }
  EXPECT_EQ(platform::ReadFile(dir_.File("env")), expected);
  EXPECT_EQ(command_->Report(), "");
  EXPECT_EQ(Journal(), "");
}

TEST_F(RingCommandTest, ACallerEventRunsTheCommandAgainWithTheCaller) {
  Use("env | grep -E '^BELLSCAN_(EVENT|RINGS|NMBR|NAME)=' | sort >> " + dir_.File("env"));
  RingEvent e = Event(1);
  command_->Run(e);
  ASSERT_TRUE(AllEnded());
  e.caller_event = true;
  e.caller_number = "2025550143";
  e.caller_name = "ADA LOVELACE";
  command_->Run(e);
  ASSERT_TRUE(AllEnded());
  // A withheld number with no name: the variable BELLSCAN_NAME is still set, but empty. For the
  // plain ring above, neither caller variable exists at all.
  e.caller_number = "P";
  e.caller_name = "";
  command_->Run(e);
  ASSERT_TRUE(AllEnded());
  EXPECT_EQ(platform::ReadFile(dir_.File("env")),
            "BELLSCAN_EVENT=ring\nBELLSCAN_RINGS=1\n"
            "BELLSCAN_EVENT=caller\nBELLSCAN_NAME=ADA LOVELACE\nBELLSCAN_NMBR=2025550143\n"
            "BELLSCAN_RINGS=1\n"
            "BELLSCAN_EVENT=caller\nBELLSCAN_NAME=\nBELLSCAN_NMBR=P\nBELLSCAN_RINGS=1\n");
}

TEST_F(RingCommandTest, ShellTextInAFactStaysAValue) {
  RingEvent e = Event(1);
  // The path holds quotes, a semicolon and both forms of command substitution. Were it pasted into
  // the command's text, the shell would run the touches.
  e.log_path = dir_.File("my \"ring\" log; touch pwned $(touch pwned2) `touch pwned3`.LOG");
  // Changing into the scratch directory first makes any stray touch leave its file where the
  // checks below look.
  Use("cd " + dir_.path() + " && printenv BELLSCAN_LOG > seen");
  command_->Run(e);
  ASSERT_TRUE(AllEnded());
  EXPECT_EQ(platform::ReadFile(dir_.File("seen")), e.log_path + "\n");
  for (const char* name : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_EQ(::access(dir_.File(name).c_str(), F_OK), -1) << name;
  }
}

TEST_F(RingCommandTest, OutputGoesToTheJournalLineByLineWithAPrefix) {
  Use("echo one; echo two >&2; printf unfinished");
  command_->Run(Event(1));
  ASSERT_TRUE(AllEnded());
  // The last word has no newline after it; by the time Finish returns it must be filed as a line
  // of its own.
  command_->Finish(0);
  EXPECT_EQ(Journal(), "ring command: one\nring command: two\nring command: unfinished\n");
}

// A command that never stops writing neither holds up the program's loop
// nor floods the journal: a hundred lines a second are filed, the rest
// counted and told, and what is kept of it stays small.
TEST_F(RingCommandTest, EndlessOutputLeavesTheLoopTurningAndIsToldAsCut) {
  Use("yes");
  command_->Run(Event(1));
  platform::EventLoop& loop = platform::TheLoop();
  int ticks = 0;
  // A timer fires once, so the function arms itself again. It is a named std::function because the
  // lambda has to refer to itself.
  std::function<void()> tick = [&] {
    ++ticks;
    loop.AddTimerAfter(100 * platform::kNsPerMs, tick);
  };
  loop.AddTimerAfter(100 * platform::kNsPerMs, tick);
  const std::int64_t start = loop.Now();
  // The condition is never true, so the loop turns for the full 2.5 seconds and the result is of
  // no interest.
  Serve([] { return false; }, 2500);
  // 2500 ms hold 25 ticks of 100 ms; asking for 20 leaves room for a busy machine.
  EXPECT_GE(ticks, 20) << "the loop's timers kept their time";
  command_->Finish(0);
  const double seconds = static_cast<double>(loop.Now() - start) / platform::kNsPerSecond;
  // The pipe is read only now, so it has to hold everything filed: some 350 lines of 16 bytes are
  // 5600, well within a Linux pipe's usual 64 KiB.
  const std::string journal = Journal();
  std::size_t lines = 0;
  for (std::size_t at = journal.find("ring command: y\n"); at != std::string::npos;
       at = journal.find("ring command: y\n", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 100u);
  // The extra second allows for a counting second that lies only partly within the run: 2.5
  // seconds permit 350 lines.
  EXPECT_LE(static_cast<double>(lines), 100 * (seconds + 1)) << journal.size();
  EXPECT_NE(journal.find(" lines of output not filed (more than 100 a second)\n"), std::string::npos);
}

TEST_F(RingCommandTest, InputIsEmpty) {
  // wc reads to the end of its input, so a count of 0 shows that the command meets end of file at
  // once.
  Use("wc -c > " + dir_.File("count"));
  command_->Run(Event(1));
  ASSERT_TRUE(AllEnded());
  EXPECT_EQ(platform::ReadFile(dir_.File("count")), "0\n");
}

struct FailureCase {
  const char* name;
  const char* command;
  const char* reason;
};
// GoogleTest finds this by its name and prints the command in messages instead of the struct's raw
// bytes.
void PrintTo(const FailureCase& failure, std::ostream* os) { *os << failure.command; }

class RingCommandFailureTest : public RingCommandTest,
                               public testing::WithParamInterface<FailureCase> {};

// Both rings fail in the same way, so a count of 2 proves that the first failure did not keep the
// second command from starting.
TEST_P(RingCommandFailureTest, IsReportedAndTheNextRingStillRuns) {
  Use(GetParam().command);
  command_->Run(Event(1));
  ASSERT_TRUE(AllEnded());
  command_->Run(Event(2));
  ASSERT_TRUE(AllEnded());
  const std::string reason = GetParam().reason;
  const std::string journal = Journal();
  EXPECT_NE(journal.find("ring command failed: " + reason + "\n"), std::string::npos) << journal;
  EXPECT_EQ(command_->Counts().failed, 2);
  EXPECT_EQ(command_->Report(), "ring command: 2 of 2 failed, last: " + reason);
}

// 127 and 126 are the shell's own statuses for a command it cannot find and one it may not
// execute; /dev/null exists but is not executable. In the last case the shell kills itself, so
// there is a signal and no exit status.
INSTANTIATE_TEST_SUITE_P(
    Commands, RingCommandFailureTest,
    testing::Values(FailureCase{"ExitsNonZero", "exit 3", "exit status 3"},
                    FailureCase{"NotFound", "no-such-command-here", "not found (exit status 127)"},
                    FailureCase{"NotExecutable", "/dev/null", "cannot be run (exit status 126)"},
                    FailureCase{"KilledBySignal", "kill -KILL $$", "killed by signal SIGKILL"}),
    [](const testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

TEST_F(RingCommandTest, ARingThatFindsEverySlotBusyIsSkipped) {
  Use("sleep 30");
  // The loop is not turned between the rings, so the first three keep their slots and the fourth
  // finds none.
  for (int ring = 1; ring <= kMaxRingCommands + 1; ++ring) command_->Run(Event(ring));
  EXPECT_EQ(command_->Running(), kMaxRingCommands);
  EXPECT_EQ(command_->Counts().skipped, 1);
  EXPECT_NE(Journal().find("ring command skipped: 3 still running\n"), std::string::npos);
  EXPECT_EQ(command_->Report(), "ring command: 1 ring skipped");
}

TEST_F(RingCommandTest, AtTheEndAStubbornCommandGetsItsGraceThenSigterm) {
  // The shell's child is in the command's process group: it goes too.
  Use("sleep 30 & echo $! > " + dir_.File("child") + "; wait");
  command_->Run(Event(1));
  // Waits until the shell has written the child's number, so that Finish cannot strike before
  // there is a child to look for.
  ASSERT_TRUE(Serve([&] { return !platform::ReadFile(dir_.File("child")).empty(); }));
  const pid_t child = std::stoi(platform::ReadFile(dir_.File("child")));
  command_->Finish(100);
  EXPECT_EQ(command_->Running(), 0);
  // The grandchild is not ours to reap: dead is enough, reaped or not.
  bool dead = false;
  // At most 200 looks 10 ms apart, about two seconds.
  for (int i = 0; i < 200 && !dead; ++i) {
    const std::string stat = platform::ReadFile("/proc/" + std::to_string(child) + "/stat");
    // The state letter follows the process name, which stands in parentheses and may hold some
    // itself, so the last one counts. No parenthesis means the process is gone; Z means dead but
    // not yet reaped.
    const std::size_t paren = stat.rfind(')');
    dead = paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
    if (!dead) ::usleep(10'000);
  }
  EXPECT_TRUE(dead);
  EXPECT_NE(Journal().find("ring command ended at exit: still running after 100 ms\n"),
            std::string::npos);
  // A command ended by the program's own exit does not count as failed.
  EXPECT_EQ(command_->Counts().failed, 0);
}

TEST_F(RingCommandTest, ACommandThatEndsWithinTheGraceIsWaitedFor) {
  Use("sleep 0.2; echo done");
  command_->Run(Event(1));
  // No AllEnded() before this: Finish itself has to turn the loop, see the command end and file
  // its output.
  command_->Finish(5000);
  EXPECT_EQ(command_->Running(), 0);
  EXPECT_EQ(Journal(), "ring command: done\n");
}

TEST_F(RingCommandTest, NoZombieAfterManyRings) {
  Use("true");
  // Fifty starts with three slots also show that each slot is freed for use again.
  for (int ring = 1; ring <= 50; ++ring) {
    command_->Run(Event(ring));
    ASSERT_TRUE(AllEnded());
  }
  EXPECT_EQ(command_->Counts().started, 50);
  int status = 0;
  // An ended but unreaped child would give its pid here and a running one 0; only having no child
  // at all gives -1 with ECHILD.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);  // no child left, ended or not
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(RingCommandTest, WithoutACommandNothingRuns) {
  // SetUp was never called, so the command is empty, and the ring is not even counted as asked
  // for.
  command_->Run(Event(1));
  EXPECT_EQ(command_->Running(), 0);
  EXPECT_EQ(command_->Counts().rings, 0);
}

}  // namespace
}  // namespace notify

namespace notify {
namespace {

// Built on the third ring's event, but the call has a start of its own: BELLSCAN_ISO is expected
// to be 21:05:01, not the 21:05:03 of that ring.
RingEvent CallEnd() {
  RingEvent e = Event(3);
  e.call_event = true;
  e.call_start = "2026-12-24T21:05:01+01:00";
  e.call_end = "2026-12-24T21:05:15+01:00";
  e.call_rings = 3;
  e.caller_number = "2025550143";
  e.caller_name = "Ada Lovelace";
  e.caller_network_name = "ADA LOVELACE";
  return e;
}

// The end of a call tells its whole story, and every ring after the
// caller's report carries the caller too.
TEST_F(RingCommandTest, ACallsEndAndTheRingsAfterItsCallerCarryTheCaller) {
  Use("env | grep ^BELLSCAN_ | sort >> " + dir_.File("env"));
  // Designated initializers switch the caller's report off, leaving rings and call ends.
  command_->SetEvents({.ring = true, .caller = false, .call = true});
  RingEvent second = Event(2);
  second.caller_number = "2025550143";
  second.caller_name = "Ada Lovelace";
  second.caller_network_name = "ADA LOVELACE";
  command_->Run(second);
  ASSERT_TRUE(AllEnded());
  command_->Run(CallEnd());
  ASSERT_TRUE(AllEnded());
  // The first twelve lines are the ring's, the rest the call's. The call has no DATE, LINE or
  // TIME, and ENDED_BY is "gap" because call_ended_by_stop was left false.
  EXPECT_EQ(platform::ReadFile(dir_.File("env")),
            "BELLSCAN_DATE=Thursday December 24, 2026\n"
            "BELLSCAN_DEVICE=SIM\n"
            "BELLSCAN_EVENT=ring\n"
            "BELLSCAN_ISO=2026-12-24T21:05:02+01:00\n"
            "BELLSCAN_LINE=Someone called at  9:05:02 p.m. on Thursday December 24, 2026\n"
            "BELLSCAN_LOG=/var/log/RING.LOG\n"
            "BELLSCAN_NAME=Ada Lovelace\n"
            "BELLSCAN_NETWORK_NAME=ADA LOVELACE\n"
            "BELLSCAN_NMBR=2025550143\n"
            "BELLSCAN_PORT=COM2\n"
            "BELLSCAN_RINGS=2\n"
            "BELLSCAN_TIME= 9:05:02 p.m.\n"
            "BELLSCAN_CALL_RINGS=3\n"
            "BELLSCAN_DEVICE=SIM\n"
            "BELLSCAN_END=2026-12-24T21:05:15+01:00\n"
            "BELLSCAN_ENDED_BY=gap\n"
            "BELLSCAN_EVENT=call\n"
            "BELLSCAN_ISO=2026-12-24T21:05:01+01:00\n"
            "BELLSCAN_LOG=/var/log/RING.LOG\n"
            "BELLSCAN_NAME=Ada Lovelace\n"
            "BELLSCAN_NETWORK_NAME=ADA LOVELACE\n"
            "BELLSCAN_NMBR=2025550143\n"
            "BELLSCAN_PORT=COM2\n"
            "BELLSCAN_RINGS=3\n"
            "BELLSCAN_START=2026-12-24T21:05:01+01:00\n");
}

struct EventChoice {
  const char* name;
  const char* list;
  const char* ran;  // the events that ran, in order
  const char* complaint = "";
};
void PrintTo(const EventChoice& c, std::ostream* os) { *os << c.name; }

class CommandEventsTest : public RingCommandTest, public testing::WithParamInterface<EventChoice> {};

TEST_P(CommandEventsTest, OnlyTheChosenEventsRunTheCommand) {
  const EventChoice& c = GetParam();
  CommandEvents events;
  const std::string complaint = ParseCommandEvents(c.list, events);
  EXPECT_EQ(complaint, c.complaint);
  // A rejected list ends the test here, which is why those cases leave `ran` empty.
  if (!complaint.empty()) return;
  Use("printf '%s ' \"$BELLSCAN_EVENT\" >> " + dir_.File("ran"));
  command_->SetEvents(events);
  RingEvent caller = Event(1);
  caller.caller_event = true;
  // The events come in this order whatever the list's order, so "call,ring,caller" still gives
  // "ring caller call ".
  for (const RingEvent& e : {Event(1), caller, CallEnd()}) {
    command_->Run(e);
    ASSERT_TRUE(AllEnded());
  }
  EXPECT_EQ(platform::ReadFile(dir_.File("ran")), c.ran);
}

// Each word in `ran` ends in a blank because the command prints one after it. "ring," is rejected
// for the empty word after its comma.
INSTANTIATE_TEST_SUITE_P(
    Lists, CommandEventsTest,
    testing::Values(EventChoice{"Default", "ring,caller", "ring caller "},
                    EventChoice{"CallOnly", "call", "call "},
                    EventChoice{"All", "call,ring,caller", "ring caller call "},
                    EventChoice{"UnknownWord", "ring,hangup", "", "'hangup' is no event: ring, caller or call"},
                    EventChoice{"EmptyWord", "ring,", "", "'' is no event: ring, caller or call"}),
    [](const testing::TestParamInfo<EventChoice>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace notify
