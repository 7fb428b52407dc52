// The ring log under faults, with the real program run as a service: a
// full disk, a log that cannot be written for a while, and kill -9 in the
// middle of a run. Standard output gets every ring, also one the log could
// not take, so the pipe counts the rings.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e_fixture.h"

namespace {

std::size_t CountLines(const std::string& out) {
  std::size_t n = 0;
  for (char c : out) n += c == '\n';
  return n;
}

class LogFaultsE2eTest : public e2e::E2eTest {
 protected:
  void Start(std::function<void()> before_exec = nullptr, bool capture = true) {
    StartService({"/WAIT=256"}, {.before_exec = std::move(before_exec), .capture_stdout = capture});
    AwaitHandlers();
  }
  std::size_t Rings() { return CountLines(service().output()); }
  // SIGTERM once rings were lost: the journal was told of each, and the
  // end says so with EX_IOERR.
  void QuitHavingLost() {
    Signal(SIGTERM);
    ASSERT_TRUE(service().WaitExit());
    EXPECT_EQ(service().exit_code(), 74);
    // (Only the start of it: a file-size limit cuts what reaches a file.)
    EXPECT_EQ(service().StderrText().rfind("ring at ", 0), 0u) << service().StderrText();
  }
  // RI up until the pipe shows at least `rings` rings in all, then down.
  bool RingUntil(std::size_t rings) {
    const bool ok = Ring([&] { return Rings() >= rings; });
    // A ring that began just before the fall may still be on its way to the
    // log and the pipe: read on until the pipe has been quiet for a while, so
    // that the test does not change the log under it.
    while (service().Pump(200)) {
    }
    EXPECT_TRUE(ok) << "monitoring stopped at ring " << Rings();
    return ok;
  }
};

TEST_F(LogFaultsE2eTest, FullDiskLosesWholeLinesOnlyAndLoggingResumes) {
  // Room for two lines (53 to 63 characters and CR LF) but not for three,
  // as `ulimit -f` sets it. The limit's signal would end the program in
  // the middle of a line; the program ignores it, so the write fails with
  // EFBIG and the part of the line that fitted is cut off again.
  Start([] {
    const rlimit limit{150, 150};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_TRUE(RingUntil(4));
  const std::vector<std::string> piped = e2e::OutputLines(service().output());
  // Whatever rings came while the disk was full left nothing behind.
  EXPECT_EQ(LogText(), piped[0] + "\r\n" + piped[1] + "\r\n")
      << e2e::WholeLinesProblem(LogText());

  // Room again.
  ASSERT_EQ(::truncate(log_.c_str(), 0), 0);
  ASSERT_TRUE(RingUntil(Rings() + 1));
  QuitHavingLost();
  const std::string log = LogText();
  EXPECT_EQ(e2e::WholeLinesProblem(log), "");
  const std::vector<std::string> logged = e2e::LogLines(log);
  const std::vector<std::string> all = e2e::OutputLines(service().output());
  ASSERT_GE(logged.size(), 1u) << "no ring logged after the disk had room again";
  ASSERT_LE(logged.size(), all.size() - piped.size());
  // The newest rings, in order.
  EXPECT_TRUE(std::equal(logged.rbegin(), logged.rend(), all.rbegin()));
}

struct Blocker {
  const char* name;
  // Makes the log unwritable, and writable again; false when this machine
  // cannot.
  std::function<bool(const std::string& log)> block;
  std::function<void(const std::string& log)> unblock;
};

class BlockedLogE2eTest : public LogFaultsE2eTest, public testing::WithParamInterface<Blocker> {
 protected:
  void TearDown() override {
    if (blocked_) GetParam().unblock(log_);  // so that the scratch directory goes
    LogFaultsE2eTest::TearDown();
  }
  bool blocked_ = false;
};

TEST_P(BlockedLogE2eTest, LosesOnlyTheLinesOfThatTime) {
  Start();
  ASSERT_TRUE(RingUntil(2));
  const std::size_t before_block = Rings();
  blocked_ = GetParam().block(log_);
  if (!blocked_) GTEST_SKIP() << GetParam().name << " does not work here";
  // From here until the unblock, every ring is lost.
  const std::size_t blocked_from = Rings();
  ASSERT_TRUE(RingUntil(blocked_from + 2));
  const std::size_t blocked_to = Rings();
  GetParam().unblock(log_);
  blocked_ = false;
  const std::size_t unblocked = Rings();
  ASSERT_TRUE(RingUntil(unblocked + 2));
  QuitHavingLost();

  const std::string log = LogText();
  EXPECT_EQ(e2e::WholeLinesProblem(log), "");
  const std::size_t total = Rings(), logged = e2e::LogLines(log).size();
  // Every ring before the block and after the unblock is there; the rings
  // while blocked are not; those in the moments of change may go either way.
  EXPECT_GE(logged, before_block + (total - unblocked)) << total << " rings";
  EXPECT_LE(logged, total - (blocked_to - blocked_from)) << total << " rings";
}

bool Run(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, BlockedLogE2eTest,
    testing::Values(
        // Root ignores the permission bits, but not the immutable flag.
        Blocker{"Immutable", [](const std::string& log) { return Run("chattr +i '" + log + "'"); },
                [](const std::string& log) { Run("chattr -i '" + log + "'"); }},
        // A directory where the log was.
        Blocker{"Directory",
                [](const std::string& log) {
                  return ::rename(log.c_str(), (log + ".kept").c_str()) == 0 &&
                         ::mkdir(log.c_str(), 0755) == 0;
                },
                [](const std::string& log) {
                  ::rmdir(log.c_str());
                  ::rename((log + ".kept").c_str(), log.c_str());
                }},
        // A FIFO that nobody reads where the log was: opening it to write
        // would wait for ever.
        Blocker{"Fifo",
                [](const std::string& log) {
                  return ::rename(log.c_str(), (log + ".kept").c_str()) == 0 &&
                         ::mkfifo(log.c_str(), 0644) == 0;
                },
                [](const std::string& log) {
                  ::unlink(log.c_str());
                  ::rename((log + ".kept").c_str(), log.c_str());
                }}),
    [](const testing::TestParamInfo<Blocker>& param) { return std::string(param.param.name); });

TEST_F(LogFaultsE2eTest, KillNineLeavesOnlyWholeLines) {
  std::random_device device;
  const unsigned seed = device();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_ms(5, 150);
  for (int run = 0; run < 8; ++run) {
    // Standard output to /dev/null: nothing to drain, nothing to block on.
    Start(nullptr, false);
    Signal(SIGUSR1);  // RI up: a ring at every poll
    service().Pump(delay_ms(random));
    Signal(SIGKILL);
    ASSERT_TRUE(service().WaitExit());
    ASSERT_EQ(service().exit_code(), 128 + SIGKILL);
    const std::string log = LogText();
    ASSERT_EQ(e2e::WholeLinesProblem(log), "") << "after run " << run + 1;
  }
  EXPECT_GT(Logged(), 0u);
}

}  // namespace

namespace {

// A ring the log does not take is never lost in silence: the log is looked
// at when the program starts, and each ring it then does not take is told
// with the log's name and the reason, and counted at the end.
struct LossCase {
  const char* name;
  const char* log;     // --log, in the scratch directory
  const char* reason;  // why, as the program says it
  // Makes the fault; false when this machine cannot.
  std::function<bool(const std::string& log)> make = [](const std::string&) { return true; };
  std::function<void(const std::string& log)> undo = [](const std::string&) {};
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

const LossCase kLossCases[] = {
    // The manual's own example names a directory that may not be there.
    {"MissingDirectory", "nodir/ring.log", "no such directory nodir"},
    // Root ignores the permission bits, but not the immutable flag.
    {"ReadOnlyFile", "ring.log", "Operation not permitted",
     [](const std::string& log) {
       return ::close(::open(log.c_str(), O_CREAT | O_WRONLY, 0644)) == 0 &&
              Run("chattr +i '" + log + "'");
     },
     [](const std::string& log) { Run("chattr -i '" + log + "'"); }},
    {"Directory", "ring.log", "not a regular file",
     [](const std::string& log) { return ::mkdir(log.c_str(), 0755) == 0; }},
};

class RingLossE2eTest : public e2e::E2eTest, public testing::WithParamInterface<LossCase> {
 protected:
  void SetUp() override {
    log_path_ = dir_.File(GetParam().log);
    made_ = GetParam().make(log_path_);
    if (!made_) GTEST_SKIP() << GetParam().name << " cannot be made here";
  }
  void TearDown() override {
    if (made_) GetParam().undo(log_path_);
    E2eTest::TearDown();
  }
  std::string Told(const std::string& what) const {
    return what + std::string(GetParam().log) + ": " + GetParam().reason;
  }
  std::string log_path_;
  bool made_ = false;
};

TEST_P(RingLossE2eTest, ServiceTellsTheJournalAndEndsWithStatus74) {
  // The journal's stream is the test's own standard error: its lines get
  // their priorities.
  StartService({"-c",
                "JOURNAL_STREAM=$(stat -L -c %d:%i /dev/stderr) exec \"$0\" \"$@\"",
                e2e::Session::BinaryPath(), "--dev=SIM", "--log=" + std::string(GetParam().log),
                "--wait=1"},
               {.program = "/bin/sh"});
  AwaitHandlers();
  ASSERT_TRUE(WaitUntil([&] { return !service().StderrText().empty(); }))
      << "the log is looked at before the first ring";
  ASSERT_TRUE(Ring([&] { return CountLines(service().output()) >= 1; }));
  ASSERT_TRUE(Ring([&] { return CountLines(service().output()) >= 2; }))
      << "monitoring goes on";
  Signal(SIGTERM);
  ASSERT_TRUE(service().WaitExit());
  EXPECT_EQ(service().exit_code(), 74);
  const std::vector<std::string> told = e2e::OutputLines(service().StderrText());
  ASSERT_EQ(told.size(), 4u) << service().StderrText();
  EXPECT_EQ(told[0], "<4>" + Told("rings will not be logged to "));
  for (int ring : {1, 2}) {
    EXPECT_TRUE(e2e::FullMatch(told[ring], "<3>ring at [ 0-9:]+ [ap]\\.m\\. not logged to .*"))
        << told[ring];
    EXPECT_TRUE(told[ring].ends_with(Told(" not logged to "))) << told[ring];
  }
  EXPECT_EQ(told[3], "<3>" + Told("2 rings not logged to "));
}

TEST_P(RingLossE2eTest, ScreenTellsRow25AndTheShutdownScreenCounts) {
  StartTerminal({"--log=" + std::string(GetParam().log), "--wait=1"});
  AwaitMonitor();
  const auto row25 = [&] { return terminal().Text(25); };
  EXPECT_EQ(row25().rfind(Told("Rings will not be logged to "), 0), 0u) << row25();
  ASSERT_TRUE(Ring([&] { return row25().rfind("Ring at ", 0) == 0; })) << row25();
  EXPECT_NE(row25().find(Told(" not logged to ")), std::string::npos) << row25();
  EXPECT_EQ(terminal().Foreground(25, 1), 12);
  Quit();
  EXPECT_EQ(row25().rfind(Told("1 ring not logged to "), 0), 0u) << row25();
}

INSTANTIATE_TEST_SUITE_P(Faults, RingLossE2eTest, testing::ValuesIn(kLossCases),
                         [](const testing::TestParamInfo<LossCase>& param) {
                           return std::string(param.param.name);
                         });

// A log that is missing in a directory that takes no new file: said at
// start, and the first ring still ends the program with the run-time error.
TEST_F(LogFaultsE2eTest, ALogThatCannotBeCreatedIsToldAtStartAndEndsTheFirstRing) {
  const std::string dir = dir_.File("locked");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  if (!::Run("chattr +i '" + dir + "'")) GTEST_SKIP() << "no immutable directories here";
  StartService({"--log=locked/ring.log", "--wait=1"});
  AwaitHandlers();
  EXPECT_TRUE(WaitUntil([&] { return !service().StderrText().empty(); }));
  Signal(SIGUSR1);
  const bool ended = service().WaitExit();
  ::Run("chattr -i '" + dir + "'");
  ASSERT_TRUE(ended);
  EXPECT_EQ(service().exit_code(), 5);
  EXPECT_EQ(e2e::OutputLines(service().StderrText()).at(0),
            "the ring log locked/ring.log cannot be created (locked: Operation not permitted): "
            "the first ring will end the program");
  EXPECT_TRUE(e2e::FullMatch(service().output(), "Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n"))
      << service().output();
}

// A log that works is looked at without a word, and a service that lost
// nothing ends with 0.
TEST_F(LogFaultsE2eTest, AWorkingLogIsCheckedInSilence) {
  StartService({"--log=fine.log", "--wait=1"});
  AwaitHandlers();
  ASSERT_TRUE(Ring([&] { return Rings() >= 1; }));
  Quit();
  EXPECT_EQ(service().StderrText(), "");
  EXPECT_EQ(e2e::LogLines(e2e::ReadFile(dir_.File("fine.log"))).size(), 1u);
}

}  // namespace
