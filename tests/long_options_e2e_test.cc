// Long options through the real program: values a shell hands over whole,
// their mix with the DOS forms and which one wins, the version, and the
// arguments it refuses before the terminal or a port is touched.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;

enum class Outcome {
  kRings,      // monitors; one ring goes to the log named by `expect`
  kUsage,      // the usage text, exit 1, nothing written
  kPortError,  // exit 1; standard error matches `expect`
  kRefused,    // exit 1; standard error is exactly `expect`, nothing else
};

struct LongCase {
  const char* name;
  // "{dir}" stands for the scratch directory the program runs in.
  std::vector<std::string> args;
  Outcome outcome;
  std::string expect;
  // kRings: logs that must not appear.
  std::vector<std::string> absent = {};
};

void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

std::string Expand(std::string text, const std::string& dir) {
  for (std::size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}")) {
    text.replace(at, 5, dir);
  }
  return text;
}

const LongCase kCases[] = {
    {"LogPathWithSlashesDashesAndBlanks",
     {"--dev=SIM", "--log={dir}/my-logs/ring log.txt"},
     Outcome::kRings,
     "my-logs/ring log.txt"},
    {"LogAsTheNextArgument",
     {"--dev", "SIM", "--log", "{dir}/my-logs/next-arg.log"},
     Outcome::kRings,
     "my-logs/next-arg.log"},
    {"EqualsSignInTheValue", {"--dev=SIM", "--log=a=b.log"}, Outcome::kRings, "a=b.log"},
    {"EmptyLogIsTheDefault", {"--dev=SIM", "--log="}, Outcome::kRings, "RING.LOG"},
    {"NamesInCapitals", {"--DEV=sim", "--Log=caps.log"}, Outcome::kRings, "caps.log"},
    {"LongWinsOverDosAfterIt",
     {"--dev=SIM", "--log=long.log", "/LOG=dos.log"},
     Outcome::kRings,
     "long.log",
     {"dos.log"}},
    {"LongWinsOverDosBeforeIt",
     {"/LOG=dos.log", "/DEV=bellscan-none", "--dev=SIM", "--log=long.log"},
     Outcome::kRings,
     "long.log",
     {"dos.log"}},
    {"DosFormsStillWork", {"/DEV=SIM", "-log:dos.log", "--wait=1"}, Outcome::kRings, "dos.log"},
    {"PortThatIsNoNumberIsTheDefault",
     {"--dev=SIM", "--port=two", "--baud=fast", "--log=p.log"},
     Outcome::kRings,
     "p.log"},
    {"CommandLineWinsOverTheCmdlineFile",
     {"--cmdline={dir}/opts/bell-opts.txt", "--log=cmd.log"},
     Outcome::kRings,
     "cmd.log",
     {"file.log"}},
    {"CmdlineFileByPath", {"--cmdline", "{dir}/opts/bell-opts.txt"}, Outcome::kRings, "file.log"},
    {"DevicePathWithBlanksAndDashes",
     {"--dev={dir}/no such/tty-USB 0", "--port=2"},
     Outcome::kPortError,
     "bellscan: Error setting up Comm Port 2! {dir}/no such/tty-USB 0: No such file or directory\n"},
    {"EmptyDeviceNamesNone",
     {"--dev=", "--baud=9600"},
     Outcome::kPortError,
     "bellscan: Error setting up Comm Port 1! .+\n"},
    {"Help", {"--help"}, Outcome::kUsage, ""},
    {"HelpWinsOverABadPort", {"--port=9", "--help"}, Outcome::kUsage, ""},
    {"PortOutOfRange", {"--dev=SIM", "--port=5"}, Outcome::kUsage, ""},
    {"BaudOutOfRange", {"--dev=SIM", "--baud", "115201"}, Outcome::kUsage, ""},
    {"BaudNegative", {"--dev=SIM", "--baud=-300"}, Outcome::kUsage, ""},
    {"UnknownOption",
     {"--dev=SIM", "--bogus=/x/y"},
     Outcome::kRefused,
     "bellscan: unknown option '--bogus'; try 'bellscan --help'\n"},
    {"AbbreviationIsUnknown",
     {"--ver"},
     Outcome::kRefused,
     "bellscan: unknown option '--ver'; try 'bellscan --help'\n"},
    {"ValueMissingAtTheEnd",
     {"--dev=SIM", "--log"},
     Outcome::kRefused,
     "bellscan: option '--log' needs a value; try 'bellscan --help'\n"},
    {"ValueGivenToAFlag",
     {"--help=now"},
     Outcome::kRefused,
     "bellscan: option '--help' takes no value; try 'bellscan --help'\n"},
};

class LongOptionsE2eTest : public e2e::E2eTest, public testing::WithParamInterface<LongCase> {
 protected:
  // Nothing but the option file in the scratch directory.
  void ExpectNothingWritten() {
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (entry.is_regular_file() && entry.path().filename() != "bell-opts.txt") {
        ADD_FAILURE() << "nothing may be written on this path: " << entry.path();
      }
    }
  }
};

