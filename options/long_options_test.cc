/*
 * Tests how a command line is split into long options and DOS words, and how a question by option
 * name is answered from the two together. A test either calls TakeLongOptions through Split and
 * reads the complaint, or puts arguments in force with ScopedArguments and asks by name, or does
 * both. Some tests walk kLongOptions itself, so a new row there is tested without a new case here.
 * The option line and the device lookup are global, so the fixtures put them back after a test.
 */
#include "options/long_options.h"

#include <limits.h>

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

// Puts a program name in argv[0], as main receives it, because argv[0] is no part of the
// arguments. The pointers borrow the strings of args, which live until the call has returned.
ArgumentSplit Split(const Args& args) {
  std::vector<const char*> argv{"bellscan"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return TakeLongOptions(static_cast<int>(argv.size()), argv.data());
}

class LongOptionsTest : public ::testing::Test {
 protected:
  // The option line is a global, so arguments left in it by one test could answer a question in
  // the next.
  void TearDown() override { ResetOptionLine(); }
};

struct TextCase {
  // Printed when the case fails, since the arguments alone don't tell which rule broke.
  const char* what;
  Args args;
  std::string log;  // what OptionText("/LOG") answers
};

TEST_F(LongOptionsTest, ValueIsTheWholeRestOfTheArgument) {
  // The value starts after the first "=", so "--log=a=b:c" gives "a=b:c". With "--" in front,
  // "--log=/x/y" goes to the DOS line as " --log=/x/y" and is found at position 3, but its value
  // would begin at position 8 with "/", which ends a value, so the answer is empty. The 300
  // letters would not fit in the 255 characters of the DOS line, which shows that a long value
  // never passes through it. PATH_MAX counts the closing NUL, hence the minus one.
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
      {"not cut like a DOS text", {"--log=" + std::string(300, 'a')}, std::string(300, 'a')},
      {"as long as a path may be", {"--log=" + std::string(PATH_MAX - 1, 'a')},
       std::string(PATH_MAX - 1, 'a')},
  };
  for (const TextCase& c : cases) {
    ScopedArguments args(c.args);
    EXPECT_EQ(OptionText("/LOG"), c.log) << c.what;
  }
}

// A case with a complaint is only split and never asked for its number, so the 0 in its answer is
// not compared with anything.
struct NumberCase {
  Args args;
  const char* name;
  std::int32_t answer;  // what OptionNumber answers
  std::string complaint = {};
};

