// The ring command (/EXEC) with the real program: what the command finds in
// its environment, that it never holds up the monitor, how its failures are
// told, and that nothing it started is left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e_fixture.h"

namespace {

struct Child {
  pid_t pid;
  char state;
  std::string name;
};

// The processes whose parent is pid, as /proc has them now.
std::vector<Child> ChildrenOf(pid_t pid) {
  // Zombies are listed too, with state Z, until their parent has waited for them; the test for
  // leftovers relies on that.
  std::vector<Child> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = e2e::ReadFile(entry.path().string() + "/stat");
    // The name may itself hold spaces and parentheses, so it runs from the first "(" to the last
    // ")". In "42 (a) b) S 7" the name is "a) b", the state stands two characters after the last
    // parenthesis and the parent's pid four after it.
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    const char state = stat[close + 2];
    const pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
    if (parent == pid) children.push_back({std::stoi(name), state, stat.substr(open + 1, close - open - 1)});
  }
  return children;
}

bool Alive(pid_t pid) {
  const std::string stat = e2e::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  // A zombie still has its entry in /proc but has ended, so it does not count as alive.
  return close != std::string::npos && stat.compare(close, 3, ") Z") != 0;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// NAME=value lines, split into one map per ring; a ring's block starts at
// its BELLSCAN_DATE (the first in sort order).
std::vector<std::map<std::string, std::string>> EnvBlocks(const std::string& text) {
  std::vector<std::map<std::string, std::string>> blocks;
  for (const std::string& line : e2e::OutputLines(text)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    // Text that starts without a date still gets a block, since back() below needs one.
    if (name == "BELLSCAN_DATE" || blocks.empty()) blocks.emplace_back();
    // Only the first "=" divides the line; later ones belong to the value.
    blocks.back()[name] = line.substr(eq + 1);
  }
  return blocks;
}

class RingCommandE2eTest : public e2e::E2eTest {
 protected:
  void Service(std::vector<std::string> args) {
    StartService(std::move(args));
    AwaitHandlers();
  }
  void Terminal(std::vector<std::string> args) {
    StartTerminal(std::move(args));
    AwaitMonitor();
  }
  // RI up until the log holds `lines` rings, then down.
  bool RingUntil(std::size_t lines) {
    // The number is the log's total, not how many to add: RingUntil(2) after RingUntil(1) brings
    // one more ring.
    return Ring([&] { return Logged() >= lines; });
  }
  std::vector<std::string> Lines() { return e2e::LogLines(LogText()); }
  std::string Stderr() { return session().StderrText(); }
  std::vector<Child> Children() { return ChildrenOf(session().pid()); }
};

TEST_F(RingCommandE2eTest, FindsEveryFactOfEachRingInItsEnvironment) {
  const std::string env = dir_.File("env.txt");
  // Only the low 8 bits of the wait count, so 257 is one second. RI falls during it, which keeps
  // one rise from being logged as several rings. The sort puts BELLSCAN_DATE first, where
  // EnvBlocks expects a block to start.
  Service({"/WAIT=257", "/EXEC=\"env | grep ^BELLSCAN_ | sort >> env.txt\""});
  ASSERT_TRUE(RingUntil(1));
  ASSERT_TRUE(WaitUntil([&] { return EnvBlocks(e2e::ReadFile(env)).size() == 1; }));
  ASSERT_TRUE(RingUntil(2));
  // The file can be read while the command is still writing, so the second block must have all
  // nine variables before the program is told to quit.
  ASSERT_TRUE(WaitUntil([&] {
    const auto blocks = EnvBlocks(e2e::ReadFile(env));
    return blocks.size() == 2 && blocks[1].size() == 9;
  }));
  Quit();
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  const auto blocks = EnvBlocks(e2e::ReadFile(env));
  ASSERT_EQ(blocks.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // A copy, because looking up a missing name in a map adds it. The size is therefore checked
    // before the lookups; a missing variable then reads as empty and fails its comparison.
    std::map<std::string, std::string> b = blocks[i];
    EXPECT_EQ(b.size(), 9u);
    EXPECT_EQ(b["BELLSCAN_EVENT"], "ring");
    EXPECT_EQ(b["BELLSCAN_LINE"], lines[i]);
    EXPECT_EQ("Someone called at " + b["BELLSCAN_TIME"] + " on " + b["BELLSCAN_DATE"], lines[i]);
    EXPECT_EQ(b["BELLSCAN_RINGS"], std::to_string(i + 1));
    EXPECT_EQ(b["BELLSCAN_PORT"], "COM1");
    EXPECT_EQ(b["BELLSCAN_DEVICE"], "SIM");
    EXPECT_EQ(b["BELLSCAN_LOG"], "RING.LOG");
    EXPECT_TRUE(e2e::FullMatch(b["BELLSCAN_ISO"],
                               R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"))
        << b["BELLSCAN_ISO"];
    // The hour of the line's time (the seconds may differ by one).
    const std::string t = b["BELLSCAN_TIME"];
    // On the 24-hour clock, "03:04:05 p.m." gives 3 % 12 + 12 = 15, and "12:04:05 a.m." gives 12 %
    // 12 + 0 = 0.
    const int hour = std::stoi(t.substr(0, 2)) % 12 + (t.substr(9) == "p.m." ? 12 : 0);
    EXPECT_EQ(std::stoi(b["BELLSCAN_ISO"].substr(11, 2)) % 24, hour)
        << b["BELLSCAN_ISO"] << " " << t;
  }
  EXPECT_EQ(Stderr(), "");
}

TEST_F(RingCommandE2eTest, ShellWordsInTheLogPathStayPartOfTheValue) {
  // The long form takes quotes as they are; the DOS form cannot hold them.
  const std::string name = "my \"log\" it's; touch pwned $(touch pwned2) `touch pwned3` & x";
  // printenv writes the value without a shell reading it again. Were the path pasted into the
  // command's text instead, one of its touch commands could run and leave a file, which the loop
  // below looks for.
  Service({"/WAIT=257", "--log=" + name, "/EXEC=\"printenv BELLSCAN_LOG > seen\""});
  ASSERT_TRUE(Ring([&] { return e2e::LogLineCount(dir_.File(name)) >= 1; }));
  // The shell creates the file before printenv writes to it, so existence alone would be too
  // early.
  ASSERT_TRUE(WaitUntil([&] { return !e2e::ReadFile(dir_.File("seen")).empty(); }));
  Quit();
  EXPECT_EQ(e2e::ReadFile(dir_.File("seen")), name + "\n");
  for (const char* made : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(e2e::Exists(dir_.File(made))) << made;
  }
}

TEST_F(RingCommandE2eTest, ASlowCommandDoesNotHoldUpTheNextRing) {
  // Five seconds must outlast both the one-second wait before the second ring and the 2 s grace at
  // exit. A shorter sleep could end by itself, and the messages counted below would not come.
  Service({"/WAIT=257", "/EXEC=\"sleep 5\""});
  ASSERT_TRUE(RingUntil(1));
  ASSERT_TRUE(WaitUntil([&] { return Children().size() == 1; }));
  const pid_t first = Children()[0].pid;
  ASSERT_TRUE(RingUntil(2));
  // Both lines are in while the first command still sleeps.
  EXPECT_TRUE(Alive(first));
  EXPECT_EQ(Lines().size(), 2u);
  Quit();
  EXPECT_FALSE(Alive(first)) << "ended after its grace";
  EXPECT_EQ(Count(Stderr(), "ring command ended at exit: still running after 2 s\n"), 2u);
}

TEST_F(RingCommandE2eTest, ItsOutputGoesToTheJournalWithAPrefixAndTheRingsToStdout) {
  Service({"/WAIT=257", "/EXEC=\"echo hello from the hook; echo trouble >&2\""});
  ASSERT_TRUE(RingUntil(1));
  // Two newlines mean both lines are in, whichever came first; the order of the two is not tested.
  ASSERT_TRUE(WaitUntil([&] { return Count(Stderr(), "\n") >= 2; }));
  Quit();
  const std::string err = Stderr();
  EXPECT_NE(err.find("ring command: hello from the hook\n"), std::string::npos) << err;
  EXPECT_NE(err.find("ring command: trouble\n"), std::string::npos) << err;
  const std::vector<std::string> out = e2e::OutputLines(service().output());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(e2e::IsLogLine(out[0])) << out[0];
}

TEST_F(RingCommandE2eTest, NoZombieAfterManyRings) {
  // A ring at every poll: most find the three slots busy.
  Service({"/WAIT=256", "/EXEC=\"echo x >> ran\""});
  // With 256 the low 8 bits are 0, so there is no wait and RI held up rings again at the next
  // poll. The last burst can go past 100, which is why the sum below is compared with the log and
  // not with 100.
  ASSERT_TRUE(RingUntil(100));
  ASSERT_TRUE(WaitUntil([&] { return Children().empty(); }))
      << Children().size() << " children left, the first in state " << Children().front().state;
  Quit();
  const std::size_t ran = e2e::OutputLines(e2e::ReadFile(dir_.File("ran"))).size();
  const std::size_t skipped = Count(Stderr(), "ring command skipped: 3 still running\n");
  EXPECT_GT(ran, 0u);
  // A command that runs adds exactly one line to the file, and one that is skipped adds one
  // message. The sum matches the log only if no ring was lost or handled twice.
  EXPECT_EQ(ran + skipped, Lines().size()) << Stderr();
}

struct Failure {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* command;
  const char* reason;
};
// GoogleTest finds this through the type's namespace, so it must stay beside Failure; without it a
// failing case would be printed as raw bytes.
void PrintTo(const Failure& failure, std::ostream* os) { *os << failure.command; }

class RingCommandFailureE2eTest : public RingCommandE2eTest,
                                  public testing::WithParamInterface<Failure> {};

TEST_P(RingCommandFailureE2eTest, IsToldInTheJournalAndTheMonitorGoesOn) {
  Service({"/WAIT=257", std::string("/EXEC=\"") + GetParam().command + "\""});
  const std::string told = std::string("ring command failed: ") + GetParam().reason + "\n";
  ASSERT_TRUE(RingUntil(1));
  // The first failure must be told before the second ring, so that a count of 2 can only come from
  // the monitor having gone on and run the command again.
  ASSERT_TRUE(WaitUntil([&] { return Count(Stderr(), told) == 1; }));
  ASSERT_TRUE(RingUntil(2));
  ASSERT_TRUE(WaitUntil([&] { return Count(Stderr(), told) == 2; }));
  Quit();
  EXPECT_EQ(Lines().size(), 2u);
  EXPECT_EQ(e2e::OutputLines(service().output()).size(), 2u);
}

// The shell itself answers 127 for a command it cannot find, so that case is an exit status too.
// "$$" is the shell's own pid: it kills itself, and the program sees a death by signal and not the
// exit status a shell would report for a killed child.
INSTANTIATE_TEST_SUITE_P(
    Commands, RingCommandFailureE2eTest,
    testing::Values(Failure{"ExitsNonZero", "exit 3", "exit status 3"},
                    Failure{"CannotBeStarted", "no-such-command-here", "not found (exit status 127)"},
                    Failure{"KilledBySignal", "kill -KILL $$", "killed by signal SIGKILL"}),
    [](const testing::TestParamInfo<Failure>& param) { return std::string(param.param.name); });

TEST_F(RingCommandE2eTest, TheKeyIsNotHeldUpAndTheCommandIsEndedAfterItsGrace) {
  // The sleep is far longer than the 10 s allowed for the exit below, so a program that waited for
  // its command to finish would fail the test.
  Terminal({"/WAIT=257", "/EXEC=\"echo scribble; sleep 30\""});
  ASSERT_TRUE(RingUntil(1));
  ASSERT_TRUE(WaitUntil([&] { return Children().size() == 1; }));
  // Taken before the key is sent, while the command can still be found through its parent.
  const pid_t command = Children()[0].pid;
  terminal().Send("q");
  ASSERT_TRUE(terminal().WaitForText(1, 34, "  SHUTDOWN   "));
  EXPECT_TRUE(Alive(command)) << "the shutdown screen came before the command's end";
  ASSERT_TRUE(session().WaitExit(10000));
  EXPECT_EQ(session().exit_code(), 0);
  EXPECT_FALSE(Alive(command));
  // Its output went nowhere near the screen, and its end was no failure.
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(terminal().Text(row).find("scribble"), std::string::npos) << "row " << row;
  }
  EXPECT_EQ(terminal().Text(25).find("ring command"), std::string::npos) << terminal().Text(25);
  EXPECT_EQ(Stderr(), "");
}

TEST_F(RingCommandE2eTest, FailuresAreCountedOnTheShutdownScreen) {
  Terminal({"/WAIT=257", "/EXEC=\"exit 4\""});
  ASSERT_TRUE(RingUntil(1));
  ASSERT_TRUE(RingUntil(2));
  Quit();
  // The expected text is exactly 48 characters, so the comparison covers it and leaves the rest of
  // the row out.
  EXPECT_EQ(terminal().Text(25, 1, 48), "ring command: 2 of 2 failed, last: exit status 4");
  EXPECT_EQ(terminal().Text(1, 34, 13), "  SHUTDOWN   ");
}

// The hooks of the README and bellscan(1), run as written, with stand-ins
// for the tools that say what they were given: each argument in brackets,
// then their input.
struct Hook {
  const char* name;
  std::vector<std::string> args;
  const char* tool;
  // LINE and ISO stand for the ring's log line and ISO time.
  const char* called;
};
void PrintTo(const Hook& hook, std::ostream* os) { *os << hook.args.back(); }

class DocumentedHookE2eTest : public RingCommandE2eTest,
                              public testing::WithParamInterface<Hook> {};

TEST_P(DocumentedHookE2eTest, ReachesItsToolAsWritten) {
  const std::string bin = dir_.File("bin");
  std::filesystem::create_directory(bin);
  for (const char* tool : {"notify-send", "curl", "mosquitto_pub"}) {
    const std::string path = bin + "/" + tool;
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("#!/bin/sh\n{ for a; do printf '[%s]' \"$a\"; done; echo; cat; } > \"$0.called\"\n", f);
    std::fclose(f);
    // fopen makes a file without execute permission, and the search through PATH needs it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::vector<std::string> args = {"/WAIT=257"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  StartTerminal(args, {.env = {"PATH=" + bin + ":/usr/bin:/bin"}});
  AwaitMonitor();
  ASSERT_TRUE(RingUntil(1));
  const std::string called = bin + "/" + GetParam().tool + ".called";
  ASSERT_TRUE(WaitUntil([&] { return Children().empty() && e2e::Exists(called); }));
  Quit();
  ASSERT_EQ(Lines().size(), 1u);
  std::string expected = GetParam().called;
  // Each expected text must contain LINE: without it find gives npos and replace throws.
  expected.replace(expected.find("LINE"), 4, Lines()[0]);
  // The ISO time cannot be worked out from the log line, so any time of the right form is turned
  // into the word ISO before comparing.
  const std::string got = std::regex_replace(
      e2e::ReadFile(called), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"), "ISO");
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(
    ReadmeAndManual, DocumentedHookE2eTest,
    testing::Values(
        Hook{"NotifySend", {"--exec=notify-send \"Phone\" \"$BELLSCAN_LINE\""}, "notify-send",
             "[Phone][LINE]\n"},
        Hook{"Curl",
             {"--exec=curl -s -H \"Title: Phone\" -d \"$BELLSCAN_LINE\" "
              "https://ntfy.sh/my-phone-rings"},
             "curl", "[-s][-H][Title: Phone][-d][LINE][https://ntfy.sh/my-phone-rings]\n"},
        Hook{"MosquittoPub",
             {"--exec=mosquitto_pub -h localhost -t home/phone/ring -m \"$BELLSCAN_ISO $BELLSCAN_LINE\""},
             "mosquitto_pub", "[-h][localhost][-t][home/phone/ring][-m][ISO LINE]\n"},
        Hook{"DosNotifySend", {"/EXEC=\"printenv BELLSCAN_LINE | xargs -0 notify-send Phone\""},
             "notify-send", "[Phone][LINE\n]\n"},
        Hook{"DosCurl",
             {"/EXEC=\"printenv BELLSCAN_LINE | curl -s -d @- https://ntfy.sh/my-phone-rings\""},
             "curl", "[-s][-d][@-][https://ntfy.sh/my-phone-rings]\nLINE\n"}),
    [](const testing::TestParamInfo<Hook>& param) { return std::string(param.param.name); });

}  // namespace
