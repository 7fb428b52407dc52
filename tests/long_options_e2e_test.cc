// Long options through the real program: values a shell hands over whole,
// their mix with the DOS forms and which one wins, the version, and the
// arguments it refuses before the terminal or a port is touched.
#include <signal.h>
#include <limits.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "options/long_options.h"
#include "tests/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;

enum class Outcome {
  kRings,      // monitors; one ring goes to the log named by `expect`
  kUsage,      // the usage text, exit 1, nothing written
  kPortError,  // exit 1; standard error matches `expect`
  kRefused,    // exit 1; standard error is exactly `expect`, nothing else
  kHelp,       // the help on standard output, exit 0, nothing written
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

// A directory name of 200 characters: a path through it is longer than
// the 79 characters of a DOS name and the 255 of the DOS option line.
const std::string kLongName(200, 'd');

std::string Expand(std::string text, const std::string& dir) {
  for (std::size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}")) {
    text.replace(at, 5, dir);
  }
  for (std::size_t at = text.find("{long}"); at != std::string::npos; at = text.find("{long}")) {
    text.replace(at, 6, kLongName);
  }
  return text;
}

std::string Refused(const std::string& why) {
  return "bellscan: " + why + "; try 'bellscan --help'\n";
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
    // Long values are taken whole, past the DOS name's 79 characters and
    // the DOS line's 255.
    {"LogPathLongerThanADosLine",
     {"--dev=SIM", "--log={dir}/{long}/ring.log"},
     Outcome::kRings,
     "{long}/ring.log"},
    {"WaitAtItsEdges", {"--dev=SIM", "--wait=255", "--port=4", "--baud=50"}, Outcome::kRings,
     "RING.LOG"},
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
    // A device as an argument of its own, there or not.
    {"MissingDeviceWord",
     {"/dev/bellscan-none", "--baud=9600"},
     Outcome::kPortError,
     "bellscan: Error setting up Comm Port 1! /dev/bellscan-none: No such file or directory\n"},
    {"DosValueWordsReadAsBefore",
     {"--dev=SIM", "/PORT", "2", "/WAIT=", "3", "/LOG=\"dos", "words.log\""},
     Outcome::kRings,
     "dos words.log"},
    {"EmptyDeviceNamesNone",
     {"--dev=", "--baud=9600"},
     Outcome::kPortError,
     "bellscan: Error setting up Comm Port 1! .+\n"},
    {"Help", {"--help"}, Outcome::kHelp, ""},
    {"HelpWinsOverABadDosPort", {"/PORT=9", "--help"}, Outcome::kHelp, ""},
    {"HelpWinsOverAStrayWord", {"--help", "stray"}, Outcome::kHelp, ""},
    {"DosPortOutOfRangeIsTheUsageScreen", {"--dev=SIM", "/PORT=5"}, Outcome::kUsage, ""},
    // The long forms say which value is wrong, and why.
    {"PortOutOfRange",
     {"--dev=SIM", "--port=5"},
     Outcome::kRefused,
     Refused("option '--port' takes a number from 1 to 4, not '5'")},
    {"PortThatIsNoNumber",
     {"--dev=SIM", "--port=two", "--baud=fast"},
     Outcome::kRefused,
     Refused("option '--port' takes a number from 1 to 4, not 'two'")},
    {"BaudOutOfRange",
     {"--dev=SIM", "--baud", "115201"},
     Outcome::kRefused,
     Refused("option '--baud' takes a number from 50 to 115200, not '115201'")},
    {"BaudNegative",
     {"--dev=SIM", "--baud=-300"},
     Outcome::kRefused,
     Refused("option '--baud' takes a number from 50 to 115200, not '-300'")},
    {"BaudInHexadecimal",
     {"--dev=SIM", "--baud=$4B0"},
     Outcome::kRefused,
     Refused("option '--baud' takes a number from 50 to 115200, not '$4B0'")},
    // Once cut to its low 8 bits: 257 waited 1 s.
    {"WaitAbove255",
     {"--dev=SIM", "--wait", "257"},
     Outcome::kRefused,
     Refused("option '--wait' takes a number from 0 to 255, not '257'")},
    {"WaitThatIsNoNumber",
     {"--dev=SIM", "--wait=abc"},
     Outcome::kRefused,
     Refused("option '--wait' takes a number from 0 to 255, not 'abc'")},
    {"WaitEmpty",
     {"--dev=SIM", "--wait="},
     Outcome::kRefused,
     Refused("option '--wait' takes a number from 0 to 255, not ''")},
    {"BadValueIsRefusedBeforeHelp",
     {"--port=9", "--help"},
     Outcome::kRefused,
     Refused("option '--port' takes a number from 1 to 4, not '9'")},
    {"BadValueIsRefusedBeforeTheUsageScreen",
     {"/?", "--port=9"},
     Outcome::kRefused,
     Refused("option '--port' takes a number from 1 to 4, not '9'")},
    // Once cut silently by the port's transmit buffer on its way out.
    {"CallerIdCommandLongerThanThePortTakes",
     {"--dev=SIM", "--cid", "--cid-init=AT" + std::string(1022, 'X')},
     Outcome::kRefused,
     Refused("option '--cid-init' takes at most 1023 bytes, not 1024")},
    {"PathLongerThanTheSystemTakes",
     {"--dev=SIM", "--log=/" + std::string(PATH_MAX, 'x')},
     Outcome::kRefused,
     Refused("option '--log' takes a name of at most " + std::to_string(PATH_MAX - 1) +
             " bytes, not one of " + std::to_string(PATH_MAX + 1))},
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
      if (!entry.is_directory() && entry.path().filename() != "bell-opts.txt") {
        ADD_FAILURE() << "nothing may be written on this path: " << entry.path();
      }
    }
  }
};

