#include "serial/com.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "platform/dos/exit.h"
#include "platform/lines/sim_line.h"
#include "serial/com_testing.h"
#include "platform/setup/machine_setup.h"

namespace {

using platform::ComUart;
using platform::MasterPic;
using namespace platform::uart;
using platform::pic::kMaskPort;

// Does nothing; its address marks the vector's earlier owner, so a test can tell whether that
// handler was saved and put back.
void EarlierHandler() {}

TEST_F(ComTest, InitDropsEveryModemControlRegister) {
  // 0x0B raises DTR, RTS and OUT2 on all four ports, so ComInit must clear registers of ports it
  // has never opened.
  for (PortNumber port = 1; port <= ComPortCount; ++port) PortOut(ComReg(port, kMcr), 0x0B);
  ComInit();
  for (PortNumber port = 1; port <= ComPortCount; ++port) {
    EXPECT_EQ(PortIn(ComReg(port, kMcr)), 0x00) << int{port};
    EXPECT_FALSE(lines[port].outputs().dtr);
    EXPECT_EQ(Ports[port].Status, RxEmpty | TxEmpty);
  }
}

enum class Board { kAnswers, kNothingThere, kNoLoopback, kStuckReceiver };

struct PresenceCase {
  const char* name;
  Board board;
  bool present;
};

class PresenceTest : public ComTest, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(PresenceTest, AnswersOnlyWhenBothBytesComeBackAndRestoresTheUart) {
  const PresenceCase& c = GetParam();
  switch (c.board) {
    case Board::kAnswers: break;
    case Board::kNothingThere: platform::RemoveUart(2); break;
    case Board::kNoLoopback: ComUart(2)->faults.loopback_broken = true; break;
    // 0x0F is the first of UartTestBytes, so this receiver passes the first comparison and only
    // the second byte, 0xF1, exposes it.
    case Board::kStuckReceiver: ComUart(2)->faults.stuck_rbr = 0x0F; break;
  }
  // LCR bit 7 maps the divisor latch over registers 0 and 1. This gives divisor 0x0180, and the
  // following LCR write hides the latch again and selects 8 data bits with even parity: values the
  // presence test must put back.
  PortOut(ComReg(2, kLcr), 0x80);
  PortOut(ComReg(2, kDll), 0x80);
  PortOut(ComReg(2, kDlm), 0x01);
  PortOut(ComReg(2, kLcr), 0x1B);
  PortOut(ComReg(2, kMcr), 0x03);
  const auto mask = PortIn(kMaskPort);
  const auto handler = GetVector(11);

