#include "platform/lines/sim_line.h"

#include <gtest/gtest.h>

#include <csignal>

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
    ConnectLines("SIM", true);
    std::raise(SIGUSR2);
    RingIndicator();  // whatever an earlier test left
  }
  ~SimLineTest() override { ResetMachine(); }
  FakePlatform fake;
};

TEST_F(SimLineTest, SignalsRaiseAndDropTheRingIndicator) {
  EXPECT_FALSE(RingIndicator());
  std::raise(SIGUSR1);
  EXPECT_TRUE(RingIndicator());
  DelayMs(1);
  EXPECT_TRUE(RingIndicator()) << "a level, not a pulse";
  std::raise(SIGUSR2);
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

TEST_F(SimLineTest, SendsVanishAndNothingArrives) {
  PortOut(0x2F8 + 3, 0x03);
  PortOut(0x2F8, 0x41);
  DelayMs(1);
  EXPECT_EQ(PortIn(0x2F8 + 5) & 0x01, 0);
}

}  // namespace
}  // namespace platform
