// The real program as systemd runs it: its standard streams named in
// JOURNAL_STREAM, and a notification socket of the test's own in
// NOTIFY_SOCKET. A shell starts it, so that the streams' device and inode
// and the watchdog's pid are those the program really has; `exec` keeps
// the shell's pid for the program.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "notify/notify_socket_testing.h"
#include "tests/e2e_fixture.h"

namespace {

// Replaces each "{dir}" with the scratch directory.
std::string Expand(std::string text, const std::string& dir) {
  for (std::size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}")) {
    text.replace(at, 5, dir);
  }
  return text;
}

class ServiceManagerE2eTest : public e2e::E2eTest {
 protected:
  // The program under a shell that sets `environment` (shell words, run
  // before exec) and then becomes the program with args.
  void StartUnder(const std::string& environment, std::vector<std::string> args) {
    std::vector<std::string> words = {"-c", environment + " exec \"$0\" \"$@\"",
                                      e2e::Session::BinaryPath()};
    for (std::string& arg : args) words.push_back(Expand(arg, dir_.path()));
    StartService(words, {.program = "/bin/sh"});
  }
  // All that standard error got, the start-up line too.
  std::string Stderr() {
    const std::string start = service().StartLine();
    return (start.empty() ? "" : start + "\n") + service().StderrText();
  }
};

// Which of the streams JOURNAL_STREAM names.
enum class Named { kStderr, kStdout };

struct PriorityCase {
  const char* name;
  Named named;
  std::vector<std::string> args;
  bool rings;  // a ring, then SIGTERM; otherwise the program ends itself
  std::string err;  // standard error, a pattern; {dir} is the scratch directory
  std::string out;  // standard output, a pattern
};

void PrintTo(const PriorityCase& c, std::ostream* os) { *os << c.name; }

class JournalPriorityE2eTest : public ServiceManagerE2eTest,
                               public testing::WithParamInterface<PriorityCase> {};

TEST_P(JournalPriorityE2eTest, OnlyTheNamedStreamCarriesPriorities) {
  const PriorityCase& c = GetParam();
  const char* fd = c.named == Named::kStderr ? "2" : "1";
  StartUnder(std::string("export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/") + fd + ");",
             c.args);
  if (c.rings) {
    AwaitHandlers();
    ASSERT_TRUE(Ring([&] { return e2e::OutputLines(service().output()).size() >= 1; }));
    Quit();
  } else {
    ASSERT_TRUE(service().WaitExit());
  }
  EXPECT_TRUE(e2e::FullMatch(Stderr(), Expand(c.err, dir_.path()))) << Stderr();
  EXPECT_TRUE(e2e::FullMatch(service().output(), c.out)) << service().output();
}

// The start-up line, with what it names: the device, its speed, the log's
// full path, the wait and who hears of rings.
const std::string kStart =
    "bellscan 1\\.0 watching COM1 on SIM at 300 baud, log {dir}/RING\\.LOG, a wait of 1 s "
    "after a ring; rings go to ";
const std::string kRingLine = "Someone called at [ 0-9:]+ [ap]\\.m\\. on [A-Za-z]+ [A-Za-z]+ [0-9]+, [0-9]+\n";

