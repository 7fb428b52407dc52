#include "options/long_options.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options/options.h"
#include "options/options_testing.h"
#include "platform/dos/scratch_dir_testing.h"
#include "platform/dos/textfile.h"

namespace {

using Args = std::vector<std::string>;

ArgumentSplit Split(const Args& args) {
  std::vector<const char*> argv{"bellscan"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return TakeLongOptions(static_cast<int>(argv.size()), argv.data());
}

class LongOptionsTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetOptionLine(); }
};

struct TextCase {
  const char* what;
  Args args;
  std::string log;  // what OptionText("/LOG") answers
};

TEST_F(LongOptionsTest, ValueIsTheWholeRestOfTheArgument) {
  const TextCase cases[] = {
      {"a path", {"--log=/var/log/ring.log"}, "/var/log/ring.log"},
      {"the next argument", {"--log", "/var/log/ring.log"}, "/var/log/ring.log"},
      {"dashes and blanks", {"--log=my-logs/ring log.txt"}, "my-logs/ring log.txt"},
      {"an = in the value", {"--log=a=b:c"}, "a=b:c"},
      {"quotes are kept", {"--log=\"x y\"'z'"}, "\"x y\"'z'"},
      {"a next argument that looks like an option", {"--log", "--port=2"}, "--port=2"},
      {"empty after =", {"--log="}, ""},
      {"an empty next argument", {"--log", ""}, ""},
      {"names in capitals", {"--LOG=/a/B"}, "/a/B"},
      {"the first one counts", {"--log=/first", "--log=/second"}, "/first"},
      {"long wins over DOS after it", {"--log=/long", "/LOG=dos"}, "/long"},
      {"long wins over DOS before it", {"/LOG=dos", "--log=/long"}, "/long"},
      {"an empty long value wins too", {"/LOG=dos", "--log="}, ""},
      {"DOS alone", {"/LOG=dos", "--port=2"}, "dos"},
      {"after -- every argument is DOS", {"--", "--log=/x/y"}, ""},
      {"cut like every text", {"--log=" + std::string(300, 'a')}, std::string(255, 'a')},
  };
  for (const TextCase& c : cases) {
    ScopedArguments args(c.args);
    EXPECT_EQ(OptionText("/LOG"), c.log) << c.what;
  }
}

struct NumberCase {
  Args args;
  const char* name;
  std::int32_t answer;
};

TEST_F(LongOptionsTest, NumbersFollowTheDosRules) {
  const NumberCase cases[] = {
      {{"--port=2"}, "/PORT", 2},
      {{"--port", "3"}, "/PORT", 3},
      {{"--port=abc"}, "/PORT", 0},
      {{"--port=2x"}, "/PORT", 0},
      {{"--port="}, "/PORT", 0},
      {{"--baud=$4B0"}, "/BAUD", 1200},
      {{"--baud=+1200"}, "/BAUD", 1200},
      {{"--baud= 1200 "}, "/BAUD", 1200},
      {{"--baud=2147483648"}, "/BAUD", 0},
      {{"--wait=-5"}, "/WAIT", -5},
      {{"--wait=300"}, "/WAIT", 300},
      // A long value that is no number still wins: the option is absent.
      {{"--port=x", "/PORT=2"}, "/PORT", 0},
      {{"/PORT=2", "--baud=9600"}, "/PORT", 2},
  };
  for (const NumberCase& c : cases) {
    ScopedArguments args(c.args);
    EXPECT_EQ(OptionNumber(c.name), c.answer) << testing::PrintToString(c.args) << " " << c.name;
  }
}

TEST_F(LongOptionsTest, QueriesAnswerForTheDosNameWhicheverFormWasUsed) {
  ScopedArguments args({"--help", "--dev=", "/WAIT=5"});
  EXPECT_TRUE(OptionPresent("/H"));
  EXPECT_TRUE(OptionPresent("/h"));
  EXPECT_EQ(OptionFind("/H", false), kLongOptionPosition);
  EXPECT_EQ(OptionFind("/H", true), 0) << "--help carries no value";
  EXPECT_EQ(OptionFind("/DEV", true), kLongOptionPosition) << "given, though empty";
  EXPECT_EQ(OptionText("/DEV"), "");
  EXPECT_FALSE(OptionPresent("/DEV")) << "a valued option is no flag";
  EXPECT_EQ(OptionNumber("/WAIT"), 5);
  EXPECT_EQ(OptionLine, " /WAIT=5") << "long options stay out of the DOS line";
  EXPECT_FALSE(LongOptionGiven("--version"));
}