TEST_P(LongOptionsE2eTest, Runs) {
  const LongCase& c = GetParam();
  fs::create_directories(dir_.File("my-logs"));
  fs::create_directories(dir_.File("opts"));
  std::ofstream(dir_.File("opts/bell-opts.txt"), std::ios::binary)
      << "/DEV=SIM\r\n/LOG=file.log\r\n";
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(Expand(arg, dir_.path()));
  StartService(args);

  switch (c.outcome) {
    case Outcome::kRings: {
      AwaitHandlers();
      ASSERT_TRUE(Ring([&] { return !service().output().empty(); }));
      Quit();
      const std::string log = e2e::ReadFile(dir_.File(c.expect));
      EXPECT_EQ(e2e::LogLines(log).size(), 1u) << c.expect;
      EXPECT_EQ(e2e::WholeLinesProblem(log), "");
      for (const std::string& other : c.absent) EXPECT_FALSE(e2e::Exists(dir_.File(other)));
      EXPECT_EQ(service().StderrText(), "");
      break;
    }
    case Outcome::kUsage:
      ASSERT_TRUE(service().WaitExit());
      EXPECT_EQ(service().exit_code(), 1);
      EXPECT_NE(service().output().find("USAGE:  BELLSCAN"), std::string::npos);
      ExpectNothingWritten();
      break;
    case Outcome::kPortError:
      ASSERT_TRUE(service().WaitExit());
      EXPECT_EQ(service().exit_code(), 1);
      EXPECT_TRUE(e2e::FullMatch(service().StderrText(), Expand(c.expect, dir_.path())))
          << testing::PrintToString(service().StderrText());
      ExpectNothingWritten();
      break;
    case Outcome::kRefused:
      ASSERT_TRUE(service().WaitExit());
      EXPECT_EQ(service().exit_code(), 1);
      EXPECT_EQ(service().StderrText(), c.expect);
      EXPECT_EQ(service().output(), "");
      ExpectNothingWritten();
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LongOptionsE2eTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LongCase>& param) {
                           return std::string(param.param.name);
                         });

class LongOptionsWaitE2eTest : public e2e::E2eTest {};

TEST_F(LongOptionsWaitE2eTest, WaitAsTheNextArgumentTakesTheLow8Bits) {
  // 257 waits one second (the default would be ten): RI falls during it,
  // so each ring is one line, and the second comes well within the time.
  StartService({"--dev=SIM", "--wait", "257"});
  AwaitHandlers();
  ASSERT_TRUE(Ring([&] { return Logged() >= 1; }));
  ASSERT_TRUE(Ring([&] { return Logged() >= 2; }));
  Quit();
  EXPECT_EQ(Logged(), 2u);
}

// On a terminal, the answers that come before the machine starts leave the
// terminal exactly as they found it: only their line is written.
struct EarlyCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  std::string screen_text;  // row 1
  std::string stderr_text;
};

void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }

class EarlyAnswerE2eTest : public e2e::E2eTest, public testing::WithParamInterface<EarlyCase> {};

TEST_P(EarlyAnswerE2eTest, LeavesTheTerminalAlone) {
  const EarlyCase& c = GetParam();
  StartTerminal(c.args);
  ASSERT_TRUE(terminal().WaitExit());
  EXPECT_EQ(terminal().exit_code(), c.exit_code);
  EXPECT_EQ(terminal().Text(1), c.screen_text + std::string(80 - c.screen_text.size(), ' '));
  EXPECT_EQ(terminal().raw_tail(), c.screen_text.empty() ? "" : c.screen_text + "\r\n")
      << "no escape sequence, nothing else";
  EXPECT_EQ(terminal().StderrText(), c.stderr_text);
  const termios now = terminal().Modes();
  const termios& before = terminal().initial_modes();
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EarlyAnswerE2eTest,
    testing::Values(
        EarlyCase{"Version", {"--version"}, 0, "bellscan 1.0", ""},
        // The version is all it does: the other options are not looked at.
        EarlyCase{"VersionBeforeOtherOptions",
                  {"/DEV=SIM", "/PORT=9", "--version", "--log=/nowhere/x"},
                  0,
                  "bellscan 1.0",
                  ""},
        EarlyCase{"UnknownOption",
                  {"--dev=SIM", "--colour"},
                  1,
                  "",
                  "bellscan: unknown option '--colour'; try 'bellscan --help'\n"},
        EarlyCase{"UnknownWinsOverVersion",
                  {"--version", "--colour=red"},
                  1,
                  "",
                  "bellscan: unknown option '--colour'; try 'bellscan --help'\n"}),
    [](const testing::TestParamInfo<EarlyCase>& param) { return std::string(param.param.name); });

class LongOptionsDeviceE2eTest : public e2e::E2eTest {};

TEST_F(LongOptionsDeviceE2eTest, DevicePathNeedsNoQuotes) {
  const e2e::DevicePty device;
  ASSERT_TRUE(device.ok());
  StartTerminal({"--dev=" + device.path(), "--baud=9600"});
  AwaitMonitor();
  termios modes{};
  EXPECT_EQ(tcgetattr(device.slave(), &modes), 0);
  EXPECT_EQ(cfgetospeed(&modes), B9600);
  Quit();
}

}  // namespace