// Long numbers follow stricter rules than the DOS forms: "$4B0" is 1200 in "/BAUD=$4B0" but
// refused in "--baud=$4B0", and "/WAIT=300" passes where "--wait=300" does not. 4294967596 is 2 to
// the 32nd plus 300, so a cut to 32 bits would turn it into the valid rate 300. In the same way
// the low 8 bits of 256 are 0, a valid wait.
TEST_F(LongOptionsTest, LongNumbersAreDecimalAndInRangeOrRefused) {
  // Builds the expected complaint from the long name, the range as worded in the message and the
  // value exactly as typed, blanks included.
  const auto refused = [](const char* option, const char* range, const char* value) {
    return std::string("option '") + option + "' takes a number from " + range + ", not '" +
           value + "'";
  };
  const NumberCase cases[] = {
      {{"--port=2"}, "/PORT", 2},
      {{"--port", "3"}, "/PORT", 3},
      {{"--port=1"}, "/PORT", 1},
      {{"--port=4"}, "/PORT", 4},
      {{"--port=04"}, "/PORT", 4},
      {{"--baud=50"}, "/BAUD", 50},
      {{"--baud=115200"}, "/BAUD", 115200},
      {{"--wait=255"}, "/WAIT", 255},
      {{"/PORT=2", "--baud=9600"}, "/PORT", 2},
      // The DOS forms keep their rules.
      {{"/WAIT=300"}, "/WAIT", 300},
      {{"/BAUD=$4B0"}, "/BAUD", 1200},
      {{"--port=0"}, "/PORT", 0, refused("--port", "1 to 4", "0")},
      {{"--port=5"}, "/PORT", 0, refused("--port", "1 to 4", "5")},
      {{"--port=abc"}, "/PORT", 0, refused("--port", "1 to 4", "abc")},
      {{"--port=2x"}, "/PORT", 0, refused("--port", "1 to 4", "2x")},
      {{"--port="}, "/PORT", 0, refused("--port", "1 to 4", "")},
      {{"--port", ""}, "/PORT", 0, refused("--port", "1 to 4", "")},
      {{"--baud=49"}, "/BAUD", 0, refused("--baud", "50 to 115200", "49")},
      {{"--baud=115201"}, "/BAUD", 0, refused("--baud", "50 to 115200", "115201")},
      {{"--baud=$4B0"}, "/BAUD", 0, refused("--baud", "50 to 115200", "$4B0")},
      {{"--baud=+1200"}, "/BAUD", 0, refused("--baud", "50 to 115200", "+1200")},
      {{"--baud= 1200 "}, "/BAUD", 0, refused("--baud", "50 to 115200", " 1200 ")},
      {{"--baud=-300"}, "/BAUD", 0, refused("--baud", "50 to 115200", "-300")},
      // Never cut to 32 bits, nor to the low 8.
      {{"--baud=4294967596"}, "/BAUD", 0, refused("--baud", "50 to 115200", "4294967596")},
      {{"--wait=256"}, "/WAIT", 0, refused("--wait", "0 to 255", "256")},
      {{"--wait=300"}, "/WAIT", 0, refused("--wait", "0 to 255", "300")},
      {{"--wait=-5"}, "/WAIT", 0, refused("--wait", "0 to 255", "-5")},
      // Every value is checked, also one that does not count.
      {{"--port=2", "--port=9"}, "/PORT", 0, refused("--port", "1 to 4", "9")},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Accepted cases are compared too: their complaint is empty, so a valid value that is wrongly
    // refused fails here and not only at the number.
    EXPECT_EQ(Split(c.args).complaint, c.complaint);
    if (!c.complaint.empty()) continue;
    ScopedArguments args(c.args);
    EXPECT_EQ(OptionNumber(c.name), c.answer) << c.name;
  }
}

// Only the first 40 bytes of a long value are quoted, followed by its full length. A number of 100
// digits fits no integer type, so this also shows that it is refused as out of range and does not
// wrap into it.
TEST_F(LongOptionsTest, ARefusedValueIsQuotedShort) {
  EXPECT_EQ(Split({"--wait=" + std::string(100, '9')}).complaint,
            "option '--wait' takes a number from 0 to 255, not '" + std::string(40, '9') +
                "...' (100 bytes)");
}

TEST_F(LongOptionsTest, WaitOfZeroIsNoWaitNotTheDefault) {
  ScopedArguments args({"--wait=0"});
  // Starts at a value the option cannot have, so the 0 expected below must have been written by
  // the call.
  std::int32_t n = -1;
  // The return value says whether the option was given and n says what it was. OptionNumber cannot
  // tell these apart, as it answers 0 for an absent option too.
  EXPECT_TRUE(LongNumberGiven("/WAIT", n));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(LongNumberGiven("/PORT", n));
  // These arguments replace the ones above, so "--wait=0" no longer counts although args is still
  // in scope.
  ScopedArguments dos({"/WAIT=0"});
  EXPECT_FALSE(LongNumberGiven("/WAIT", n)) << "the DOS form's 0 is an absent option";
}

