/*
 * Drives the simulated line from both ends: signals raised in this process stand for the telephone
 * network, and port reads and writes stand for a program at COM2's UART. What a ring does is
 * checked as bits of the modem status register or as text the modem sends back. The waits between
 * steps matter, since the machine is served in them.
 */
#include "platform/lines/sim_line.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "callerid/callerid.h"

#include "platform/screen/fakes_testing.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/board.h"
#include "platform/screen/screen_kit.h"
#include "platform/setup/machine_setup.h"

namespace platform {
namespace {

constexpr std::uint16_t kCom2Msr = 0x2FE;

bool RingIndicator() { return (PortIn(kCom2Msr) & 0x40) != 0; }

class SimLineTest : public ::testing::Test {
 protected:
  SimLineTest() {
    ResetMachine();
    ServeMachineInWaits();
    machine.ConnectLines("SIM", true);
    // The default action of SIGUSR2 ends the process, so the ring handlers have to be in place by
    // now.
    std::raise(SIGUSR2);
    RingIndicator();  // whatever an earlier test left
  }
  ~SimLineTest() override { ResetMachine(); }
  FakePlatform fake;
  Machine machine;
};

TEST_F(SimLineTest, SignalsRaiseAndDropTheRingIndicator) {
  EXPECT_FALSE(RingIndicator());
  std::raise(SIGUSR1);
  EXPECT_TRUE(RingIndicator());
  DelayMs(1);
  EXPECT_TRUE(RingIndicator()) << "a level, not a pulse";
  std::raise(SIGUSR2);
  // The whole register is compared: 0x40, RI's level, is gone and 0x04 marks its fall, while any
  // CTS, DSR or DCD bit would fail the test.
  EXPECT_EQ(PortIn(kCom2Msr), 0x04) << "RI's trailing edge; nothing else connected";
}

TEST_F(SimLineTest, RingShorterThanOneReadStillShowsOnce) {
  std::raise(SIGUSR1);
  std::raise(SIGUSR2);
  DelayMs(1);  // the machine's service must not use it up
  EXPECT_TRUE(RingIndicator());
  EXPECT_FALSE(RingIndicator());
}

TEST_F(SimLineTest, RingThatNobodyLookedAtIsNotFoundLater) {
  // As during a post-ring wait, when the monitor does not poll: a modem's
  // RI that came and went meanwhile is not there when it looks again.
  std::raise(SIGUSR1);
  std::raise(SIGUSR2);
  for (int wait = 0; wait < 5; ++wait) DelayMs(2);
  EXPECT_FALSE(RingIndicator());
}

// The modem on COM2 as a program talks to it through the UART's registers.
class SimModemTest : public SimLineTest {
 protected:
  // 0x03 sets eight data bits, no parity and one stop bit; with bit 7 clear, the base port carries
  // data, not the baud divisor.
  SimModemTest() { PortOut(kCom2 + 3, 0x03); }
  static void Type(std::string_view text) {
    for (char c : text) PortOut(kCom2, static_cast<std::uint8_t>(c));
  }
  // Everything the modem has to say now.
  static std::string Heard() {
    std::string text;
    // Ends once three looks in a row, a millisecond apart, find no byte. After a byte idle is back
    // at 0, so the look that ends the inner loop is the first, and passes 1 and 2 follow.
    for (int idle = 0; idle < 3; ++idle) {
      DelayMs(1);
      while (PortIn(kCom2 + 5) & 0x01) {
        text += static_cast<char>(PortIn(kCom2));
        DelayMs(1);
        idle = 0;
      }
    }
    return text;
  }
  void RingOnce() {
    std::raise(SIGUSR1);
    DelayMs(1);
    std::raise(SIGUSR2);
  }
  static constexpr std::uint16_t kCom2 = 0x2F8;
};

TEST_F(SimModemTest, SaysNothingUnaskedAndEchoesWhatItIsSent) {
  RingOnce();
  EXPECT_EQ(Heard(), "");
  Type("hello\r");
  EXPECT_EQ(Heard(), "hello\r") << "no command line: no answer";
  Type("AT+FOO\r");
  EXPECT_EQ(Heard(), "AT+FOO\r\r\nERROR\r\n");
  RingOnce();
  EXPECT_EQ(Heard(), "");
}

TEST_F(SimModemTest, ReportsTheCallerBetweenTheFirstAndTheSecondRing) {
  Type("AT+VCID=1\r");
  EXPECT_EQ(Heard(), "AT+VCID=1\r\r\nOK\r\n");
  fake.clock.SetTime(14, 5, 0);
  fake.clock.SetDate(2026, 12, 24, 4);
  RingOnce();
  EXPECT_EQ(Heard(),
            "\r\nRING\r\n\r\nDATE = 1224\r\nTIME = 1405\r\nNMBR = 2025550143\r\n"
            "NAME = ADA LOVELACE\r\n");
  // Six seconds after the last ring is within kCallGapSeconds (8), so no second report; 14:05:30
  // below is 24 seconds on and begins a new call.
  fake.clock.SetTime(14, 5, 6);
  RingOnce();
  EXPECT_EQ(Heard(), "\r\nRING\r\n") << "the same call";
  fake.clock.SetTime(14, 5, 30);
  RingOnce();
  EXPECT_EQ(Heard(),
            "\r\nRING\r\n\r\nDATE = 1224\r\nTIME = 1405\r\nNMBR = P\r\nNAME = P\r\n")
      << "the next call, the next caller";
}

TEST_F(SimModemTest, AnUnformattedReportIsADataMessageThatChecksOut) {
  Type("AT#CID=2\r");
  EXPECT_EQ(Heard(), "AT#CID=2\r\r\nOK\r\n");
  fake.clock.SetTime(9, 15, 0);
  fake.clock.SetDate(2026, 12, 24, 4);
  RingOnce();
  callerid::ParserState parser;
  std::vector<std::string> callers;
  for (char c : Heard()) {
    if (callerid::ParseByte(parser, static_cast<std::uint8_t>(c)) == callerid::Event::kReport) {
      callers.push_back(callerid::CallerText(parser.caller));
      EXPECT_EQ(parser.caller.date, "1224");
      EXPECT_EQ(parser.caller.time, "0915");
    }
  }
  // Without a report the date and time checks above would not run at all; comparing the whole list
  // catches that, and a repeated report too.
  EXPECT_EQ(callers, std::vector<std::string>{"2025550143 ADA LOVELACE"});
}

TEST_F(SimModemTest, SwitchedOffItStopsReporting) {
  Type("AT+VCID=1\rAT+VCID=0\r");
  EXPECT_EQ(Heard(), "AT+VCID=1\r\r\nOK\r\nAT+VCID=0\r\r\nOK\r\n");
  RingOnce();
  EXPECT_EQ(Heard(), "");
}

}  // namespace
}  // namespace platform