INSTANTIATE_TEST_SUITE_P(
    Events, JournalPriorityE2eTest,
    testing::Values(
        PriorityCase{"StandardErrorNamed",
                     Named::kStderr,
                     {"--dev=SIM", "/WAIT=1"},
                     true,
                     "<6>" + kStart + "standard output\n",
                     kRingLine},
        // The ring lines are notices; the start-up line on standard error,
        // which is not the journal's stream here, is plain.
        PriorityCase{"StandardOutputNamed",
                     Named::kStdout,
                     {"--dev=SIM", "/WAIT=1"},
                     true,
                     kStart + "the journal\n",
                     "<5>" + kRingLine},
        PriorityCase{"PortThatCannotBeOpenedIsAnError",
                     Named::kStderr,
                     {"--dev={dir}/no-modem"},
                     false,
                     "<3>bellscan: Error setting up Comm Port 1! {dir}/no-modem: No such file or "
                     "directory\n",
                     ""},
        PriorityCase{"RefusedOptionIsAnError",
                     Named::kStderr,
                     {"--dev=SIM", "--bogus"},
                     false,
                     "<3>bellscan: [^\n]*--bogus[^\n]*\n",
                     ""},
        // The command's own words are information, its failure a warning.
        PriorityCase{"RingCommandOutputAndFailure",
                     Named::kStderr,
                     {"--dev=SIM", "/WAIT=1", "--exec=echo said; exit 3"},
                     true,
                     "<6>" + kStart + "standard output, the ring command\n" +
                         "<6>ring command: said\n<4>ring command failed: exit status 3\n",
                     kRingLine}),
    [](const testing::TestParamInfo<PriorityCase>& param) { return std::string(param.param.name); });

// The fatal report is the one line a DOS program leaves; in the journal it
// is filed as the error it is, its CR left out.
TEST_F(ServiceManagerE2eTest, ARuntimeErrorIsFiledAsAnError) {
  StartUnder("export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1);",
             {"--dev=SIM", "/WAIT=1", "/LOG=\"/sys/RING.LOG\""});
  AwaitHandlers();
  Signal(SIGUSR1);
  ASSERT_TRUE(service().WaitExit());
  EXPECT_EQ(service().exit_code(), 5);
  EXPECT_TRUE(e2e::FullMatch(service().output(), "<3>Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n"))
      << testing::PrintToString(service().output());
}

// A service manager of the test's own: the datagram socket systemd would
// listen on, at a path or with an abstract name.
class NotifySocketE2eTest : public ServiceManagerE2eTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    const std::string name =
        GetParam() ? "@bellscan-e2e-" + std::to_string(::getpid()) + "-" +
                         std::string(testing::UnitTest::GetInstance()->current_test_info()->name())
                             .substr(0, 40)
                   : dir_.File("notify");
    socket_ = std::make_unique<notify::TestNotifySocket>(name);
    ASSERT_TRUE(socket_->ok()) << name;
    name_ = socket_->name();
  }
  // What the program told, each datagram one, gathered while the test waits.
  void Gather() {
    for (std::string& message : socket_->Take()) told_.push_back(std::move(message));
  }
  std::size_t Count(const std::string& message) {
    Gather();
    std::size_t n = 0;
    for (const std::string& m : told_) n += m == message ? 1 : 0;
    return n;
  }
  bool AwaitTold(const std::function<bool()>& pred) {
    return WaitUntil([&] {
      Gather();
      return pred();
    });
  }
  void StartNotified(const std::string& watchdog, std::vector<std::string> args) {
    StartUnder("NOTIFY_SOCKET='" + name_ + "' " + watchdog, std::move(args));
  }

  std::unique_ptr<notify::TestNotifySocket> socket_;
  std::string name_;
  std::vector<std::string> told_;
};

TEST_P(NotifySocketE2eTest, ReadyOnceWatchingThenTheWatchdogStatusAndStopping) {
  // A time-out of 0.4 s: a ping every 0.2 s.
  StartNotified("WATCHDOG_USEC=400000 WATCHDOG_PID=$$",
                {"--dev=SIM", "/WAIT=1", "--exec=echo \"[$NOTIFY_SOCKET$WATCHDOG_USEC]\""});
  ASSERT_TRUE(AwaitTold([&] { return !told_.empty(); })) << "no READY=1";
  EXPECT_EQ(told_[0], "READY=1\nSTATUS=Watching COM1 on SIM; no ring yet");
  ASSERT_TRUE(AwaitTold([&] { return Count("WATCHDOG=1") >= 3; })) << "the watchdog is not fed";

  AwaitHandlers();
  ASSERT_TRUE(Ring([&] { return e2e::OutputLines(service().output()).size() >= 1; }));
  const std::string line = e2e::OutputLines(service().output())[0];
  ASSERT_TRUE(AwaitTold([&] { return Count("STATUS=Last ring: " + line + " (1 ring logged)") == 1; }));
  // The pings go on after the ring, from the same loop.
  const std::size_t pings = Count("WATCHDOG=1");
  ASSERT_TRUE(AwaitTold([&] { return Count("WATCHDOG=1") >= pings + 2; }));
  Quit();
  Gather();
  ASSERT_FALSE(told_.empty());
  EXPECT_EQ(told_.back(), "STOPPING=1");
  EXPECT_EQ(Count("READY=1\nSTATUS=Watching COM1 on SIM; no ring yet"), 1u);
  // The command started for the ring cannot speak for the program.
  EXPECT_NE(service().StderrText().find("ring command: []\n"), std::string::npos)
      << service().StderrText();
}