  EXPECT_EQ(ComUartPresent(2), c.present);
  EXPECT_TRUE(InterruptsEnabled());
  EXPECT_EQ(ComOpen(2, 1024, 1024), c.present);
  // With the UART removed there are no registers left to compare.
  if (c.board == Board::kNothingThere) return;
  EXPECT_EQ(ComUart(2)->lcr(), 0x1B);
  EXPECT_EQ(ComUart(2)->divisor(), 0x0180);
  EXPECT_EQ(ComUart(2)->mcr(), 0x03);
  EXPECT_EQ(lines[2].settings(), (platform::LineSettings{0x0180, 0x1B}))
      << "the test's own settings never reach the line";
  if (!c.present) {
    EXPECT_FALSE(Ports[2].IsOpen);
    EXPECT_EQ(PortIn(kMaskPort), mask);
    EXPECT_EQ(GetVector(11), handler);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, PresenceTest,
    ::testing::Values(PresenceCase{"Answers", Board::kAnswers, true},
                      PresenceCase{"NothingThere", Board::kNothingThere, false},
                      PresenceCase{"NoLoopback", Board::kNoLoopback, false},
                      PresenceCase{"StuckReceiver", Board::kStuckReceiver, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ComTest, PresenceOfPortsOutsideTheTable) {
  EXPECT_FALSE(ComUartPresent(0));
  EXPECT_FALSE(ComUartPresent(5));
  EXPECT_FALSE(ComOpen(0, 1024, 1024));
  EXPECT_FALSE(ComOpen(5, 1024, 1024));
}

// IER 0x0D enables received data, line status and modem status; the transmitter bit 0x02 stays off
// as nothing is queued. OUT2, which gates the UART's interrupt onto the PC's bus, stays low until
// ComSetLine raises it.
TEST_F(ComTest, OpenTakesTheLineWithOut2StillLow) {
  SetVector(12, EarlierHandler);
  ASSERT_TRUE(ComOpen(1, 1024, 1024));
  EXPECT_EQ(GetVector(12), ComIsr);
  EXPECT_EQ(SavedHandler[4], EarlierHandler);
  EXPECT_EQ(PortIn(kMaskPort) & 0x10, 0);
  EXPECT_EQ(ComUart(1)->ier(), 0x0D);
  EXPECT_EQ(ComUart(1)->mcr(), 0x00);
  EXPECT_EQ(PortIn(ComReg(1, kIir)), kIirNonePending) << "nothing left pending";
  EXPECT_EQ(Ports[1].RxLowWater, 1022);
  EXPECT_EQ(Ports[1].RxHighWater, 1023);
}

// Replacing the buffers of an open port would lose unread data, so the refusal is checked down to
// the buffer pointer and the waiting 'a'.
TEST_F(ComTest, SecondOpenOfAnOpenPortChangesNothing) {
  OpenReady(1);
  lines[1].Inject({'a'});
  platform::ServiceMachine();
  const PortState before = Ports[1];
  const auto settings_changes = lines[1].settings_changes();
  EXPECT_FALSE(ComOpen(1, 16, 16));
  EXPECT_EQ(Ports[1].RxBuffer, before.RxBuffer);
  EXPECT_EQ(Ports[1].RxSize, 1024);
  EXPECT_EQ(Ports[1].Status, before.Status);
  EXPECT_EQ(lines[1].settings_changes(), settings_changes) << "no presence test ran";
  EXPECT_EQ(ComUart(1)->mcr(), 0x0B);
  EXPECT_EQ(ComRead(1), 'a');
}

TEST_F(ComTest, OpenWaitsOnlySoLongForAUartThatStaysBusy) {
  // An unbounded wait for IIR to read exactly 0x01 would never return here, since bits 6 and 7
  // stay set.
  ComUart(1)->faults.iir_or = 0xC0;  // a 16550 whose FIFOs were left on
  ComUart(1)->ReceiveFromLine(0x20);
  EXPECT_TRUE(ComOpen(1, 1024, 1024));
}

struct RateCase {
  std::int32_t rate;
  std::uint16_t divisor;
};

class RateTest : public ComTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateTest, DivisorIs115200OverTheClampedRate) {
  OpenReady(2);
  ComSetLine(2, GetParam().rate, 8, 'N', 1);
  // 0x83 is the 8N1 value 0x03 plus the latch bit; without that bit, registers 0 and 1 would give
  // received data and IER instead of the divisor. It is cleared again before the line is compared.
  PortOut(ComReg(2, kLcr), 0x83);
  const int divisor = PortIn(ComReg(2, kDll)) | PortIn(ComReg(2, kDlm)) << 8;
  PortOut(ComReg(2, kLcr), 0x03);
  EXPECT_EQ(divisor, GetParam().divisor);
  EXPECT_EQ(lines[2].settings(), (platform::LineSettings{GetParam().divisor, 0x03}));
}

// Rates are clamped to 50 to 115200, so 0, 49 and -9600 all give 115200 / 50 = 2304. The quotient
// is rounded to nearest, not cut: 115200 / 134 = 859.7 gives 860, and 115200 / 76800 = 1.5 gives
// 2.
INSTANTIATE_TEST_SUITE_P(Rates, RateTest,
                         ::testing::Values(RateCase{0, 2304}, RateCase{49, 2304},
                                           RateCase{50, 2304}, RateCase{110, 1047},
                                           RateCase{134, 860}, RateCase{300, 384},
                                           RateCase{9600, 12}, RateCase{76800, 2},
                                           RateCase{115200, 1}, RateCase{200000, 1},
                                           RateCase{-9600, 2304}),
                         [](const ::testing::TestParamInfo<RateCase>& param) {
                           const std::int32_t rate = param.param.rate;
                           // Test names may not hold a minus sign, so -9600 becomes RateMinus9600.
                           return (rate < 0 ? "RateMinus" : "Rate") + std::to_string(rate < 0 ? -rate : rate);
                         });

struct FormatCase {
  std::uint8_t data_bits;
  char parity;
  std::uint8_t stop_bits;
  std::uint8_t lcr;
};

class FormatTest : public ComTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, LineControlFromDataParityAndStopBits) {
  OpenReady(3);
  const FormatCase& c = GetParam();
  ComSetLine(3, 2400, c.data_bits, c.parity, c.stop_bits);
  EXPECT_EQ(PortIn(ComReg(3, kLcr)), c.lcr);
  EXPECT_EQ(ComUart(3)->divisor(), 48);
}

// LCR is data bits less 5, plus 0x04 for two stop bits, plus the parity bits: 7E1 is 0x02 + 0x18 =
// 0x1A, and 5O2 is 0x00 + 0x04 + 0x08 = 0x0C. Parity letters work in either case. Values out of
// range fall back to 8 data bits, no parity and one stop bit.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    ::testing::Values(FormatCase{8, 'N', 1, 0x03}, FormatCase{7, 'E', 1, 0x1A},
                      FormatCase{8, 'e', 1, 0x1B}, FormatCase{5, 'O', 2, 0x0C},
                      FormatCase{6, 'm', 1, 0x29}, FormatCase{8, 'S', 1, 0x3B},
                      FormatCase{8, 'x', 1, 0x03}, FormatCase{9, 'N', 1, 0x03},
                      FormatCase{4, 'N', 1, 0x03}, FormatCase{8, 'N', 0, 0x03},
                      FormatCase{8, 'N', 2, 0x07}, FormatCase{8, 'N', 3, 0x03}),
    // "8N1": data bits, parity as given, stop bits.
    [](const ::testing::TestParamInfo<FormatCase>& param) {
      return std::to_string(param.param.data_bits) + param.param.parity +
             std::to_string(param.param.stop_bits);
    });