TEST_F(LongOptionsTest, PathsUpToPathMaxAreTakenWholeAndLongerOnesRefused) {
  for (const LongOption& option : kLongOptions) {
    // Only the rows checked as paths have this limit; the texts with a limit of their own come in
    // the second loop.
    if (option.check != LongValue::kPath) continue;
    SCOPED_TRACE(std::string(option.name));
    const std::string longest(PATH_MAX - 1, 'p');
    {
      ScopedArguments args({std::string(option.name) + "=" + longest});
      // An option of its own, with no DOS name, is read from its row.
      const std::size_t row = static_cast<std::size_t>(&option - kLongOptions);
      // LongOptionsGiven is indexed by the same row as kLongOptions. The subtraction that finds
      // the row works only because option is a reference into the table; with a copy the address
      // would belong to no row.
      EXPECT_EQ(option.dos_name.empty() ? LongOptionsGiven[row].value : OptionText(option.dos_name),
                longest);
    }
    // One byte more makes PATH_MAX bytes, the shortest name that is refused. The value is the next
    // argument here and follows "=" above, so both ways of giving it meet the limit.
    EXPECT_EQ(Split({std::string(option.name), longest + "q"}).complaint,
              "option '" + std::string(option.name) + "' takes a name of at most " +
                  std::to_string(PATH_MAX - 1) + " bytes, not one of " +
                  std::to_string(PATH_MAX));
  }
  // A text with a limit of its own: the switch-on command goes through the
  // port's transmit buffer.
  for (const LongOption& option : kLongOptions) {
    // A text row whose most is 0 has no limit, so there is no longest value to try.
    if (option.check != LongValue::kText || option.most == 0) continue;
    SCOPED_TRACE(std::string(option.name));
    const std::string longest(option.most, 't');
    {
      ScopedArguments args({std::string(option.name) + "=" + longest});
      EXPECT_EQ(OptionText(option.dos_name), longest);
    }
    // The longest text passed above, so with one byte added the complaint must name both the limit
    // and the limit plus one.
    EXPECT_EQ(Split({std::string(option.name) + "=" + longest + "u"}).complaint,
              "option '" + std::string(option.name) + "' takes at most " +
                  std::to_string(option.most) + " bytes, not " + std::to_string(option.most + 1));
  }
  // A command or a URL is what one argument holds, however long.
  const std::string command(100000, 'c');
  ScopedArguments args({"--exec=" + command});
  EXPECT_EQ(OptionText("/EXEC"), command);
}

// The flag "--cid" is found only when no value is wanted and "--dev=" only when one is, the same
// division as in the DOS line. Both answer with kLongOptionPosition, 256, which no position in a
// line of at most 255 characters can equal.
TEST_F(LongOptionsTest, QueriesAnswerForTheDosNameWhicheverFormWasUsed) {
  ScopedArguments args({"--cid", "--dev=", "/WAIT=5"});
  EXPECT_TRUE(OptionPresent("/CID"));
  // The case of the name asked for does not matter either.
  EXPECT_TRUE(OptionPresent("/cid"));
  EXPECT_EQ(OptionFind("/CID", false), kLongOptionPosition);
  EXPECT_EQ(OptionFind("/CID", true), 0) << "--cid carries no value";
  EXPECT_EQ(OptionFind("/DEV", true), kLongOptionPosition) << "given, though empty";
  EXPECT_EQ(OptionText("/DEV"), "");
  EXPECT_FALSE(OptionPresent("/DEV")) << "a valued option is no flag";
  EXPECT_EQ(OptionNumber("/WAIT"), 5);
  EXPECT_EQ(OptionLine, " /WAIT=5") << "long options stay out of the DOS line";
  EXPECT_FALSE(LongOptionGiven("--version"));
}

