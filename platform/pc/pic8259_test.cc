#include "platform/pc/pic8259.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr std::uint8_t kCommand = 0, kMask = 1;

class PicTest : public ::testing::Test {
 protected:
  PicTest() { pic.Write(kMask, 0x00); }
  Pic8259 pic;
};

TEST_F(PicTest, MaskRegisterReadsBack) {
  // The fixture's own chip has had its mask cleared already, so the starting mask needs an
  // untouched one.
  Pic8259 fresh;
  EXPECT_EQ(fresh.Read(kMask), 0xB8) << "serial lines masked as the BIOS leaves them";
  pic.Write(kMask, 0x5A);
  EXPECT_EQ(pic.Read(kMask), 0x5A);
}

TEST_F(PicTest, RequestsAreEdgeTriggered) {
  pic.SetInput(4, true);
  EXPECT_EQ(pic.Acknowledge(), 12);
  pic.Write(kCommand, 0x20);
  pic.SetInput(4, true);
  EXPECT_EQ(pic.Acknowledge(), -1) << "a level held high asks only once";
  pic.SetInput(4, false);
  pic.SetInput(4, true);
  EXPECT_EQ(pic.Acknowledge(), 12);
}

TEST_F(PicTest, RequestThatFallsBeforeItIsTakenGoesAway) {
  pic.SetInput(3, true);
  pic.SetInput(3, false);
  EXPECT_EQ(pic.irr(), 0);
  EXPECT_EQ(pic.Acknowledge(), -1);
}

TEST_F(PicTest, MaskedRequestWaitsUntilUnmasked) {
  pic.Write(kMask, 0x10);
  pic.SetInput(4, true);
  EXPECT_EQ(pic.Acknowledge(), -1);
  // The mask holds a request back without dropping it: bit 4 stays latched.
  EXPECT_EQ(pic.irr(), 0x10);
  pic.Write(kMask, 0x00);
  EXPECT_EQ(pic.Acknowledge(), 12);
}

TEST_F(PicTest, PriorityAndInService) {
  pic.SetInput(4, true);
  pic.SetInput(3, true);
  EXPECT_EQ(pic.Acknowledge(), 11) << "the lower line first";
  EXPECT_EQ(pic.Acknowledge(), -1) << "line 4 waits while 3 is in service";
  pic.SetInput(1, true);
  EXPECT_EQ(pic.Acknowledge(), 9) << "a higher line is taken while 3 is in service";
  // Bits 1 and 3: both lines are in service, the second having interrupted the first.
  EXPECT_EQ(pic.isr(), 0x0A);
  pic.Write(kCommand, 0x20);
  EXPECT_EQ(pic.isr(), 0x08) << "a non-specific EOI ends the highest in service";
  EXPECT_EQ(pic.Acknowledge(), -1);
  pic.Write(kCommand, 0x20);
  EXPECT_EQ(pic.Acknowledge(), 12);
  EXPECT_EQ(pic.eoi_count(), 2);
}

TEST_F(PicTest, CommandPortReadsRequestsOrInServiceAsOcw3Chooses) {
  pic.SetInput(4, true);
  pic.SetInput(5, true);
  pic.Acknowledge();
  EXPECT_EQ(pic.Read(kCommand), 0x20);
  pic.Write(kCommand, 0x0B);
  EXPECT_EQ(pic.Read(kCommand), 0x10);
  pic.Write(kCommand, 0x0A);
  EXPECT_EQ(pic.Read(kCommand), 0x20);
}

TEST_F(PicTest, InitialisationWordsAreNotTakenForMasks) {
  pic.Write(kMask, 0xFF);
  pic.Write(kCommand, 0x11);  // ICW1: cascade, ICW4 follows
  pic.Write(kMask, 0x50);     // ICW2: vectors from 0x50
  pic.Write(kMask, 0x04);     // ICW3
  pic.Write(kMask, 0x01);     // ICW4
  // ICW1 cleared the 0xFF mask, and the three words after it were taken in turn, none landing in
  // the mask.
  EXPECT_EQ(pic.Read(kMask), 0x00);
  pic.SetInput(2, true);
  EXPECT_EQ(pic.Acknowledge(), 0x52);
}

}  // namespace
}  // namespace platform
