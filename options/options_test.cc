/*
 * Checks how options are looked up in one program-wide line of text and how start-up builds that
 * line. The table tests put a line in place with ScopedOptionLine and query it, so they exercise
 * the lookup alone. The fixture's tests go through OptionsStart instead, with arguments and files
 * written to a scratch directory, and then look at OptionLine. Since that state outlives a test,
 * the guard or the fixture empties it afterwards.
 */
#include "options/options.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/scratch_dir_testing.h"

#include "options/options_testing.h"
#include "platform/dos/textfile.h"

namespace {

struct NumberCase {
  std::string tail;
  const char* name;
  std::int32_t answer;
};

TEST(OptionNumberTest, AnswersByTheOptionSyntax) {
  // 0 stands for a missing option as well as for a value that is no number. Hexadecimal follows
  // "$": $4B0 is 4*256 + 11*16 = 1200, and $FFFFFFFF fills all 32 bits, giving -1. An unquoted "-"
  // ends the value before any digit, so -5 needs quotes. INT32_MIN can be written only in
  // hexadecimal, because decimal 2147483648 is out of range even behind a minus.
  const NumberCase cases[] = {
      {" /PORT=2", "/PORT", 2},
      {" /PORT:2", "/PORT", 2},
      {" /port=2", "/PORT", 2},
      {" -PORT=2", "/PORT", 2},
      {" -port:2", "/PORT", 2},
      {" /PORT2", "/PORT", 0},
      {" /PORT 2", "/PORT", 0},
      {" /PORT", "/PORT", 0},
      {" /PORT= 2", "/PORT", 0},
      {" /PORT=/BAUD=1200", "/PORT", 0},
      {" /PORTX=3 /PORT=2", "/PORT", 2},
      {" /PORT=2 /PORT=3", "/PORT", 2},
      {" /PORT=2/BAUD=1200", "/PORT", 2},
      {" /PORT=2/BAUD=1200", "/BAUD", 1200},
      {"", "/PORT", 0},
      {" /BAUD=abc", "/BAUD", 0},
      {" /BAUD=12x", "/BAUD", 0},
      {" /BAUD=+1200", "/BAUD", 1200},
      {" /BAUD=$4B0", "/BAUD", 1200},
      {" /BAUD=$4b0", "/BAUD", 1200},
      {" /BAUD=2147483647", "/BAUD", 2147483647},
      {" /BAUD=2147483648", "/BAUD", 0},
      {" /BAUD=99999999999", "/BAUD", 0},
      {" /BAUD=\" 1200 \"", "/BAUD", 1200},
      {" /BAUD=$FFFFFFFF", "/BAUD", -1},
      {" /BAUD=$100000000", "/BAUD", 0},
      {" /BAUD=$", "/BAUD", 0},
      {" /BAUD=+", "/BAUD", 0},
      {" /BAUD=\"+$\"", "/BAUD", 0},
      {" /BAUD=\"1 2\"", "/BAUD", 0},
      {" /WAIT=-5", "/WAIT", 0},
      {" /WAIT=\"-5\"", "/WAIT", -5},
      {" /WAIT=\"-$80000000\"", "/WAIT", INT32_MIN},
      {" /WAIT=\"-2147483648\"", "/WAIT", 0},
  };
  for (const NumberCase& c : cases) {
    // Declared inside the loop so that each case's line is emptied before the next is set.
    ScopedOptionLine line(c.tail);
    EXPECT_EQ(OptionNumber(c.name), c.answer) << "tail [" << c.tail << "] " << c.name;
  }
}

TEST(OptionTextTest, ValueRunsToAStopCharOutsideQuotes) {
  struct Case {
    std::string tail;
    std::string answer;
  };
  // Quotes may open in the middle of a value and are dropped from the answer, while blanks and
  // stop characters between them are kept. A quote that is never closed runs to the end of the
  // line.
  const Case cases[] = {
      {" /LOG=C:\\LOGS\\RING.LOG", "C:\\LOGS\\RING.LOG"},
      {" /log:c:\\Logs\\Ring.log /PORT=2", "c:\\Logs\\Ring.log"},
      {" /LOG=C:/LOGS/RING.LOG", "C:"},
      {" /LOG=MY-RING.LOG", "MY"},
      {" /LOG=\"C:\\MY LOGS\\RING.LOG\"", "C:\\MY LOGS\\RING.LOG"},
      {" /LOG='A-B/C'", "A-B/C"},
      {" /LOG=ab'c d'e", "abc de"},
      {" /LOG=\"open to the end -x", "open to the end -x"},
      {" /LOG= RING.LOG", ""},
      {" /LOG", ""},
      {" /LOGX=A /LOG=B", "B"},
  };
  for (const Case& c : cases) {
    ScopedOptionLine line(c.tail);
    EXPECT_EQ(OptionText("/LOG"), c.answer) << "tail [" << c.tail << "]";
  }
}

TEST(OptionPresentTest, FlagIsFollowedByAStopCharOrTheEnd) {
  struct Case {
    std::string tail;
    const char* name;
    bool present;
  };
  // "=" is no stop character, so "/H=1" is not the flag /H, while the "/" in "/LOG=A/H" both ends
  // the value and starts the flag.
  const Case cases[] = {
      {" /H", "/H", true},          {" /h", "/H", true},
      {" -h", "/H", true},          {" /H/PORT=2", "/H", true},
      {" /H-x", "/H", true},        {" /H /PORT=2", "/H", true},
      {" /HELP", "/H", false},      {" /H=1", "/H", false},
      {" /?=1", "/?", false},       {" /?", "/?", true},
      {" /LOG=A/H", "/H", true},    {"", "/H", false},
      {" /HELP /H", "/H", true},
  };
  for (const Case& c : cases) {
    ScopedOptionLine line(c.tail);
    EXPECT_EQ(OptionPresent(c.name), c.present) << "tail [" << c.tail << "] " << c.name;
  }
}

TEST(OptionFindTest, PositionsCountFromOneAndQueriesLeaveTheLine) {
  ScopedOptionLine line(" -port=2 /H");
  // The leading blank is position 1, so the "-" that matches the name's "/" is at 2. An empty name
  // answers 0.
  EXPECT_EQ(OptionFind("/PORT", true), 2);
  EXPECT_EQ(OptionFind("/H", false), 10);
  EXPECT_EQ(OptionFind("/H", true), 10) << "a name that ends the line suits both";
  EXPECT_EQ(OptionFind("", false), 0);
  EXPECT_EQ(OptionLine, " -port=2 /H");
}

TEST(OptionHelpersTest, UpperCopyAndTrimBlanks) {
  // The literal is split after \xE4 because a hex escape would otherwise take the following "A" as
  // another digit.
  EXPECT_EQ(UpperCopy("a-z?\xE4" "Az"), "A-Z?\xE4" "AZ");
  EXPECT_EQ(TrimBlanks("  a b  "), "a b");
  EXPECT_EQ(TrimBlanks("\ta "), "\ta");
  EXPECT_EQ(TrimBlanks("   "), "");
}

class OptionsStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ResetOptionLine();
    IoResult();
  }
  void TearDown() override {
    ResetOptionLine();
    IoResult();
  }
  // The file's name as a user gives it: "/" would end the value.
  std::string DosName(const std::string& name) const {
    // Separators of the scratch path are turned too, and an empty name yields the directory itself
    // with a trailing backslash.
    std::string dos = tmp_.path() + "/" + name;
    for (char& c : dos) {
      if (c == '/') c = '\\';
    }
    return dos;
  }
  std::string Path(const std::string& name) const { return tmp_.path() + "/" + name; }
  // Binary mode keeps CR, LF and Ctrl-Z as given; the temporary stream closes at the end of the
  // statement, so the file is complete before start-up reads it.
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  void Start(std::vector<std::string> args) {
    // The name goes in before any pointer is taken, since inserting moves the strings.
    args.insert(args.begin(), "bellscan");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    OptionsStart(static_cast<int>(argv.size()), argv.data());
  }
  platform::ScratchDir tmp_;
};

