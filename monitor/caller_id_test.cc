#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "monitor/monitor.h"
#include "monitor/monitor_testing.h"
#include "notify/notifiers.h"
#include "platform/pc/board.h"
#include "platform/pc/script_line_testing.h"
#include "platform/setup/machine_setup.h"
#include "serial/com.h"

namespace {

constexpr std::string_view kRingRow =
    "         The phone rang on Friday March 1, 1991 at 10:00:00 a.m.";
constexpr std::string_view kLogLine = "Someone called at 10:00:00 a.m. on Friday March 1, 1991\r\n";
constexpr std::string_view kReport =
    "\r\nDATE = 0301\r\nTIME = 1000\r\nNMBR = 5551212\r\nNAME = JOHN DOE\r\n";

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string Padded(std::string_view text) {
  std::string row(text);
  row.resize(80, ' ');
  return row;
}

// The monitor on a modelled COM1 with a scripted modem that rings, falls
// silent and sends what a test gives it at moments counted from the ring.
class CallerIdTest : public ::testing::Test, public MonitorFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenCom1(line));
    WaitSeconds = 2;
  }
  void TearDown() override { ComClose(1); }

  void StartCallerId(bool on) {
    CallerIdOn = on;
    CallerIdStart();
  }
  void SetRing(bool active) {
    platform::ModemInputs in;
    in.ri = active;
    line.SetInputs(in);
  }

  struct Step {
    std::int64_t after_ms;  // after the first ring was seen
    std::function<void()> act;
  };
  // Rings once (RI up until the monitor has seen it), then takes the steps
  // at their moments; a key ends the run after the last.
  void Play(std::vector<Step> steps) {
    std::int64_t ring_at = -1;
    std::size_t next = 0;
    const std::int64_t rings_before = RingCount;
    fake.clock.on_sleep = [&] {
      if (ring_at < 0) {
        if (RingCount == rings_before) return;
        ring_at = fake.clock.slept_ms;
        SetRing(false);
      }
      while (next < steps.size() && fake.clock.slept_ms - ring_at >= steps[next].after_ms) {
        steps[next++].act();
      }
      if (next == steps.size()) fake.console.key_waiting = true;
    };
    SetRing(true);
    MonitorLoop();
    fake.clock.on_sleep = nullptr;
  }
  auto Send(std::string_view text) {
    return [this, text] { line.Inject(Bytes(text)); };
  }
  auto RingAgain() {
    return [this] { SetRing(true); };
  }
  auto RingEnds() {
    return [this] { SetRing(false); };
  }

  platform::ScriptLine line;
};

TEST_F(CallerIdTest, TheCallerJoinsTheRingsRowAndTheLogStaysAsItWas) {
  StartCallerId(true);
  std::string row_before_report;
  Play({{100, [&] { row_before_report = Row(5); }}, {500, Send(kReport)}, {1000, [] {}}});
  EXPECT_EQ(row_before_report, Padded(kRingRow)) << "the ring shows at once, as without /CID";
  EXPECT_EQ(Row(5), Padded(std::string(kRingRow) + "  5551212 JOHN DOE"));
  EXPECT_EQ(ReadLog(), kLogLine);
  EXPECT_EQ(RingCount, 1);
}

TEST_F(CallerIdTest, WithoutCallerIdNothingIsReadOrShown) {
  StartCallerId(false);
  Play({{500, Send(kReport)}, {1000, [] {}}});
  EXPECT_EQ(Row(5), Padded(kRingRow));
  EXPECT_EQ(ReadLog(), kLogLine);
  EXPECT_EQ(Ports[1].Status & RxEmpty, 0) << "the report lies unread in the receive buffer";
  EXPECT_TRUE(line.sent().empty());
}

TEST_F(CallerIdTest, AReportWithoutANameEndsAtTheCallsNextRing) {
  StartCallerId(true);
  WaitSeconds = 1;
  // The second ring comes after the post-ring wait, so it is recorded too.
  Play({{500, Send("\r\nDATE = 0301\r\nTIME = 1000\r\nNMBR = 5551212\r\n")},
        {1500, RingAgain()},
        {1600, RingEnds()},
        {1800, [] {}}});
  ASSERT_EQ(RingCount, 2);
  EXPECT_EQ(Row(5).substr(kRingRow.size()), Padded("  5551212").substr(0, 80 - kRingRow.size()));
  EXPECT_EQ(Row(6).substr(0, 27), std::string(kRingRow.substr(0, 27)));
  EXPECT_EQ(Row(6).find("5551212"), std::string::npos) << Row(6);
}

// A call of one ring (answered, or the caller hung up) whose report has a
// number and no name: once the modem is quiet the report is all there is,
// and it stays with that ring; the next call's ring a minute later gets
// none of it.
TEST_F(CallerIdTest, AReportWithoutANameOfAOneRingCallStaysWithThatRing) {
  StartCallerId(true);
  WaitSeconds = 1;
  std::string after_quiet;
  Play({{500, Send("\r\nDATE = 0301\r\nTIME = 1000\r\nNMBR = 5551212\r\n")},
        {3000, [&] { after_quiet = Row(5); }},
        {60000, RingAgain()},
        {60100, RingEnds()},
        {60300, [] {}}});
  ASSERT_EQ(RingCount, 2);
  EXPECT_EQ(after_quiet.substr(kRingRow.size()), Padded("  5551212").substr(0, 80 - kRingRow.size()))
      << "taken two seconds after the modem fell quiet";
  EXPECT_EQ(Row(6).find("5551212"), std::string::npos) << Row(6);
}

