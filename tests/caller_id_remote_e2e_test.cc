// Caller ID from a modem on another machine, over RFC 2217, against
// pyserial's own server in front of a port whose modem lines and bytes the
// test plays: it raises RI, sends the modem's report between the first and
// the second ring, and records every byte the program sent.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e_fixture.h"
#include "tests/rfc2217_peers.h"

namespace {

class CallerIdRemoteTest : public e2e::E2eTest {
 protected:
  void TearDown() override {
    EndService();
    ring_.Stop();
    if (HasFailure()) ADD_FAILURE() << "ring server:\n" << ring_.Log();
    E2eTest::TearDown();
  }
  void Start(std::vector<std::string> more) {
    ASSERT_TRUE(ring_.Start(dir_.path()));
    std::vector<std::string> args = {
        "/DEV=\"rfc2217://127.0.0.1:" + std::to_string(ring_.port()) + "\"", "/WAIT=1"};
    args.insert(args.end(), more.begin(), more.end());
    StartService(std::move(args));
    // The port is open once the driver has raised DTR and RTS.
    ASSERT_TRUE(ring_.WaitFor("dtr 1"));
    ASSERT_TRUE(ring_.WaitFor("rts 1"));
  }
  // Everything the program sent as data, in order.
  std::string Sent() const { return ring_.DataSent(); }
  bool ModemSends(std::string_view text) { return ring_.ModemSends(text); }
  std::size_t Rings() { return e2e::OutputLines(service().output()).size(); }
  // RI up until the ring is logged, then down.
  bool RingUntilLogged(std::size_t n) {
    return ring_.RingUntil(session(), [&] { return Rings() >= n; }, 5000);
  }
  bool Journal(const std::string& text) {
    return WaitUntil(
        [&] { return service().StderrText().find(text) != std::string::npos; }, 5000);
  }

  e2e::RingServer ring_;
};

constexpr std::string_view kReport =
    "\r\nDATE = 1224\r\nTIME = 2305\r\nNMBR = 2025550143\r\nNAME = ADA LOVELACE\r\n";

TEST_F(CallerIdRemoteTest, TheSwitchOnGoesOnceAndTheCallerComesBetweenTheRings) {
  Start({"/CID"});
  ASSERT_TRUE(e2e::Eventually([&] { return Sent() == "AT+VCID=1\r"; })) << Sent();
  ASSERT_TRUE(ModemSends("AT+VCID=1\r\r\nOK\r\n"));
  ASSERT_TRUE(RingUntilLogged(1));
  ASSERT_TRUE(ModemSends(kReport));
  ASSERT_TRUE(Journal("Caller ID: 2025550143 ADA LOVELACE\n"));
  // The second ring of the call, past the one-second wait.
  WaitUntil([] { return false; }, 1200);
  ASSERT_TRUE(ModemSends("\r\nRING\r\n"));
  ASSERT_TRUE(RingUntilLogged(2));
  WaitUntil([] { return false; }, 300);
  Quit();
  EXPECT_EQ(Sent(), "AT+VCID=1\r") << "the switch-on, once, and nothing else";
  const std::vector<std::string> lines = e2e::OutputLines(service().output());
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_TRUE(e2e::IsLogLine(line)) << line;
  std::size_t callers = 0;
  for (const std::string& line : e2e::OutputLines(service().StderrText())) {
    callers += line.starts_with("Caller ID: ");
  }
  EXPECT_EQ(callers, 1u);
}

TEST_F(CallerIdRemoteTest, WithoutCidNothingIsSentAndAReportChangesNothing) {
  Start({});
  ASSERT_TRUE(RingUntilLogged(1));
  ASSERT_TRUE(ModemSends(kReport));
  WaitUntil([] { return false; }, 500);
  Quit();
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(service().StderrText().find("Caller ID"), std::string::npos)
      << service().StderrText();
  EXPECT_EQ(e2e::OutputLines(service().output()).size(), 1u);
}

}  // namespace
