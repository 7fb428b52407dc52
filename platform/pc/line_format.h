// The character format a UART's registers stand for, decoded once from the
// divisor and the line control register, for the lines that hand it on to
// something that speaks in rates and bit counts (termios, a network port).
#ifndef BELLSCAN_PLATFORM_PC_LINE_FORMAT_H_
#define BELLSCAN_PLATFORM_PC_LINE_FORMAT_H_

#include <cstdint>

#include "platform/pc/line.h"

namespace platform {

enum class Parity : std::uint8_t { kNone, kOdd, kEven, kMark, kSpace };
enum class StopBits : std::uint8_t { kOne, kOneAndHalf, kTwo };

struct LineFormat {
  // Bits a second as the divisor gives it (the UART's 1.8432 MHz clock
  // over 16, over the divisor); 0 for a divisor of 0, which sets no rate.
  double rate = 0;
  int data_bits = 8;  // 5 to 8
  Parity parity = Parity::kNone;
  StopBits stop_bits = StopBits::kOne;
  // The rate in whole bits a second, rounded down; 0 when none is set.
  std::uint32_t whole_rate() const { return static_cast<std::uint32_t>(rate); }
  bool operator==(const LineFormat&) const = default;
};

// The UART's base clock over 16: the rate of a divisor of 1.
inline constexpr std::uint32_t kUartBaseRate = 115200;

LineFormat LineFormatOf(const LineSettings& settings);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_PC_LINE_FORMAT_H_