TEST_F(ComTest, SetLineRaisesDtrRtsOut2AndRestoresTheCallersInterruptState) {
  ASSERT_TRUE(ComOpen(4, 1024, 1024));
  // Called with interrupts off, ComSetLine must leave them off; enabling them unconditionally on
  // the way out would break a caller's critical section.
  DisableInterrupts();
  ComSetLine(4, 9600, 8, 'N', 1);
  EXPECT_FALSE(InterruptsEnabled());
  EnableInterrupts();
  EXPECT_EQ(ComUart(4)->mcr(), 0x0B);
  EXPECT_EQ(lines[4].outputs(), (platform::ModemOutputs{.dtr = true, .rts = true, .out2 = true}));
}

// Port 1 is never opened here, so its registers keep their reset values and no new settings reach
// the line.
TEST_F(ComTest, SetLineFlushAndCloseLeaveAClosedPortAlone) {
  ComSetLine(1, 9600, 8, 'N', 1);
  ComFlush(1, 'B');
  ComClose(1);
  EXPECT_EQ(ComUart(1)->lcr(), 0x00);
  EXPECT_EQ(ComUart(1)->mcr(), 0x00);
  EXPECT_EQ(lines[1].settings_changes(), 0);
}

struct RingCase {
  PortNumber port;
  bool ri;
  bool expected;
};

class RingTest : public ComTest, public ::testing::WithParamInterface<RingCase> {};

TEST_P(RingTest, ReadsTheRingIndicatorOfAnyPortOpenOrNot) {
  const RingCase& c = GetParam();
  for (int com = 1; com <= ComPortCount; ++com) {
    lines[com].SetInputs(platform::ModemInputs{.ri = c.ri});
    ComUart(com)->SampleInputs();
  }
  // Dropping RI after a sample latches TERI (MSR bit 0x04) in every UART. Reading MSR clears that
  // bit, so it later shows which ports ComRing has read. RI is then raised again for the call
  // itself.
  if (c.ri) {
    for (int com = 1; com <= ComPortCount; ++com) {
      lines[com].SetInputs({});
      ComUart(com)->SampleInputs();  // leaves TERI set as a mark of an unread MSR
      lines[com].SetInputs(platform::ModemInputs{.ri = true});
    }
  }
  EXPECT_EQ(ComRing(c.port), c.expected);
  for (int com = 1; com <= ComPortCount; ++com) {
    // Only the port asked about may lose its mark. For ports 0 and 5 this is false throughout, so
    // no UART at all may have been read.
    const bool read = com == c.port;
    if (c.ri) {
      EXPECT_EQ((ComUart(com)->msr() & 0x04) == 0, read) << "port " << com;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, RingTest,
                         ::testing::Values(RingCase{0, true, false}, RingCase{5, true, false},
                                           RingCase{2, true, true}, RingCase{2, false, false},
                                           RingCase{4, true, true}),
                         [](const ::testing::TestParamInfo<RingCase>& param) {
                           return "Com" + std::to_string(param.param.port) +
                                  (param.param.ri ? "RiUp" : "RiDown");
                         });

// ComRing reports the present level of RI, not a remembered ring, so it turns false once the
// signal drops, even with the handler reading MSR in between.
TEST_F(ComTest, RingOfAnOpenPort) {
  OpenReady(1);
  EXPECT_FALSE(ComRing(1));
  lines[1].SetInputs(platform::ModemInputs{.ri = true});
  EXPECT_TRUE(ComRing(1));
  lines[1].SetInputs({});
  platform::ServiceMachine();  // the trailing edge's interrupt is served
  EXPECT_FALSE(ComRing(1));
  EXPECT_EQ(PortIn(ComReg(1, kIir)), kIirNonePending);
}

// A failed ASSERT leaves only the function it stands in, so a test calling this goes on after a
// failed open.
void Open(PortNumber port) { ASSERT_TRUE(ComOpen(port, 64, 64)); }

class SharedLineTest : public ComTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SharedLineTest, LastPortClosedOnALineMasksItAndGivesTheVectorBack) {
  const PortNumber first_closed = GetParam() ? 1 : 3;
  const PortNumber last_closed = GetParam() ? 3 : 1;
  SetVector(12, EarlierHandler);
  Open(1);
  Open(3);
  EXPECT_EQ(SavedHandler[4], EarlierHandler) << "the second open must not save ComIsr";

  // The other port still needs the line, so it stays unmasked with ComIsr on its vector; only the
  // closed port's own registers are zeroed.
  ComClose(first_closed);
  EXPECT_EQ(PortIn(kMaskPort) & 0x10, 0);
  EXPECT_EQ(GetVector(12), ComIsr);
  EXPECT_EQ(ComUart(first_closed)->mcr(), 0);
  EXPECT_EQ(ComUart(first_closed)->ier(), 0);

  // A null SavedHandler marks the line as no longer held, so the next open saves whatever handler
  // is then on the vector.
  ComClose(last_closed);
  EXPECT_EQ(PortIn(kMaskPort) & 0x10, 0x10);
  EXPECT_EQ(GetVector(12), EarlierHandler);
  EXPECT_EQ(SavedHandler[4], nullptr);
  EXPECT_EQ(PortIn(kMaskPort) & 0x08, 0x08) << "line 3 never touched";
}

INSTANTIATE_TEST_SUITE_P(BothOrders, SharedLineTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Com1ClosedFirst" : "Com3ClosedFirst");
                         });

