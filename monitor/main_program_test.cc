/*
 * Runs the whole program in death tests, each in a child process, since MainProgram ends in
 * ProgramExit and does not return. A handler registered before the run prints the final state to
 * standard error, where the parent matches it against a regular expression along with the exit
 * code. The fixture attaches a scripted line to each of COM1 to COM4 and has a key waiting, so
 * that the monitor loop ends at once.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor/monitor.h"
#include "monitor/monitor_testing.h"
#include "options/options.h"
#include "options/options_testing.h"
#include "platform/dos/exit.h"
#include "platform/pc/board.h"
#include "platform/setup/machine_setup.h"
#include "platform/pc/script_line_testing.h"

namespace {

// The exit handlers here capture nothing and reach the line through this pointer. It has to point
// at the line of the port under test before the program ends, or the report shows another port's
// divisor or bytes.
platform::ScriptLine* the_line = nullptr;

// Runs at the end of the program under test and tells the parent, on
// standard error, how it ended.
void ReportEnd() {
  // The expected patterns run across neighbouring fields, so the order and spacing of this format
  // are part of every case; the bars mark where a text value ends.
  std::string row1 = MonitorFixture::Row(1), row5 = MonitorFixture::Row(5);
  std::fprintf(stderr, "port=%d wait=%d divisor=%u log=%s|row1=%s|row5=%s|\n", ActivePort,
               WaitSeconds, the_line->settings().divisor, LogName.c_str(), row1.c_str(),
               row5.c_str());
}

class MainProgramTest : public ::testing::Test, public MonitorFixture {
 protected:
  void SetUp() override {
    platform::ResetMachine();
    platform::ServeMachineInWaits();
    for (int com = 1; com <= 4; ++com) platform::AttachLine(com, &lines[com - 1]);
    the_line = &lines[0];
    ComInit();
    fake.console.key_waiting = true;  // the monitor stops at its first look
  }
  // Runs the whole program with this command tail.
  void Run(const std::string& tail, int com_for_report = 1) {
    // The options have to be in place before MainProgram reads them and stay until it exits.
    ScopedOptionLine options(tail);
    the_line = &lines[com_for_report - 1];
    platform::AtProgramExit(ReportEnd);
    MainProgram(parts);
  }
  // Counted from 0 while ports count from 1: COM3 is lines[2].
  platform::ScriptLine lines[4];
};

struct OptionCase {
  const char* tail;
  int exit_code;
  const char* report;  // a regular expression over ReportEnd's line
};

TEST_F(MainProgramTest, OptionsChooseTheSettingsOrTheUsageScreen) {
  // The divisor is 115200 over the baud rate: the default 300 gives 384, and 9600 gives 12. An
  // old-style wait keeps its low 8 bits, so 300 becomes 44. Port 257 is refused at its full value,
  // before the cast to PortNumber, and a request for usage is answered before the port is looked
  // at.
  const OptionCase cases[] = {
      {"", 0, "port=1 wait=10 divisor=384 log=RING.LOG\\|row1=.*SHUTDOWN"},
      {" /PORT=0 /BAUD=x /WAIT=abc", 0, "port=1 wait=10 divisor=384 "},
      {" /WAIT=300", 0, "wait=44 "},
      {" /WAIT=256", 0, "wait=0 "},
      {" /BAUD=50", 0, "divisor=2304 "},
      {" /BAUD=115200", 0, "divisor=1 "},
      {" /BAUD=9600 /LOG=", 0, "divisor=12 log=RING.LOG\\|"},
      {" /PORT=5", 1, "row1=BELLSCAN.EXE v1.0"},
      {" /PORT=256", 1, "row1=BELLSCAN.EXE v1.0"},
      {" /PORT=257", 1, "row1=BELLSCAN.EXE v1.0"},
      {" /BAUD=49", 1, "row1=BELLSCAN.EXE v1.0"},
      {" /BAUD=115201", 1, "row1=BELLSCAN.EXE v1.0"},
      {" /BAUD=\"-300\"", 1, "row1=BELLSCAN.EXE v1.0"},
      {" /? /PORT=9", 1, "row1=BELLSCAN.EXE v1.0"},
      {" /H", 1, "row1=BELLSCAN.EXE v1.0"},
      // "/HELP" is not "/H": it asks for nothing.
      {" /HELP", 0, "port=1 wait=10 divisor=384 log=RING.LOG\\|row1=.*SHUTDOWN"},
  };
  for (const OptionCase& c : cases) {
    EXPECT_EXIT(Run(c.tail), ::testing::ExitedWithCode(c.exit_code), c.report) << c.tail;
  }
}

TEST_F(MainProgramTest, LongOptionsChooseTheSameSettings) {
  struct ArgsCase {
    std::vector<std::string> args;
    int exit_code;
    const char* report;
  };
  // In the last case both forms name a port and the long one, given second, counts. The old form's
  // bad baud rate still leads to the usage screen beside a long option.
  const ArgsCase cases[] = {
      {{"--port=2", "--baud=9600", "--wait=255", "--log=/var/x-y/ring log"},
       0,
       "port=2 wait=255 divisor=12 log=/var/x-y/ring log\\|"},
      // A long --wait=0 is no wait, not the default.
      {{"--port", "1", "--wait", "0", "--log="}, 0, "port=1 wait=0 divisor=384 log=RING.LOG\\|"},
      {{"/H", "--port=2"}, 1, "row1=BELLSCAN.EXE v1.0"},
      {{"/BAUD=49", "--port=2"}, 1, "row1=BELLSCAN.EXE v1.0"},
      {{"/PORT=3", "--port=2"}, 0, "port=2 "},
  };
  for (const ArgsCase& c : cases) {
    // The line is chosen after ScopedArguments is set up, because OptionNumber reads the port from
    // those arguments.
    EXPECT_EXIT(
        {
          ScopedArguments options(c.args);
          the_line = &lines[OptionNumber("/PORT") == 2 ? 1 : 0];
          platform::AtProgramExit(ReportEnd);
          MainProgram(parts);
        },
        ::testing::ExitedWithCode(c.exit_code), c.report)
        << testing::PrintToString(c.args);
  }
}

TEST_F(MainProgramTest, PortWithoutAUartGivesThePortErrorAndCode1) {
  // Removed after ComInit, so the failure comes when SetupPort opens the port; ActivePort is
  // already 2 by then, which the report shows.
  platform::RemoveUart(2);
  EXPECT_EXIT(Run(" /PORT=2", 2), ::testing::ExitedWithCode(1),
              "port=2 .*row5=Error setting up Comm Port 2! ");
}

TEST_F(MainProgramTest, PortErrorWithoutADeviceNamedSaysHowToNameOne) {
  platform::RemoveUart(2);
  const auto run = [&](const std::string& tail) {
    ScopedOptionLine options(tail);
    platform::AtProgramExit(
        [] { std::fprintf(stderr, "row7=%s|\n", MonitorFixture::Row(7).c_str()); });
    MainProgram(parts);
  };
  // The device number is one below the port's, so COM2 gives ttyS1. With /DEV present the hint is
  // not written and row 7 stays blank.
  EXPECT_EXIT(run(" /PORT=2"), ::testing::ExitedWithCode(1),
              "row7=COM2 is /dev/ttyS1 when no device is named; --dev=DEVICE names another *\\|");
  EXPECT_EXIT(run(" /PORT=2 /DEV=ttyUSB0"), ::testing::ExitedWithCode(1), "row7= *\\|");
}

TEST_F(MainProgramTest, PortIsOpenedForTheRunAndClosedAtTheEnd) {
  EXPECT_EXIT(
      {
        ScopedOptionLine options(" /PORT=3");
        platform::AtProgramExit([] {
          // Read in the exit handler, after MainProgram has closed the port.
          const auto& out = the_line->outputs();
          std::fprintf(stderr, "dtr=%d rts=%d open=%d\n", out.dtr, out.rts, Ports[3].IsOpen);
        });
        the_line = &lines[2];
        MainProgram(parts);
      },
      ::testing::ExitedWithCode(0), "dtr=0 rts=0 open=0");
}

// Caller ID is the one thing that sends to the modem: the switch-on, once,
// and only with /CID.
TEST_F(MainProgramTest, OnlyCallerIdSendsAndOnlyItsSwitchOn) {
  // /CIDINIT alone sends nothing; with /CID it replaces the default command, its letter case kept.
  // The closing bar in each pattern makes a second command or a stray byte fail the match.
  const struct {
    const char* tail;
    const char* sent;
  } cases[] = {
      {"", "sent=\\|"},
      {" /CIDINIT=\"AT#CID=1\"", "sent=\\|"},
      {" /CID", "sent=AT\\+VCID=1<CR>\\|"},
      {" /CID /CIDINIT=\"AT#CID=1\"", "sent=AT#CID=1<CR>\\|"},
      {" /cid /cidinit='at#cid=1'", "sent=at#cid=1<CR>\\|"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          ScopedOptionLine options(c.tail);
          platform::AtProgramExit([] {
            std::string sent;
            for (std::uint8_t b : the_line->sent()) {
              sent += b == '\r' ? std::string("<CR>") : std::string(1, static_cast<char>(b));
            }
            std::fprintf(stderr, "sent=%s|\n", sent.c_str());
          });
          the_line = &lines[0];
          MainProgram(parts);
        },
        ::testing::ExitedWithCode(0), c.sent)
        << c.tail;
  }
}

}  // namespace