TEST_P(LongOptionsE2eTest, Runs) {
  const LongCase& c = GetParam();
  fs::create_directories(dir_.File("my-logs"));
  fs::create_directories(dir_.File(kLongName));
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
      const std::string log = e2e::ReadFile(dir_.File(Expand(c.expect, dir_.path())));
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
    case Outcome::kHelp:
      ASSERT_TRUE(service().WaitExit());
      EXPECT_EQ(service().exit_code(), 0);
      EXPECT_EQ(service().output().rfind("Usage: bellscan [OPTION]... [DEVICE]\n", 0), 0u);
      EXPECT_EQ(service().StderrText(), "");
      ExpectNothingWritten();
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LongOptionsE2eTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LongCase>& param) {
                           return std::string(param.param.name);
                         });

class LongOptionsWaitE2eTest : public e2e::E2eTest {};

TEST_F(LongOptionsWaitE2eTest, WaitAsTheNextArgument) {
  // One second (the default would be ten): RI falls during it, so each
  // ring is one line, and the second comes well within the time.
  StartService({"--dev=SIM", "--wait", "1"});
  AwaitHandlers();
  ASSERT_TRUE(Ring([&] { return Logged() >= 1; }));
  ASSERT_TRUE(Ring([&] { return Logged() >= 2; }));
  Quit();
  EXPECT_EQ(Logged(), 2u);
}

TEST_F(LongOptionsWaitE2eTest, WaitOfZeroIsNoWait) {
  // With no wait, a Ring Indicator held up is a new ring at every poll
  // (the default's ten seconds would give one).
  StartService({"--dev=SIM", "--wait=0"});
  AwaitHandlers();
  Signal(SIGUSR1);
  EXPECT_TRUE(WaitUntil([&] { return Logged() >= 3; }, 5000)) << Logged() << " rings logged";
  Signal(SIGUSR2);
  Quit();
}

TEST_F(LongOptionsWaitE2eTest, LongCommandIsRunWhole) {
  // Once cut at 255 characters into another command: the one that ran
  // then wrote nothing.
  const std::string command = ": " + std::string(300, 'c') + "; echo whole > ran.txt";
  StartService({"--dev=SIM", "--exec=" + command});
  AwaitHandlers();
  ASSERT_TRUE(Ring([&] { return Logged() >= 1; }));
  EXPECT_TRUE(WaitUntil([&] { return e2e::ReadFile(dir_.File("ran.txt")) == "whole\n"; }, 10000));
  Quit();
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
                  "bellscan: unknown option '--colour'; try 'bellscan --help'\n"},
        // Once the whole usage screen, without a word of which value.
        EarlyCase{"BadLongValue",
                  {"--dev=SIM", "--baud=12"},
                  1,
                  "",
                  Refused("option '--baud' takes a number from 50 to 115200, not '12'")},
        // Once ignored, and COM1 watched without a word.
        EarlyCase{"StrayWord", {"ttyUSB-nowhere"}, 1, "",
                  Refused("'ttyUSB-nowhere' is no option and no device under /dev")},
        EarlyCase{"TwoDeviceWords",
                  {"SIM", "/dev/bellscan-none"},
                  1,
                  "",
                  Refused("two devices given: 'SIM' and '/dev/bellscan-none'")},
        EarlyCase{"DeviceWordAndDev",
                  {"/dev/bellscan-none", "--dev", "SIM"},
                  1,
                  "",
                  Refused("two devices given: '/dev/bellscan-none' and '--dev=SIM'")},
        EarlyCase{"DeviceWordAndDosDev",
                  {"-dev:SIM", "rfc2217://localhost:1"},
                  1,
                  "",
                  Refused("two devices given: 'rfc2217://localhost:1' and '/DEV=SIM'")}),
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

