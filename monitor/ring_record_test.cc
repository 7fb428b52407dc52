#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "monitor/monitor.h"
#include "monitor/monitor_testing.h"
#include "platform/screen/video.h"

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

}  // namespace