TEST_F(LongOptionsTest, DosLineIsBuiltFromTheOtherArgumentsAsBefore) {
  // "--log" takes "/tmp/x" with it and "--" itself is dropped, so neither reaches the DOS line.
  ScopedArguments args({"/H/PORT=2", "--log", "/tmp/x", "-wait:3", "--", "--dev=SIM"});
  EXPECT_EQ(OptionLine, " /H/PORT=2 -wait:3 --dev=SIM");
  // "/H" counts as a flag because the "/" of "/PORT" follows it directly; no blank is needed
  // between the two.
  EXPECT_TRUE(OptionPresent("/H"));
  EXPECT_EQ(OptionNumber("/PORT"), 2);
  // The line has "-wait:3", found because "-" stands for "/", case is ignored and ":" marks a
  // value as "=" does.
  EXPECT_EQ(OptionNumber("/WAIT"), 3);
  // After "--" the argument is read by the DOS rules: "//DEV=SIM".
  EXPECT_EQ(OptionText("/DEV"), "SIM");
  EXPECT_EQ(OptionText("/LOG"), "/tmp/x");
}

TEST_F(LongOptionsTest, CallerIdsSwitchOnIsTakenAsTheShellGaveIt) {
  // Written in the DOS form, this value would end before the "-" and come out as "AT".
  ScopedArguments args({"--cid", "--cid-init=AT-SCID=1 /X"});
  EXPECT_TRUE(OptionPresent("/CID"));
  EXPECT_EQ(OptionText("/CIDINIT"), "AT-SCID=1 /X") << "no cut at '-', '/' or a blank";
  EXPECT_EQ(OptionLine, "");
}

TEST_F(LongOptionsTest, VersionAndHelpAreFlagsOfTheirOwn) {
  ScopedArguments args({"--version", "--help"});
  EXPECT_TRUE(LongOptionGiven("--version"));
  // Long names are matched without regard to case.
  EXPECT_TRUE(LongOptionGiven("--VERSION"));
  EXPECT_TRUE(LongOptionGiven("--help"));
  // These options have no DOS name, so asking for the same word with a "/" finds nothing.
  EXPECT_FALSE(OptionPresent("/VERSION"));
  // The GNU help is not the DOS usage screen.
  EXPECT_FALSE(OptionPresent("/H"));
  EXPECT_EQ(OptionLine, "");
}

// Names must be written in full: "--lo" and "--h" are unknown, not short for "--log" and "--help".
// Only "=" parts a name from its value, so "--bogus=/x/y" is named as "--bogus" but "--log:x" is
// quoted whole. A flag followed by "=" is refused even with nothing after it. When several
// arguments are wrong, the first one is named.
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
      // A number row gets the top of its own range, which its check must accept, for example 255
      // for "--wait". The other rows get "7", which is a text and a number at once, so one value
      // serves both questions below.
      const std::string value =
          option.check == LongValue::kNumber ? std::to_string(option.high) : "7";
      ScopedArguments args({std::string(option.name) + "=" + value});
      EXPECT_EQ(OptionText(option.dos_name), value);
      EXPECT_EQ(OptionNumber(option.dos_name), std::stoi(value));
    } else {
      ScopedArguments args({std::string(option.name)});
      EXPECT_TRUE(OptionPresent(option.dos_name));
    }
  }
}

// What a word of the command line is: a device, a piece of a DOS value, or
// a word that cannot be used. The devices here are the test's own.
class DeviceWordTest : public LongOptionsTest {
 protected:
  // Stands in for looking under /dev, so the results don't depend on the devices of the machine
  // that runs the tests.
  static bool Look(const std::string& path) {
    return path == "/dev/ttyUSB0" || path == "/dev/ttyACM0" ||
           path == "/dev/serial/by-id/usb-Modem-cid-if00";
  }
  void SetUp() override { SetDeviceLook(Look); }
  void TearDown() override {
    // The lookup is global like the line. The base TearDown has to be called by name, since this
    // override replaces it.
    SetDeviceLook(nullptr);
    LongOptionsTest::TearDown();
  }
};

// The problem is the answer of DeviceArgumentProblem, which is kept apart from the complaint about
// long options.
struct WordCase {
  Args args;
  std::string device;  // what "/DEV" answers; empty: none given
  std::string line;    // the DOS line
  std::string problem = {};
};