// The wall clock put back between a ring and its report (summer time ends,
// or NTP steps it) does not part them.
TEST_F(CallerIdTest, AWallClockPutBackBetweenTheRingAndItsReportStillJoinsThem) {
  StartCallerId(true);
  Play({{200, [this] { fake.clock.SetWall(fake.clock.Now().wall_s - 3600); }},
        {500, Send(kReport)},
        {1000, [] {}}});
  EXPECT_EQ(Row(5), Padded(std::string(kRingRow) + "  5551212 JOHN DOE"));
}

TEST_F(CallerIdTest, AReportBeforeTheRingJoinsItWhenItIsRecorded) {
  StartCallerId(true);
  line.Inject(Bytes("\r\nNMBR = P\r\nNAME = P\r\n"));
  std::string at_ring;
  Play({{0, [&] { at_ring = Row(5); }}, {100, [] {}}});
  EXPECT_EQ(at_ring, Padded(std::string(kRingRow) + "  withheld"));
}

TEST_F(CallerIdTest, ALongCallerIsCutAtTheEightiethColumn) {
  StartCallerId(true);
  Play({{200, Send("NMBR = 0123456789\r\nNAME = A NAME FAR TOO LONG FOR ONE ROW\r\n")},
        {400, [] {}}});
  EXPECT_EQ(Row(5), std::string(kRingRow) + "  0123456789 A N");
  EXPECT_EQ(Row(6), std::string(80, ' '));
}

TEST_F(CallerIdTest, OnAFullListTheCallerJoinsTheBottomRow) {
  RingCount = 300;
  for (std::string& older : RingHistory) older = "an older ring";
  StartCallerId(true);
  Play({{500, Send(kReport)}, {1000, [] {}}});
  EXPECT_EQ(Row(24), Padded(std::string(kRingRow) + "  5551212 JOHN DOE"));
  EXPECT_EQ(Row(23), Padded("an older ring"));
}

TEST_F(CallerIdTest, ADamagedReportChangesNothing) {
  StartCallerId(true);
  Play({{500, Send("\r\n041230333232313430353631373535353132333453\r\n")}, {1000, [] {}}});
  EXPECT_EQ(Row(5), Padded(kRingRow));
  EXPECT_EQ(ReadLog(), kLogLine);
}

std::vector<notify::RingEvent> told;

TEST_F(CallerIdTest, TheNotifiersHearOfTheRingAtOnceAndOfItsCallerLater) {
  told.clear();
  notify::Notifier n;
  n.ring = [](const notify::RingEvent& e) { told.push_back(e); };
  n.caller = [](const notify::RingEvent& e) { told.push_back(e); };
  notifiers.Add(n);
  StartCallerId(true);
  std::size_t told_before_report = 0;
  Play({{400, [&] { told_before_report = told.size(); }},
        {500, Send("NMBR = 5551212\r\nNAME = O\r\n")},
        {1000, [] {}}});
  EXPECT_EQ(told_before_report, 1u);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_FALSE(told[0].caller_event);
  EXPECT_EQ(told[0].caller_number, "");
  EXPECT_TRUE(told[1].caller_event);
  EXPECT_EQ(told[1].rings, told[0].rings);
  EXPECT_EQ(told[1].line, told[0].line);
  EXPECT_EQ(told[1].caller_number, "5551212");
  EXPECT_EQ(told[1].caller_name, "O");
}

// Without a screen the journal (standard error) says who called, or why it
// cannot; the ring lines on standard output are as without /CID.
struct JournalCase {
  const char* name;
  std::string_view modem_says;  // right after the switch-on
  std::string_view after_ring;  // half a second after the ring
  std::int64_t run_ms;
  std::string_view journal;
};

void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }

const JournalCase kJournalCases[] = {
    {"Caller", "AT+VCID=1\r\r\nOK\r\n", kReport, 1000, "Caller ID: 5551212 JOHN DOE\n"},
    {"SwitchOnRefused", "AT+VCID=1\r\r\nERROR\r\n", "", 1000,
     "caller ID is not available: the modem answered ERROR to AT+VCID=1\n"},
    {"NeverReports", "AT+VCID=1\r\r\nOK\r\n", "\r\nRING\r\n", 16000,
     "caller ID is not available: the modem reported no caller after a ring\n"},
    {"SilentForLessThanTheWindow", "", "", 14000, ""},
    {"BadChecksum", "", "\r\n041230333232313430353631373535353132333453\r\n", 1000,
     "caller ID: a report with a bad checksum was dropped\n"},
};

class CallerIdJournalTest : public CallerIdTest,
                            public ::testing::WithParamInterface<JournalCase> {};

TEST_P(CallerIdJournalTest, SaysWhatBecameOfTheCaller) {
  const JournalCase& c = GetParam();
  NoScreen = true;
  WaitSeconds = 1;
  StartCallerId(true);
  line.Inject(Bytes(c.modem_says));
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  Play({{500, Send(c.after_ring)}, {c.run_ms, [] {}}});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.journal);
  EXPECT_EQ(out, std::string(kLogLine.substr(0, kLogLine.size() - 2)) + "\n");
  EXPECT_EQ(ReadLog(), kLogLine);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallerIdJournalTest, ::testing::ValuesIn(kJournalCases),
                         [](const ::testing::TestParamInfo<JournalCase>& info_case) {
                           return std::string(info_case.param.name);
                         });

}  // namespace
