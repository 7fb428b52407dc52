#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor/monitor.h"
#include "monitor/monitor_testing.h"
#include "notify/notifiers.h"
#include "notify/ring_command.h"
#include "platform/pc/script_line_testing.h"
#include "platform/screen/video.h"
#include "serial/com.h"

namespace {

class RingRecordTest : public ::testing::Test, public MonitorFixture {
 protected:
  void SetUp() override {
    fake.clock.SetDate(1991, 1, 7, 1);
    fake.clock.SetTime(9, 5, 9);
  }
};

TEST_F(RingRecordTest, FirstRingCreatesTheLogWithOneLine) {
  AppendRingLog();
  EXPECT_EQ(ReadLog(), "Someone called at  9:05:09 a.m. on Monday January 7, 1991\r\n");
}

TEST_F(RingRecordTest, AppendsBehindExistingLinesAndReplacesATrailingCtrlZ) {
  {
    std::ofstream out(LogName, std::ios::binary);
    out << "old line\r\n\x1A junk after the mark";
  }
  fake.clock.SetTime(13, 45, 0);
  AppendRingLog();
  EXPECT_EQ(ReadLog(), "old line\r\nSomeone called at  1:45:00 p.m. on Monday January 7, 1991\r\n");
}

// Two monitors on one log, both finding it missing: the other one creates
// it and writes its ring while this one is between its look and its create.
TEST_F(RingRecordTest, ALogCreatedByAnotherMonitorAfterTheLookKeepsItsLine) {
  static std::string other_log;
  other_log = LogName;
  BetweenLogLookAndCreate = [] {
    std::ofstream(other_log, std::ios::binary) << "the other monitor's ring\r\n";
  };
  AppendRingLog();
  BetweenLogLookAndCreate = nullptr;
  EXPECT_EQ(ReadLog(),
            "the other monitor's ring\r\n"
            "Someone called at  9:05:09 a.m. on Monday January 7, 1991\r\n");
}

TEST_F(RingRecordTest, ALogThatIsNoRegularFileLosesTheLineAndMonitoringGoesOn) {
  // Nobody reads the FIFO: opening it to write would wait for ever.
  ASSERT_EQ(::mkfifo(LogName.c_str(), 0666), 0);
  AppendRingLog();
  ShowRingHistory();
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(RingCount, 1);
}

TEST_F(RingRecordTest, MissingDirectoryLosesTheLineButTheRingIsShown) {
  UseLog("no-such-dir/RING.LOG");
  AppendRingLog();
  ShowRingHistory();
  EXPECT_FALSE(std::filesystem::exists(LogName));
  EXPECT_EQ(Row(5).substr(0, 66),
            "         The phone rang on Monday January 7, 1991 at  9:05:09 a.m.");
}

TEST_F(RingRecordTest, ALogThatCannotBeCreatedEndsTheProgramWithItsErrorNumber) {
  // Missing, and its directory takes no new files, not even from root.
  LogName = "/sys/RING.LOG";
  LogFile = platform::TextFile{};
  TextAssign(LogFile, LogName);
  EXPECT_EXIT(AppendRingLog(), ::testing::ExitedWithCode(5), "");
}

TEST_F(RingRecordTest, HistoryFillsThenScrollsOldestFirst) {
  for (int ring = 1; ring <= 21; ++ring) {
    fake.clock.SetTime(10, 0, ring);
    ShowRingHistory();
  }
  // Rows 5-23 hold rings 2 to 20, row 24 ring 21.
  EXPECT_NE(Row(5).find("10:00:02 a.m."), std::string::npos);
  EXPECT_NE(Row(23).find("10:00:20 a.m."), std::string::npos);
  EXPECT_NE(Row(24).find("10:00:21 a.m."), std::string::npos);
}

TEST_F(RingRecordTest, AScrolledRowKeepsNoTailOfALongerLine) {
  // "Wednesday September 27, 2000" is the longest date, "Friday May 1" short.
  fake.clock.SetDate(2000, 9, 27, 3);
  for (int i = 0; i < 20; ++i) ShowRingHistory();
  fake.clock.SetDate(2001, 5, 1, 2);
  ShowRingHistory();
  const std::string row24 = Row(24);
  const std::string expected = "         The phone rang on Tuesday May 1, 2001 at  9:05:09 a.m.";
  EXPECT_EQ(row24, expected + std::string(80 - expected.size(), ' '));
}

TEST_F(RingRecordTest, WithoutAScreenEachRingIsOneLineOnStandardOutput) {
  NoScreen = true;
  ::testing::internal::CaptureStdout();
  AppendRingLog();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Someone called at  9:05:09 a.m. on Monday January 7, 1991\n");
}

// Every text of a ring comes from one reading of the clock. Here each
// reading takes 10 ms, and the ring is read at the last hundredth of the
// year (the monitor's looks at the clock before it take the two before):
// a second reading would fall on the next day, in the next year, and
// the log line would say "11:59:59 p.m. on Wednesday January 1, 1992".
TEST_F(RingRecordTest, ARingAtMidnightHasOneMomentInEveryText) {
  static std::vector<notify::RingEvent> told;
  told.clear();
  notify::Notifier recorder;
  recorder.ring = [](const notify::RingEvent& e) { told.push_back(e); };
  notifiers.Add(recorder);
  platform::ScriptLine line;
  ASSERT_NO_FATAL_FAILURE(OpenCom1(line));
  WaitSeconds = 1;
  fake.clock.SetDate(1991, 12, 31, 2);
  fake.clock.SetTime(23, 59, 59, 97);
  fake.clock.ms_per_reading = 10;
  platform::ModemInputs ringing;
  ringing.ri = true;
  line.SetInputs(ringing);
  fake.clock.on_sleep = [&] {
    line.SetInputs({});
    if (RingCount > 0) fake.console.key_waiting = true;
  };
  MonitorLoop();
  fake.clock.on_sleep = nullptr;
  ComClose(1);

  const std::string moment = "11:59:59 p.m.";
  const std::string day = "Tuesday December 31, 1991";
  EXPECT_EQ(ReadLog(), "Someone called at " + moment + " on " + day + "\r\n");
  const std::string row = "         The phone rang on " + day + " at " + moment;
  EXPECT_EQ(Row(5).substr(0, row.size()), row);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].time_text, moment);
  EXPECT_EQ(told[0].date_text, day);
  EXPECT_EQ(told[0].iso.substr(0, 19), "1991-12-31T23:59:59");
  // What the ring command and the broker get is made of these.
  const std::vector<std::string> vars = notify::RingCommandVariables(told[0]);
  for (const std::string& expected :
       {"BELLSCAN_TIME=" + moment, "BELLSCAN_DATE=" + day,
        "BELLSCAN_LINE=Someone called at " + moment + " on " + day}) {
    EXPECT_NE(std::find(vars.begin(), vars.end(), expected), vars.end()) << expected;
  }
}

}  // namespace