TEST_F(LongOptionsTest, DosLineIsBuiltFromTheOtherArgumentsAsBefore) {
  ScopedArguments args({"/H/PORT=2", "--log", "/tmp/x", "-wait:3", "--", "--dev=SIM"});
  EXPECT_EQ(OptionLine, " /H/PORT=2 -wait:3 --dev=SIM");
  EXPECT_TRUE(OptionPresent("/H"));
  EXPECT_EQ(OptionNumber("/PORT"), 2);
  EXPECT_EQ(OptionNumber("/WAIT"), 3);
  // After "--" the argument is read by the DOS rules: "//DEV=SIM".
  EXPECT_EQ(OptionText("/DEV"), "SIM");
  EXPECT_EQ(OptionText("/LOG"), "/tmp/x");
}

TEST_F(LongOptionsTest, CallerIdsSwitchOnIsTakenAsTheShellGaveIt) {
  ScopedArguments args({"--cid", "--cid-init=AT-SCID=1 /X"});
  EXPECT_TRUE(OptionPresent("/CID"));
  EXPECT_EQ(OptionText("/CIDINIT"), "AT-SCID=1 /X") << "no cut at '-', '/' or a blank";
  EXPECT_EQ(OptionLine, "");
}

TEST_F(LongOptionsTest, VersionIsAFlagOfItsOwn) {
  ScopedArguments args({"--version"});
  EXPECT_TRUE(LongOptionGiven("--version"));
  EXPECT_TRUE(LongOptionGiven("--VERSION"));
  EXPECT_FALSE(OptionPresent("/VERSION"));
  EXPECT_EQ(OptionLine, "");
}

TEST_F(LongOptionsTest, ComplaintNamesTheFirstArgumentThatCannotBeUsed) {
  struct Case {
    Args args;
    std::string complaint;
  };
  const Case cases[] = {
      {{"--log=/a", "--port=2", "/H", "--help", "--version"}, ""},
      {{"--", "--bogus"}, ""},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=/x/y"}, "unknown option '--bogus'"},
      {{"--lo=/x"}, "unknown option '--lo'"},
      {{"--h"}, "unknown option '--h'"},
      {{"--=x"}, "unknown option '--'"},
      {{"--log:x"}, "unknown option '--log:x'"},
      {{"/LOG=a", "--log"}, "option '--log' needs a value"},
      {{"--port=1", "--wait"}, "option '--wait' needs a value"},
      {{"--help=yes"}, "option '--help' takes no value"},
      {{"--version="}, "option '--version' takes no value"},
      {{"--x", "--y"}, "unknown option '--x'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(c.args).complaint, c.complaint) << testing::PrintToString(c.args);
  }
}

TEST_F(LongOptionsTest, EveryRowWithADosNameAnswersForIt) {
  for (const LongOption& option : kLongOptions) {
    if (option.dos_name.empty()) continue;
    SCOPED_TRACE(std::string(option.name));
    if (option.takes_value) {
      ScopedArguments args({std::string(option.name) + "=7"});
      EXPECT_EQ(OptionText(option.dos_name), "7");
      EXPECT_EQ(OptionNumber(option.dos_name), 7);
    } else {
      ScopedArguments args({std::string(option.name)});
      EXPECT_TRUE(OptionPresent(option.dos_name));
    }
  }
}

class LongCmdlineTest : public LongOptionsTest {
 protected:
  void SetUp() override {
    std::ofstream(dir_.path() + "/opts.txt", std::ios::binary) << "/PORT=2\r\n/LOG=file\r\n";
    IoResult();
  }
  platform::ScratchDir dir_;
};

TEST_F(LongCmdlineTest, FileNamedByThePathAndTheCommandLineWins) {
  const std::string file = dir_.path() + "/opts.txt";
  {
    ScopedArguments args({"--cmdline=" + file, "--log=/long/ring.log"});
    EXPECT_EQ(OptionNumber("/PORT"), 2) << "the file was read";
    EXPECT_EQ(OptionText("/LOG"), "/long/ring.log");
    EXPECT_EQ(IoResult(), 0);
  }
  {
    ScopedArguments args({"--cmdline", file, "/PORT=3"});
    EXPECT_EQ(OptionNumber("/PORT"), 3) << "the DOS tail still comes before the file";
    EXPECT_EQ(OptionText("/LOG"), "file");
  }
  {
    ScopedArguments args({"--cmdline=" + file, "--port=4"});
    EXPECT_EQ(OptionNumber("/PORT"), 4);
  }
}

}  // namespace