TEST_F(DeviceWordTest, DeviceWordsStandForDevAndNothingElse) {
  // A bare name is looked up under /dev, so "ttyUSB0" becomes "/dev/ttyUSB0", while a full path or
  // an rfc2217 address is taken as it stands. "/PORT" takes the next word as its own, so in "/PORT
  // 2 3" only "3" is refused. An open quote keeps the following words in the value until it
  // closes. With two devices, "/DEV" answers with "--dev" first, then the first device word, then
  // the DOS option; the complaint names the device word first, whichever order they came in.
  const WordCase cases[] = {
      {{"/dev/ttyUSB0"}, "/dev/ttyUSB0", ""},
      {{"ttyUSB0", "/WAIT=5"}, "/dev/ttyUSB0", " /WAIT=5"},
      {{"/WAIT=5", "SIM"}, "SIM", " /WAIT=5"},
      {{"sim"}, "sim", ""},
      {{"rfc2217://hall-board:2217"}, "rfc2217://hall-board:2217", ""},
      {{"RFC2217://[::1]"}, "RFC2217://[::1]", ""},
      // Whether or not it is there: the port error names it.
      {{"/dev/ttyUSB9"}, "/dev/ttyUSB9", ""},
      {{"serial/by-id/usb-Modem-cid-if00"}, "/dev/serial/by-id/usb-Modem-cid-if00", ""},
      // Its "-" and "/" are never read as options.
      {{"/dev/serial/by-id/usb-Modem-cid-if00"}, "/dev/serial/by-id/usb-Modem-cid-if00", ""},
      {{"--", "/dev/ttyUSB0"}, "/dev/ttyUSB0", ""},
      {{"/LOG=a", "/dev/ttyUSB0"}, "/dev/ttyUSB0", " /LOG=a"},
      {{"/LOG=\"a\"", "ttyUSB0"}, "/dev/ttyUSB0", " /LOG=\"a\""},
      // In a DOS value, or right behind a valued name with no value: read
      // as it always was.
      {{"/PORT", "2"}, "", " /PORT 2"},
      {{"/PORT=", "3"}, "", " /PORT= 3"},
      {{"-port:", "3"}, "", " -port: 3"},
      {{"/Wait", "SIM"}, "", " /Wait SIM"},
      {{"/LOG", "/dev/ttyUSB0"}, "", " /LOG /dev/ttyUSB0"},
      {{"/LOG=\"my", "ring.log\""}, "", " /LOG=\"my ring.log\""},
      {{"/LOG='a", "/dev/ttyUSB0'"}, "", " /LOG='a /dev/ttyUSB0'"},
      {{"/EXEC=\"notify", "ttyUSB0\""}, "", " /EXEC=\"notify ttyUSB0\""},
      // A long option's value is no word of its own.
      {{"--log", "ttyUSB0"}, "", ""},
      // Refused: a bare word that is no device.
      {{"ttyUSB9"}, "", " ttyUSB9", "'ttyUSB9' is no option and no device under /dev"},
      {{"/WAIT=5", "x"}, "", " /WAIT=5 x", "'x' is no option and no device under /dev"},
      {{"/CIDINIT:AT", "x"}, "", " /CIDINIT:AT x", "'x' is no option and no device under /dev"},
      {{"/LOG=\"a\"", "b"}, "", " /LOG=\"a\" b", "'b' is no option and no device under /dev"},
      {{"/PORT", "2", "3"}, "", " /PORT 2 3", "'3' is no option and no device under /dev"},
      // A quote after the "-" that ended a value opens nothing.
      {{"/LOG=a-\"b", "c\""}, "", " /LOG=a-\"b c\"", "'c\"' is no option and no device under /dev"},
      // Though the option reader finds "/LOG=" in it, it is a bare word.
      {{"my-log=\"a", "b\""}, "", " my-log=\"a b\"",
       "'my-log=\"a' is no option and no device under /dev"},
      {{""}, "", " ", "an empty argument is no option and no device"},
      // Refused: two devices; the line names both.
      {{"/dev/ttyUSB0", "SIM"}, "/dev/ttyUSB0", "", "two devices given: '/dev/ttyUSB0' and 'SIM'"},
      {{"ttyUSB0", "ttyACM0"}, "/dev/ttyUSB0", "", "two devices given: 'ttyUSB0' and 'ttyACM0'"},
      {{"--dev=SIM", "ttyUSB0"}, "SIM", "", "two devices given: 'ttyUSB0' and '--dev=SIM'"},
      {{"ttyUSB0", "--dev", "SIM"}, "SIM", "", "two devices given: 'ttyUSB0' and '--dev=SIM'"},
      {{"/DEV=SIM", "ttyUSB0"}, "/dev/ttyUSB0", " /DEV=SIM", "two devices given: 'ttyUSB0' and '/DEV=SIM'"},
      {{"ttyUSB0", "-dev:'x y'"}, "/dev/ttyUSB0", " -dev:'x y'",
       "two devices given: 'ttyUSB0' and '/DEV=x y'"},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ArgumentSplit split = Split(c.args);
    // Trouble with bare words is not a complaint about long options, so this stays empty even in
    // the refused cases.
    EXPECT_EQ(split.complaint, "");
    ScopedArguments args(c.args);
    EXPECT_EQ(OptionLine, c.line);
    EXPECT_EQ(OptionText("/DEV"), c.device);
    // OptionText gives an empty text both for no device and for an empty one; the position shows
    // that none was given.
    EXPECT_EQ(OptionFind("/DEV", true) != 0, !c.device.empty());
    // If "usb-Modem-cid-if00" got into the DOS line, its "-cid-" would read as the flag "/CID".
    EXPECT_FALSE(OptionPresent("/CID")) << "nothing in a device's name turns an option on";
    // Has to come after ScopedArguments: the answer depends on the option line built from the same
    // arguments as split.
    EXPECT_EQ(DeviceArgumentProblem(split), c.problem);
  }
}

