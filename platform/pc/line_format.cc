#include "platform/pc/line_format.h"

#include "platform/pc/registers.h"

namespace platform {

LineFormat LineFormatOf(const LineSettings& settings) {
  LineFormat format;
  const std::uint8_t lcr = settings.lcr;
  if (settings.divisor != 0) format.rate = static_cast<double>(kUartBaseRate) / settings.divisor;
  format.data_bits = (lcr & uart::kLcrDataBitsMask) + 5;
  // With stick parity the parity bit is the inverse of the even bit: mark
  // for "odd", space for "even".
  switch (lcr & uart::kLcrParityMask) {
    case uart::kLcrParityOdd:
      format.parity = Parity::kOdd;
      break;
    case uart::kLcrParityEven:
      format.parity = Parity::kEven;
      break;
    case uart::kLcrParityMark:
      format.parity = Parity::kMark;
      break;
    case uart::kLcrParitySpace:
      format.parity = Parity::kSpace;
      break;
    default:
      format.parity = Parity::kNone;  // the enable bit clear
      break;
  }
  // The second stop bit is half a bit long with 5-bit characters.
  if ((lcr & uart::kLcrTwoStopBits) != 0) {
    format.stop_bits = format.data_bits == 5 ? StopBits::kOneAndHalf : StopBits::kTwo;
  }
  return format;
}

}  // namespace platform
