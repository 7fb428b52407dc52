// Caller ID end to end on the simulated line, whose modem reports a caller
// when the first ring of a call ends: the number joins the ring's row on
// the screen, the journal names the caller without a screen, and the ring
// log is the same as without /CID.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e_fixture.h"

namespace {

class CallerIdE2eTest : public e2e::E2eTest {
 protected:
  std::string Row(int row) {
    std::string text = terminal().Text(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  bool RingOnce() {
    return Ring([&] { return Logged() >= 1; });
  }
};

TEST_F(CallerIdE2eTest, TheNumberJoinsTheRingsRow) {
  StartTerminal({"/CID", "/WAIT=257"});
  AwaitMonitor();
  ASSERT_TRUE(RingOnce());
  ASSERT_TRUE(WaitUntil([&] { return Row(5).find(".m.  2025") != std::string::npos; }))
      << terminal().Describe();
  // The caller follows the ring's own text as far as 80 columns take it.
  const std::string row = Row(5);
  const std::string ring = row.substr(0, row.find(".m.  ") + 3);
  EXPECT_TRUE(e2e::IsHistoryLine(ring)) << row;
  EXPECT_EQ(row, (ring + "  2025550143 ADA LOVELACE").substr(0, 80));
  const std::vector<std::string> lines = e2e::LogLines(LogText());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(e2e::IsLogLine(lines[0])) << lines[0];
  Quit();
  EXPECT_EQ(terminal().StderrText(), "");
}

TEST_F(CallerIdE2eTest, WithoutCidTheRowIsTheRingAlone) {
  StartTerminal({"/WAIT=257"});
  AwaitMonitor();
  ASSERT_TRUE(RingOnce());
  // The modem would have reported by now, had it been asked to.
  ASSERT_TRUE(WaitUntil([&] { return !Row(5).empty(); }));
  session().Pump(300);
  EXPECT_TRUE(e2e::IsHistoryLine(Row(5))) << Row(5);
  Quit();
}

class CallerIdReportE2eTest : public CallerIdE2eTest,
                              public testing::WithParamInterface<const char*> {};

// The formatted report and the data message in hex give the same journal
// line.
TEST_P(CallerIdReportE2eTest, TheJournalNamesTheCallerAndStandardOutputHasTheRingOnly) {
  std::vector<std::string> args = {"/CID", "/WAIT=257"};
  if (*GetParam() != '\0') args.push_back(std::string("/CIDINIT=") + GetParam());
  StartService(args);
  AwaitHandlers();
  ASSERT_TRUE(RingOnce());
  ASSERT_TRUE(WaitUntil([&] { return service().StderrText().find('\n') != std::string::npos; }))
      << service().Describe();
  Quit();
  EXPECT_EQ(service().StderrText(), "Caller ID: 2025550143 ADA LOVELACE\n");
  const std::vector<std::string> out = e2e::OutputLines(service().output());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(LogText(), out[0] + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Reports, CallerIdReportE2eTest, testing::Values("", "AT+VCID=2"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           return std::string(*param.param == '\0' ? "Formatted" : "DataMessage");
                         });

TEST_F(CallerIdE2eTest, AModemThatRefusesTheSwitchOnOnlyLosesCallerId) {
  StartService({"/CID", "/CIDINIT=\"AT+FOO\"", "/WAIT=257"});
  AwaitHandlers();
  ASSERT_TRUE(WaitUntil([&] { return service().StderrText().find('\n') != std::string::npos; }))
      << service().Describe();
  ASSERT_TRUE(RingOnce());
  session().Pump(300);
  Quit();
  EXPECT_EQ(service().StderrText(),
            "caller ID is not available: the modem answered ERROR to AT+FOO\n");
  EXPECT_EQ(e2e::LogLines(LogText()).size(), 1u);
}

// The ring command runs for the ring the moment its line is on disk, and
// once more for the same ring when its caller is known.
TEST_F(CallerIdE2eTest, TheRingCommandHearsOfTheCallerForTheSameRing) {
  StartService({"/CID", "/WAIT=257",
                "/EXEC=\"env | grep ^BELLSCAN_ | sort > $BELLSCAN_EVENT.env\""});
  AwaitHandlers();
  ASSERT_TRUE(RingOnce());
  ASSERT_TRUE(WaitUntil([&] { return e2e::Exists(dir_.File("caller.env")); }))
      << service().Describe();
  session().Pump(300);
  Quit();
  const std::string ring = e2e::ReadFile(dir_.File("ring.env"));
  const std::string caller = e2e::ReadFile(dir_.File("caller.env"));
  EXPECT_EQ(ring.find("BELLSCAN_NMBR"), std::string::npos) << ring;
  EXPECT_NE(caller.find("BELLSCAN_NMBR=2025550143\n"), std::string::npos) << caller;
  EXPECT_NE(caller.find("BELLSCAN_NAME=ADA LOVELACE\n"), std::string::npos) << caller;
  EXPECT_NE(caller.find("BELLSCAN_NETWORK_NAME=ADA LOVELACE\n"), std::string::npos) << caller;
  // Everything else is the ring's own.
  auto without = [](std::string env, std::vector<std::string> names) {
    std::string kept;
    for (const std::string& line : e2e::OutputLines(env)) {
      bool drop = false;
      for (const std::string& n : names) drop = drop || line.starts_with(n + "=");
      if (!drop) kept += line + "\n";
    }
    return kept;
  };
  EXPECT_EQ(without(ring, {"BELLSCAN_EVENT"}),
            without(caller, {"BELLSCAN_EVENT", "BELLSCAN_NMBR", "BELLSCAN_NAME",
                             "BELLSCAN_NETWORK_NAME"}));
  EXPECT_NE(ring.find("BELLSCAN_RINGS=1\n"), std::string::npos) << ring;
}

}  // namespace