TEST_F(OptionsStartTest, JoinsTheArgumentsWithABlankBeforeEach) {
  Start({"/PORT=2", "/H"});
  EXPECT_EQ(OptionLine, " /PORT=2 /H");
  // No reset comes between these calls: each start replaces the line of the one before.
  Start({});
  EXPECT_EQ(OptionLine, "");
  Start({std::string(300, 'a')});
  EXPECT_EQ(OptionLine, " " + std::string(254, 'a'));
}

TEST_F(OptionsStartTest, CmdlineFileLinesFollowTheTail) {
  Put("opts.txt", "/PORT=2\r\n/BAUD=1200\r\n/WAIT=5\r\n");
  const std::string tail = " /cmdline=" + DosName("opts.txt");
  Start({"/cmdline=" + DosName("opts.txt")});
  EXPECT_EQ(OptionLine, tail + " /PORT=2 /BAUD=1200 /WAIT=5");
  EXPECT_EQ(OptionNumber("/BAUD"), 1200);
  EXPECT_EQ(IoResult(), 0);

  Start({"/PORT=3", "-CMDLINE:" + DosName("opts.txt")});
  EXPECT_EQ(OptionNumber("/PORT"), 3) << "the command line comes first";
  EXPECT_EQ(OptionNumber("/WAIT"), 5);
}