class LongCmdlineTest : public LongOptionsTest {
 protected:
  void SetUp() override {
    // Binary mode keeps the DOS line ends exactly as written. The stream is a temporary, so the
    // file is closed before any test reads it.
    std::ofstream(dir_.path() + "/opts.txt", std::ios::binary) << "/PORT=2\r\n/LOG=file\r\n";
    // Discards an I/O result left from before, so that the check for 0 in the test speaks only of
    // reading the options.
    IoResult();
  }
  platform::ScratchDir dir_;
};

TEST_F(LongCmdlineTest, FileNamedByThePathAndTheCommandLineWins) {
  const std::string file = dir_.path() + "/opts.txt";
  {
    // "--log" beats the "/LOG=file" of the file, while "/PORT" is given nowhere else and so comes
    // from the file.
    ScopedArguments args({"--cmdline=" + file, "--log=/long/ring.log"});
    EXPECT_EQ(OptionNumber("/PORT"), 2) << "the file was read";
    EXPECT_EQ(OptionText("/LOG"), "/long/ring.log");
    EXPECT_EQ(IoResult(), 0);
  }
  {
    // The line becomes " /PORT=3 /PORT=2 /LOG=file". The search takes the first match, so the
    // argument hides the file's port, and "/LOG" is still found behind it.
    ScopedArguments args({"--cmdline", file, "/PORT=3"});
    EXPECT_EQ(OptionNumber("/PORT"), 3) << "the DOS tail still comes before the file";
    EXPECT_EQ(OptionText("/LOG"), "file");
  }
  {
    // A long option wins wherever the DOS form stands, so the file's "/PORT=2" does not count.
    ScopedArguments args({"--cmdline=" + file, "--port=4"});
    EXPECT_EQ(OptionNumber("/PORT"), 4);
  }
}

}  // namespace