TEST_F(ComTest, ReopenAfterClose) {
  OpenReady(2);
  ComClose(2);
  EXPECT_FALSE(Ports[2].IsOpen);
  OpenReady(2);
  lines[2].Inject({'z'});
  platform::ServiceMachine();
  EXPECT_EQ(ComRead(2), 'z');
}

// What the exit actions of the failed open find, written where the death
// test can see it.
void ReportLineState() {
  std::fprintf(stderr, "masked=%d handler_back=%d open=%d\n", (PortIn(kMaskPort) & 0x10) != 0,
               GetVector(12) == EarlierHandler, Ports[1].IsOpen ? 1 : 0);
}

TEST_F(ComTest, OutOfMemoryEndsWith203AfterGivingTheLineBack) {
  // The threadsafe style runs the test afresh in a new process instead of going on from a fork, so
  // the child builds its own machine state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetVector(12, EarlierHandler);
        platform::FailAllocationsAfter(1);  // the receive buffer, not the transmit one
        platform::AtProgramExit(ReportLineState);
        ComOpen(1, 1024, 1024);
      },
      ::testing::ExitedWithCode(203), "masked=1 handler_back=1 open=0");
}

TEST_F(ComTest, OutOfMemoryKeepsASharedLineForTheOpenPort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetVector(12, EarlierHandler);
        Open(3);
        platform::FailAllocationsAfter(0);
        platform::AtProgramExit([] {
          std::fprintf(stderr, "masked=%d isr=%d\n", (PortIn(kMaskPort) & 0x10) != 0,
                       GetVector(12) == ComIsr);
        });
        ComOpen(1, 1024, 1024);
      },
      ::testing::ExitedWithCode(203), "masked=0 isr=1");
}

// Uses no ComTest fixture, so the machine is reset by hand at the start and again at the end to
// leave nothing behind for other tests.
TEST(SimulatedLineTest, SignalsRingThePort) {
  platform::FakePlatform fake;
  platform::ResetMachine();
  platform::ServeMachineInWaits();
  platform::Machine machine;
  machine.ConnectLines("SIM", true);
  ComInit();
  // SIGUSR2 lowers RI and SIGUSR1 raises it. Uncaught, either signal would end the process, so
  // none is raised until the lines are connected.
  std::raise(SIGUSR2);
  ComRing(1);
  ASSERT_TRUE(ComOpen(1, 1024, 1024));
  ComSetLine(1, 1200, 8, 'N', 1);
  EXPECT_FALSE(ComRing(1));
  std::raise(SIGUSR1);
  EXPECT_TRUE(ComRing(1));
  std::raise(SIGUSR2);
  EXPECT_FALSE(ComRing(1));
  ComClose(1);
  platform::ResetMachine();
}

}  // namespace