TEST_F(OptionsStartTest, CmdlineFileEdgeCases) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string added;
  };
  // 8 + 11 + 300 = 319 characters without a CR, longer than the 255 one line may hold.
  const std::string lf_lines = "/PORT=2\n/BAUD=1200\n" + std::string(300, 'x');
  const Case cases[] = {
      {"empty file", "", ""},
      {"empty lines add a blank each", "\r\n\r\n/H", "   /H"},
      {"last line without CR", "/PORT=2\r\n/H", " /PORT=2 /H"},
      {"Ctrl-Z ends the file", "/PORT=2\r\n\x1A/H\r\n", " /PORT=2"},
      {"LF-only lines are one line", lf_lines, " " + lf_lines.substr(0, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("opts.txt", c.bytes);
    const std::string arg = "/cmdline=" + DosName("opts.txt");
    Start({arg});
    EXPECT_EQ(OptionLine, (" " + arg + c.added).substr(0, 255));
  }
  // Reads the line left by the last case, so the LF-only case must stay last in the table.
  EXPECT_EQ(OptionNumber("/PORT"), 0) << "2 and a line feed is no number";
}

TEST_F(OptionsStartTest, JoinedLineIsCutAt255) {
  std::string bytes;
  // Ten entries of 8 characters and thirty of 9, blanks included, make 350, which passes 255
  // whatever the scratch path's length.
  for (int i = 0; i < 40; ++i) bytes += "/WAIT=" + std::to_string(i) + "\r\n";
  Put("opts.txt", bytes);
  const std::string arg = "/cmdline=" + DosName("opts.txt");
  Start({arg});
  EXPECT_EQ(OptionLine.size(), 255u);
  // The 9 is the blank before the argument plus the 8 characters of " /WAIT=0".
  EXPECT_EQ(OptionLine.substr(0, arg.size() + 9), " " + arg + " /WAIT=0");
}

TEST_F(OptionsStartTest, NoFileIsReadWithoutANameOrWhenItDoesNotOpen) {
  Put("opts.txt", "/PORT=2\r\n");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0666), 0);
  const std::vector<std::string> tails[] = {
      {"/cmdline="},
      {"/cmdline=", "/PORT=4"},
      {"/cmdline=" + DosName("missing.txt")},
      {"/cmdline=" + DosName("nodir\\opts.txt")},
      {"/cmdline=" + DosName("")},  // a directory
      {"/cmdline=" + DosName("fifo")},  // nobody writes to it: reading would wait
      {"/cmdline=\\dev\\zero"},        // reading would never end
  };
  for (const auto& args : tails) {
    Start(args);
    std::string joined;
    for (const std::string& a : args) joined += " " + a;
    EXPECT_EQ(OptionLine, joined);
    EXPECT_EQ(IoResult(), 0) << "the failed open leaves nothing behind";
  }
}

TEST_F(OptionsStartTest, AFileThatGoesOnAndOnIsReadOnlyAsFarAsTheLineHolds) {
  // A terabyte with no line end: read to its end, it would take hours.
  Put("huge.txt", "/WAIT=5 " + std::string(400, 'x'));
  // Growing the file leaves a hole that reads as zero bytes, so it takes up hardly any disk space.
  // The shift needs 1LL because 2^40 does not fit an int.
  ASSERT_EQ(::truncate(Path("huge.txt").c_str(), 1LL << 40), 0);
  const std::string arg = "/cmdline=" + DosName("huge.txt");
  Start({arg});
  EXPECT_EQ(OptionLine, (" " + arg + " /WAIT=5 " + std::string(400, 'x')).substr(0, 255));
  EXPECT_EQ(OptionNumber("/WAIT"), 5);
  EXPECT_EQ(IoResult(), 0);
}

// Unlike a file that does not open, which start-up passes over, this one opens and then fails on
// reading. The exit happens in the death test's child process, so the test program itself carries
// on.
TEST_F(OptionsStartTest, ReadErrorInTheFileIsFatalWithItsCode) {
  // Reading a process's own memory at address 0 is a device error.
  EXPECT_EXIT(Start({"/cmdline=\\proc\\self\\mem"}), ::testing::ExitedWithCode(152), "");
}

}  // namespace
