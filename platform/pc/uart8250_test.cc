#include "platform/pc/uart8250.h"

#include <gtest/gtest.h>

#include "platform/pc/io_bus.h"
#include "platform/pc/board.h"
#include "platform/pc/script_line_testing.h"

namespace platform {
namespace {

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint16_t kRbr = kBase, kIer = kBase + 1, kIir = kBase + 2, kLcr = kBase + 3,
                        kMcr = kBase + 4, kLsr = kBase + 5, kMsr = kBase + 6, kScr = kBase + 7;

class UartTest : public ::testing::Test {
 protected:
  UartTest() {
    ResetMachine();
    AttachLine(1, &line);
  }
  ~UartTest() override { ResetMachine(); }
  ScriptLine line;
};

TEST_F(UartTest, PowerOnState) {
  EXPECT_EQ(PortIn(kIer), 0x00);
  EXPECT_EQ(PortIn(kIir), 0x01);
  EXPECT_EQ(PortIn(kLcr), 0x00);
  EXPECT_EQ(PortIn(kMcr), 0x00);
  EXPECT_EQ(PortIn(kLsr), 0x60);
  EXPECT_EQ(PortIn(kMsr), 0x00);
  PortOut(kScr, 0x5A);
  EXPECT_EQ(PortIn(kScr), 0x5A);
}

TEST_F(UartTest, InterruptIdentificationGoesByPriorityAndEachSourceClearsItsOwnWay) {
  PortOut(kIer, 0x0F);  // every source; THR is empty, so that one is pending at once
  ComUart(1)->ReceiveFromLine(0x41);
  ComUart(1)->ReceiveFromLine(0x42);  // overruns the first
  line.SetInputs(ModemInputs{.cts = true});
  ComUart(1)->SampleInputs();

  EXPECT_EQ(PortIn(kIir), 0x06);
  EXPECT_EQ(PortIn(kLsr) & 0x03, 0x03);  // data ready and overrun; reading clears overrun
  EXPECT_EQ(PortIn(kIir), 0x04);
  EXPECT_EQ(PortIn(kRbr), 0x42);
  EXPECT_EQ(PortIn(kIir), 0x02);  // this read clears the transmitter-empty source
  EXPECT_EQ(PortIn(kIir), 0x00);
  EXPECT_EQ(PortIn(kMsr), 0x11);  // CTS and its change bit; reading clears the change
  EXPECT_EQ(PortIn(kIir), 0x01);
}

TEST_F(UartTest, TransmitterEmptyInterruptFollowsTheDataSheetRules) {
  PortOut(kIer, 0x02);
  EXPECT_EQ(PortIn(kIir), 0x02) << "enabled while THR is empty";
  EXPECT_EQ(PortIn(kIir), 0x01) << "cleared by the IIR read that showed it";
  PortOut(kIer, 0x02);
  EXPECT_EQ(PortIn(kIir), 0x01) << "no new interrupt without the enable bit rising";
  PortOut(kRbr, 0x55);
  EXPECT_EQ(line.sent(), std::vector<std::uint8_t>{0x55});
  EXPECT_EQ(PortIn(kLsr) & 0x60, 0x60);
  EXPECT_TRUE(ComUart(1)->InterruptOutput()) << "THR emptied again";
  PortOut(kIer, 0x00);
  EXPECT_EQ(PortIn(kIir), 0x01);
  PortOut(kIer, 0x02);
  EXPECT_EQ(PortIn(kIir), 0x02) << "the latch outlives a disabled enable bit";
}

TEST_F(UartTest, ModemStatusChangeBitsAndTheTrailingEdgeOfRing) {
  struct Step {
    ModemInputs in;
    std::uint8_t msr;
  };
  const Step steps[] = {
      {{.ri = true}, 0x40},                // a rising RI sets no change bit
      {{}, 0x04},                          // the trailing edge does
      {{.cts = true, .dsr = true}, 0x33},  // DCTS and DDSR on a rise
      {{.dcd = true}, 0x8B},               // and on a fall; DDCD on a rise
      {{.dcd = true}, 0x80},               // read cleared them
  };
  for (const Step& step : steps) {
    line.SetInputs(step.in);
    EXPECT_EQ(PortIn(kMsr), step.msr);
  }
}

// Rings are counted by their rises, each once, from the samples of reads
// and services alike, without a register read of their own: reading the
// count leaves the change bits for the next read of MSR.
TEST_F(UartTest, CountsEachRiseOfRingOnceWithoutTouchingTheChangeBits) {
  // The count only goes on, across resets too: its readers take differences.
  const std::uint32_t base = ComUart(1)->Rings().rises;
  line.SetInputs({.ri = true});
  EXPECT_EQ(PortIn(kMsr) & 0x40, 0x40);
  PortIn(kMsr);  // the same ring read again
  EXPECT_EQ(ComUart(1)->Rings().rises - base, 1u);
  EXPECT_TRUE(ComUart(1)->Rings().up);

  line.SetInputs({});
  ServiceMachine();  // the fall, taken by the service's sample
  EXPECT_FALSE(ComUart(1)->Rings().up);
  line.SetInputs({.ri = true});
  ServiceMachine();  // a rise with no read of MSR
  EXPECT_EQ(ComUart(1)->Rings().rises - base, 2u);
  EXPECT_EQ(PortIn(kMsr), 0x44) << "the count took nothing from the read: TERI of the fall";

  // OUT1 drives RI in loop-back: a probe of the chip is no ring.
  PortOut(kMcr, 0x10);
  PortIn(kMsr);
  PortOut(kMcr, 0x14);
  PortIn(kMsr);
  EXPECT_EQ(ComUart(1)->Rings().rises - base, 2u);
  EXPECT_FALSE(ComUart(1)->Rings().up);
}

// A line that counts its rings itself is taken at its word.
TEST(UartRingCount, TheLinesOwnCountWins) {
  class CountingLine final : public Line {
   public:
    ModemInputs Inputs() override { return {}; }
    void SetOutputs(const ModemOutputs&) override {}
    void SetSettings(const LineSettings&) override {}
    void Send(std::uint8_t) override {}
    bool Receive(std::uint8_t&) override { return false; }
    bool CountRings(RingTally& tally) const override {
      tally = {7, true};
      return true;
    }
  } line;
  Uart8250 uart;
  uart.SetLine(&line);
  EXPECT_EQ(uart.Rings().rises, 7u);
  EXPECT_TRUE(uart.Rings().up);
}

TEST_F(UartTest, LoopbackTurnsTheChipOnItselfAndOffTheLine) {
  PortOut(kMcr, 0x0B);
  EXPECT_EQ(line.outputs(), (ModemOutputs{.dtr = true, .rts = true, .out2 = true}));
  line.SetInputs(ModemInputs{.ri = true, .dcd = true});
  PortIn(kMsr);

  PortOut(kMcr, 0x15);  // loop-back, DTR, OUT1
  EXPECT_EQ(line.outputs(), ModemOutputs{}) << "outputs to the line go inactive";
  EXPECT_EQ(PortIn(kMsr) & 0xF0, 0x60) << "DTR->DSR, OUT1->RI";
  PortOut(kRbr, 0x0F);
  EXPECT_TRUE(line.sent().empty());
  EXPECT_EQ(PortIn(kLsr) & 0x01, 0x01);
  EXPECT_EQ(PortIn(kRbr), 0x0F);
  line.Inject({0x99});
  ServiceMachine();
  EXPECT_EQ(PortIn(kLsr) & 0x01, 0x00) << "the receiver does not hear the line";
  EXPECT_FALSE(ComUart(1)->Out2Active());

  PortOut(kMcr, 0x0A);
  EXPECT_EQ(line.outputs(), (ModemOutputs{.rts = true, .out2 = true}));
  EXPECT_EQ(PortIn(kMsr) & 0xF0, 0xC0) << "the line's inputs again";
}

TEST_F(UartTest, DivisorLatchAndLineSettingsReachTheLineWhenDlabCloses) {
  PortOut(kLcr, 0x83);
  PortOut(kRbr, 0x80);
  PortOut(kIer, 0x01);
  EXPECT_EQ(PortIn(kRbr), 0x80);
  EXPECT_EQ(PortIn(kIer), 0x01);
  EXPECT_EQ(line.settings_changes(), 0);
  PortOut(kLcr, 0x1B);
  EXPECT_EQ(line.settings(), (LineSettings{0x0180, 0x1B}));
  EXPECT_EQ(ComUart(1)->divisor(), 0x0180);
  EXPECT_EQ(PortIn(kIer), 0x00) << "IER was never written";
  EXPECT_TRUE(line.sent().empty()) << "DLL writes are not sent";
}

TEST_F(UartTest, ReceivedBytesWaitInTheLineWhileTheReceiverIsFull) {
  line.Inject({1, 2});
  ServiceMachine();
  EXPECT_EQ(line.waiting(), 1u);
  EXPECT_EQ(PortIn(kLsr) & 0x03, 0x01) << "no overrun";
  EXPECT_EQ(PortIn(kRbr), 1);
  ServiceMachine();
  EXPECT_EQ(PortIn(kRbr), 2);
}

TEST_F(UartTest, EmptyAddressesReadFloatingBus) {
  RemoveUart(2);
  for (int address : {0x2F8, 0x2FE, 0x300, 0x3F0, 0x278}) {
    const auto at = static_cast<std::uint16_t>(address);
    PortOut(at, 0x12);
    EXPECT_EQ(PortIn(at), 0xFF) << std::hex << address;
  }
  EXPECT_EQ(PortIn(0x3E8 + 3), 0x00) << "COM3 is still there";
}

Line* FactoryGivingCom3(int com) {
  static ScriptLine com3;
  return com == 3 ? &com3 : nullptr;
}

TEST(LineFactoryTest, AskedOnFirstUseAndNullMeansNoUart) {
  ResetMachine();
  SetLineFactory(FactoryGivingCom3);
  EXPECT_EQ(ComUart(3)->line(), nullptr) << "not asked before the port is used";
  PortOut(0x3E8 + 4, 0x01);
  EXPECT_EQ(ComUart(3)->line(), FactoryGivingCom3(3));
  EXPECT_EQ(PortIn(0x3E8 + 4), 0x01);
  EXPECT_EQ(PortIn(0x3F8 + 4), 0xFF);
  ResetMachine();
}

// The factory is an object's: once withdrawn it is never asked again.
TEST(LineFactoryTest, AWithdrawnFactoryLeavesTheUntouchedPortsBareUarts) {
  ResetMachine();
  ScriptLine com1;
  int asked = 0;
  SetLineFactory([&](int com) {
    ++asked;
    return com == 1 ? &com1 : nullptr;
  });
  PortOut(0x3F8 + 4, 0x01);
  ASSERT_EQ(ComUart(1)->line(), &com1);
  SetLineFactory(nullptr);
  PortOut(0x3E8 + 4, 0x01);
  EXPECT_EQ(PortIn(0x3E8 + 4), 0x01) << "a UART with nothing connected";
  EXPECT_EQ(ComUart(3)->line(), nullptr);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ComUart(1)->line(), &com1) << "a port already fitted keeps its line";
  ResetMachine();
}

}  // namespace
}  // namespace platform
