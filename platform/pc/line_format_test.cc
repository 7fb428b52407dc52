/*
 * Checks two pieces of serial-line logic: the decoding of a divisor and line control value into a
 * character format, and the short life of a ring that no look caught. The parameterised bodies run
 * once for each row of their tables, and a small function names each run after its row. Plain
 * tests beside them cover the rounding of the rate and the arming of a used pulse. Each test
 * builds its own values, so they can run in any order.
 */
#include "platform/pc/line_format.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/pc/fresh_pulse.h"
#include "platform/pc/registers.h"

namespace platform {
namespace {

struct FormatCase {
  LineSettings settings;
  LineFormat format;
};

class LineFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LineFormatTest, DecodesTheRegisters) {
  // Compares every field at once, the rate as an exact double. That holds for fractions too,
  // because the table writes them as the same division the decoder does, such as 115200.0 / 7.
  EXPECT_EQ(LineFormatOf(GetParam().settings), GetParam().format);
}

// Every data size, each parity bit pattern (the enable bit clear hides the
// others), both stop settings including the half bit of 5-bit characters,
// and divisors that give no rate, a whole one and a fraction.
INSTANTIATE_TEST_SUITE_P(
    Registers, LineFormatTest,
    ::testing::Values(
        FormatCase{{0, 0x03}, {0, 8, Parity::kNone, StopBits::kOne}},
        FormatCase{{1, 0x03}, {115200, 8, Parity::kNone, StopBits::kOne}},
        FormatCase{{12, 0x00}, {9600, 5, Parity::kNone, StopBits::kOne}},
        FormatCase{{12, 0x01}, {9600, 6, Parity::kNone, StopBits::kOne}},
        FormatCase{{12, 0x02}, {9600, 7, Parity::kNone, StopBits::kOne}},
        FormatCase{{7, 0x03}, {115200.0 / 7, 8, Parity::kNone, StopBits::kOne}},
        FormatCase{{12, 0x04}, {9600, 5, Parity::kNone, StopBits::kOneAndHalf}},
        FormatCase{{12, 0x05}, {9600, 6, Parity::kNone, StopBits::kTwo}},
        FormatCase{{12, 0x07}, {9600, 8, Parity::kNone, StopBits::kTwo}},
        FormatCase{{12, 0x0A}, {9600, 7, Parity::kOdd, StopBits::kOne}},
        FormatCase{{12, 0x1A}, {9600, 7, Parity::kEven, StopBits::kOne}},
        FormatCase{{12, 0x2A}, {9600, 7, Parity::kMark, StopBits::kOne}},
        FormatCase{{12, 0x3A}, {9600, 7, Parity::kSpace, StopBits::kOne}},
        FormatCase{{12, 0x13}, {9600, 8, Parity::kNone, StopBits::kOne}},
        FormatCase{{12, 0x33}, {9600, 8, Parity::kNone, StopBits::kOne}},
        FormatCase{{0xFFFF, 0x1F}, {115200.0 / 0xFFFF, 8, Parity::kEven, StopBits::kTwo}}),
    [](const ::testing::TestParamInfo<FormatCase>& param) {
      static const char kHex[] = "0123456789ABCDEF";
      const LineSettings& s = param.param.settings;
      // Test names must be unique and are kept to letters and digits, so the register value is
      // spelled as two hex digits: divisor 12 with 0x1A gives "Divisor12Lcr1A".
      return "Divisor" + std::to_string(s.divisor) + "Lcr" + kHex[s.lcr >> 4] + kHex[s.lcr & 15];
    });

TEST(LineFormatRateTest, WholeRateRoundsDown) {
  // 115200 / 7 is 16457.14, cut to 16457; the next divisor, 0x180, is 384 and divides evenly to
  // 300.
  EXPECT_EQ(LineFormatOf({7, 0x03}).whole_rate(), 16457u);
  EXPECT_EQ(LineFormatOf({0x180, 0x03}).whole_rate(), 300u);
  EXPECT_EQ(LineFormatOf({0, 0x03}).whole_rate(), 0u);
}

// What a look at the line shows after a ring that went by unseen, by how
// many services of the machine came between.
struct PulseCase {
  std::uint32_t services;
  bool shown;
};

class FreshPulseTest : public ::testing::TestWithParam<PulseCase> {};

TEST_P(FreshPulseTest, ShowsOnceWhileFresh) {
  FreshPulse pulse;
  pulse.Arm();
  bool fell = false;
  // Age() stands on the left of the || so that it runs at every service; the other way round, it
  // would be skipped once fell was true.
  for (std::uint32_t i = 0; i < GetParam().services; ++i) fell = pulse.Age() || fell;
  // Age() answers true only at the fourth service. With 9 services the later calls return false,
  // and fell keeps the one true answer.
  EXPECT_EQ(fell, GetParam().services >= FreshPulse::kServices) << "the fall is seen as it goes stale";
  EXPECT_EQ(pulse.fresh(), GetParam().shown);
  EXPECT_EQ(pulse.Take(), GetParam().shown);
  // The first Take() disarms the pulse even when it was already stale, so the second finds nothing
  // in every row.
  EXPECT_FALSE(pulse.Take()) << "one look takes it";
  EXPECT_FALSE(pulse.armed());
}

// The rows sit on both sides of the limit: after 3 services the ring still shows, after 4 it does
// not, and 9 shows that it stays gone.
INSTANTIATE_TEST_SUITE_P(Services, FreshPulseTest,
                         ::testing::Values(PulseCase{0, true}, PulseCase{1, true},
                                           PulseCase{FreshPulse::kServices - 1, true},
                                           PulseCase{FreshPulse::kServices, false},
                                           PulseCase{FreshPulse::kServices + 5, false}),
                         [](const ::testing::TestParamInfo<PulseCase>& param) {
                           return "After" + std::to_string(param.param.services) + "Services";
                         });

TEST(FreshPulseRearmTest, AnotherRingMakesItFreshAgain) {
  FreshPulse pulse;
  EXPECT_FALSE(pulse.Take()) << "no ring, nothing shown";
  pulse.Arm();
  // Ages the pulse to its limit without taking it, so it is stale but still armed. The next Arm()
  // has to set the age back to 0 for the ring to show.
  for (std::uint32_t i = 0; i < FreshPulse::kServices; ++i) pulse.Age();
  EXPECT_FALSE(pulse.fresh());
  pulse.Arm();
  EXPECT_TRUE(pulse.Take());
}

}  // namespace
}  // namespace platform