TEST_P(NotifySocketE2eTest, AWatchdogForAnotherProcessIsNoneAndAPortErrorIsNeverReady) {
  StartNotified("WATCHDOG_USEC=200000 WATCHDOG_PID=1", {"--dev=SIM", "/WAIT=1"});
  ASSERT_TRUE(AwaitTold([&] { return !told_.empty(); })) << "no READY=1";
  WaitUntil([] { return false; }, 600);  // three time-outs' worth
  EXPECT_EQ(Count("WATCHDOG=1"), 0u);
  Quit();

  Gather();
  told_.clear();
  StartNotified("", {"--dev={dir}/no-modem"});
  ASSERT_TRUE(service().WaitExit());
  EXPECT_EQ(service().exit_code(), 1);
  Gather();
  EXPECT_EQ(told_, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Sockets, NotifySocketE2eTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Abstract" : "Path");
                         });

}  // namespace

namespace {

// One log per modem, named after it, where a service's instances share
// the directory; the start-up line says which.
TEST_F(ServiceManagerE2eTest, LogDirNamesTheLogAfterTheDevice) {
  ASSERT_EQ(::mkdir(dir_.File("logs").c_str(), 0750), 0);
  StartService({"--dev=SIM", "--log-dir=" + dir_.File("logs"), "/WAIT=1"});
  AwaitHandlers();
  ASSERT_TRUE(Ring([&] { return e2e::LogLineCount(dir_.File("logs/SIM.log")) >= 1; }));
  Quit();
  EXPECT_NE(service().StartLine().find(", log " + dir_.File("logs/SIM.log") + ","), std::string::npos)
      << service().StartLine();
  EXPECT_FALSE(e2e::Exists(dir_.File("RING.LOG")));
}

// A DOS name's backslash is a directory's: the start-up line, the ring
// command and the report name the log by the path it is written to.
TEST_F(ServiceManagerE2eTest, ADosLogNameIsToldByThePathItIsWrittenTo) {
  ASSERT_EQ(::mkdir(dir_.File("logs").c_str(), 0750), 0);
  StartService({"--dev=SIM", "/LOG=logs\\RING.LOG", "/WAIT=1",
                "/EXEC=\"printenv BELLSCAN_LOG > seen\""});
  AwaitHandlers();
  ASSERT_TRUE(Ring([&] { return e2e::LogLineCount(dir_.File("logs/RING.LOG")) >= 1; }));
  ASSERT_TRUE(WaitUntil([&] { return !e2e::ReadFile(dir_.File("seen")).empty(); }));
  Quit();
  EXPECT_NE(service().StartLine().find(", log " + dir_.File("logs/RING.LOG") + ","), std::string::npos)
      << service().StartLine();
  EXPECT_EQ(e2e::ReadFile(dir_.File("seen")), "logs/RING.LOG\n");
  StartService({"/LOG=logs\\RING.LOG", "--report", "--json"});
  ASSERT_TRUE(service().WaitExit());
  EXPECT_EQ(service().exit_code(), 0) << service().StderrText();
  EXPECT_NE(service().output().find(R"("log":"rings")"), std::string::npos) << service().output();
}

}  // namespace