namespace {

// The words of a text with one blank between each, so that where the help
// breaks its lines does not matter.
std::string Flat(std::string_view text) {
  std::string flat;
  bool blank = true;
  for (char c : text) {
    if (c == ' ' || c == '\n') {
      if (!blank) flat += ' ';
      blank = true;
    } else {
      flat += c;
      blank = false;
    }
  }
  return flat;
}

class HelpE2eTest : public e2e::E2eTest {};

TEST_F(HelpE2eTest, SaysEveryRowOfTheOptionTableAndNothingElse) {
  StartService({"--help"});
  ASSERT_TRUE(service().WaitExit());
  EXPECT_EQ(service().exit_code(), 0);
  EXPECT_EQ(service().StderrText(), "");
  const std::string help = service().output();
  const std::string flat = Flat(help);
  for (const LongOption& option : kLongOptions) {
    SCOPED_TRACE(std::string(option.name));
    std::string forms(option.name);
    if (option.check == LongValue::kOptionalPath) {
      forms += "[=" + std::string(option.value_name) + "]";
    } else if (option.takes_value) {
      forms += "=" + std::string(option.value_name);
    }
    if (!option.dos_name.empty()) forms += ", " + std::string(option.dos_name);
    EXPECT_NE(flat.find(" " + forms), std::string::npos) << "its forms";
    EXPECT_NE(flat.find(Flat(option.help)), std::string::npos) << "what it does";
    if (!option.default_text.empty()) {
      EXPECT_NE(flat.find("(default: " + Flat(option.default_text) + ")"), std::string::npos);
    }
  }
  // Every option the help names is one the parser takes.
  std::vector<const char*> argv{"bellscan"};
  std::vector<std::string> named;
  for (std::size_t at = help.find("  --"); at != std::string::npos; at = help.find("  --", at + 1)) {
    named.push_back(help.substr(at + 2, help.find_first_of("[=, \n", at + 2) - at - 2));
  }
  EXPECT_EQ(named.size(), kLongOptionCount);
  for (const std::string& name : named) {
    bool known = false;
    for (const LongOption& option : kLongOptions) known = known || option.name == name;
    EXPECT_TRUE(known) << name;
  }
  EXPECT_NE(flat.find("/?, /H show the DOS usage screen"), std::string::npos);
  EXPECT_NE(flat.find("man bellscan"), std::string::npos);
  for (const std::string& line : e2e::OutputLines(help)) EXPECT_LE(line.size(), 79u) << line;
}

// An answer that cannot be written is no answer: the help, the version
// and the report each say so and end with 74.
TEST_F(HelpE2eTest, AnAnswerThatCannotBeWrittenEndsWith74) {
  std::ofstream(dir_.File("calls.jsonl")) << R"({"start":"2026-12-24T21:05:09+01:00","rings":3})" "\n";
  for (const char* asked : {"--help", "--version", "--report=calls.jsonl"}) {
    SCOPED_TRACE(asked);
    StartService({"-c", "exec \"$0\" \"$@\" > /dev/full", e2e::Session::BinaryPath(), asked},
                 {.program = "/bin/sh"});
    ASSERT_TRUE(service().WaitExit());
    EXPECT_EQ(service().exit_code(), 74);
    EXPECT_NE(service().StderrText().find("No space left on device"), std::string::npos)
        << service().StderrText();
  }
}

TEST_F(HelpE2eTest, OnATerminalItIsPlainTextAndTheTerminalIsLeftAlone) {
  StartTerminal({"--help"}, {.rows = 80});
  ASSERT_TRUE(terminal().WaitExit());
  EXPECT_EQ(terminal().exit_code(), 0);
  EXPECT_EQ(terminal().raw_tail().find('\x1b'), std::string::npos) << "no escape sequence";
  EXPECT_EQ(terminal().Text(1, 1, 36), "Usage: bellscan [OPTION]... [DEVICE]");
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// The device as an argument of its own: a path under /dev, or its name
// there, on a pseudo-terminal that stands in for a modem.
TEST_F(LongOptionsDeviceE2eTest, DeviceAsAnArgument) {
  for (const bool by_name : {false, true}) {
    SCOPED_TRACE(by_name ? "by its name under /dev" : "by its path");
    const e2e::DevicePty device;
    ASSERT_TRUE(device.ok());
    ASSERT_EQ(device.path().rfind("/dev/", 0), 0u);
    const std::string word = by_name ? device.path().substr(5) : device.path();
    StartTerminal({word, "--baud=9600", "/WAIT=3"});
    AwaitMonitor();
    termios modes{};
    EXPECT_EQ(tcgetattr(device.slave(), &modes), 0);
    EXPECT_EQ(cfgetospeed(&modes), B9600) << "the program set up the device it was given";
    Quit();
  }
}

}  // namespace
