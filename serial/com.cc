// Port table and line control: start-up, the presence test, opening,
// line parameters, flushing, the ring indicator and closing.
#include "serial/com.h"

#include <cmath>

#include "platform/pc/cpu.h"
#include "platform/dos/exit.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/memory.h"
#include "platform/pc/registers.h"
#include "platform/screen/screen_kit.h"
#include "platform/dos/ascii.h"

// Indexed by port number from 1; the loops here leave slot 0 alone.
PortState Ports[ComPortCount + 1];
// Indexed by interrupt line, not by port: ports that share a line share its vector, and so one
// saved handler. The lines in ComIrqTable must therefore not exceed ComPortCount.
platform::InterruptHandler SavedHandler[ComPortCount + 1];

using namespace platform::uart;
using platform::pic::kCommandPort;
using platform::pic::kMaskPort;
using platform::pic::kNonSpecificEoi;
using platform::pic::kVectorBase;

namespace {

// Where the out-of-memory report says the failure was found.
constexpr std::uint16_t kOpenErrorSegment = 0x0020;
constexpr std::uint16_t kOpenErrorOffset = 0x0108;

// Reading IIR alone cannot clear a byte or a line condition that arrives
// while we wait for it to go quiet, so each round clears them again, and a
// UART that never goes quiet does not hold the open up for ever.
constexpr int kQuietRounds = 16;

// Tells whether the line's vector and mask are still needed by a port other than this one. ComOpen
// uses it to decide whether to save the old handler, ComClose and OpenOutOfMemory whether to give
// it back.
bool OtherOpenPortOnLine(PortNumber port, std::uint8_t line) {
  for (PortNumber p = 1; p <= ComPortCount; ++p) {
    if (p != port && Ports[p].IsOpen && ComIrqTable[p] == line) return true;
  }
  return false;
}

// Masks the line, ends whatever it had in service and gives its vector back
// to the handler that had it before.
void ReleaseLine(std::uint8_t line) {
  // Masked first, so that the controller passes on no new request from this line while its vector
  // changes hands.
  PortOut(kMaskPort, static_cast<std::uint8_t>(PortIn(kMaskPort) | (1u << line)));
  PortIn(kMaskPort);
  PortOut(kCommandPort, kNonSpecificEoi);
  SetVector(static_cast<std::uint8_t>(kVectorBase + line), SavedHandler[line]);
  SavedHandler[line] = nullptr;
}

// Reads MSR, LSR, RBR and IIR, in that order, to clear what they hold;
// gives the IIR read last.
std::uint8_t ClearConditions(PortNumber port) {
  // Each read clears its own kind of condition: modem status changes, line errors, the received
  // byte. IIR comes last so that its value shows what is still pending after the others.
  PortIn(ComReg(port, kMsr));
  PortIn(ComReg(port, kLsr));
  PortIn(ComReg(port, kRbr));
  return PortIn(ComReg(port, kIir));
}

// The free store could not give a ring buffer: the port stays closed and the
// line goes back as it was before this open, then the program ends.
[[noreturn]] void OpenOutOfMemory(PortNumber port) {
  PortState& st = Ports[port];
  FreeBlock(st.RxBuffer, st.RxSize);
  FreeBlock(st.TxBuffer, st.TxSize);
  st.RxBuffer = nullptr;
  st.TxBuffer = nullptr;
  // The UART's interrupt sources go off before the vector returns to a handler that may know
  // nothing of this port.
  PortOut(ComReg(port, kIer), 0);
  const std::uint8_t line = ComIrqTable[port];
  if (!OtherOpenPortOnLine(port, line)) ReleaseLine(line);
  RuntimeError(203, kOpenErrorSegment, kOpenErrorOffset);
}

}  // namespace

// Steps a ring index, which stays within 0 to size - 1: with size 8, 6 gives 7 and 7 gives 0.
std::uint16_t AdvanceIndex(std::uint16_t index, std::uint16_t size) {
  const auto next = static_cast<std::uint16_t>(index + 1);
  return next >= size ? 0 : next;
}

// Bytes waiting between the two indices. Once the writer has wrapped, the gap is taken from the
// size: write 2, read 6, size 8 gives 8 - 4 = 4. Equal indices give 0.
std::uint16_t BufferCount(std::uint16_t write_index, std::uint16_t read_index,
                          std::uint16_t size) {
  if (write_index >= read_index) return static_cast<std::uint16_t>(write_index - read_index);
  return static_cast<std::uint16_t>(size - (read_index - write_index));
}

// For start-up, before any port is open: the table is overwritten without freeing buffers or
// restoring vectors.
void ComInit() {
  for (PortNumber port = 1; port <= ComPortCount; ++port) {
    Ports[port] = PortState{};
    SavedHandler[port] = nullptr;
    PortOut(ComReg(port, kMcr), 0);
  }
}

// Sends test bytes through the UART's internal loopback and expects each one back. It reprograms
// the divisor and line format on the way, so the old values are read first and put back whatever
// the result. Interrupts stay off throughout, delays included.
bool ComUartPresent(PortNumber port) {
  const bool saved = SaveAndDisableInterrupts();
  bool present = false;
  if (IsComPort(port)) {
    const std::uint8_t mcr = PortIn(ComReg(port, kMcr));
    const std::uint8_t lcr = PortIn(ComReg(port, kLcr));
    PortOut(ComReg(port, kMcr), static_cast<std::uint8_t>(mcr | kMcrLoopback));
    // With DLAB set, the addresses of the data and interrupt enable registers reach the divisor
    // latch instead.
    PortOut(ComReg(port, kLcr), kLcrDlab);
    const std::uint8_t dll = PortIn(ComReg(port, kDll));
    const std::uint8_t dlm = PortIn(ComReg(port, kDlm));
    // Divisor 4 is 115200 / 4 = 28800 baud, where a ten-bit frame takes about 0.35 ms, so the 20
    // ms waits leave ample room.
    PortOut(ComReg(port, kDll), 4);
    PortOut(ComReg(port, kDlm), 0);
    PortOut(ComReg(port, kLcr), kLcrDataBits8);
    DelayMs(20);
    // Drops bytes received earlier, which would otherwise be taken for the first echo.
    PortIn(ComReg(port, kRbr));
    PortIn(ComReg(port, kRbr));
    present = true;
    for (std::uint8_t test_byte : UartTestBytes) {
      PortOut(ComReg(port, kThr), test_byte);
      DelayMs(20);
      if (PortIn(ComReg(port, kRbr)) != test_byte) {
        present = false;
        break;
      }
    }
    if (present) PortOut(ComReg(port, kThr), 0x00);
    // The divisor must go back while DLAB is set; restoring LCR then closes the latch, and MCR
    // comes last to leave loopback.
    PortOut(ComReg(port, kLcr), kLcrDlab);
    PortOut(ComReg(port, kDll), dll);
    PortOut(ComReg(port, kDlm), dlm);
    PortOut(ComReg(port, kLcr), lcr);
    PortOut(ComReg(port, kMcr), mcr);
  }
  RestoreInterrupts(saved);
  return present;
}

// Fails with false for a bad port number, a port already open or no UART. The open check comes
// before the presence test because that test would disturb a live line. ComSetLine must follow to
// set the rate and raise the modem control outputs.
bool ComOpen(PortNumber port, std::uint16_t rx_size, std::uint16_t tx_size) {
  if (!IsComPort(port) || Ports[port].IsOpen) return false;
  if (!ComUartPresent(port)) return false;
  const bool saved = SaveAndDisableInterrupts();
  PortOut(ComReg(port, kIer), kIerReceived | kIerLineStatus | kIerModemStatus);
  for (int round = 0; round < kQuietRounds; ++round) {
    if (ClearConditions(port) & kIirNonePending) break;
  }

  const std::uint8_t line = ComIrqTable[port];
  const auto vector = static_cast<std::uint8_t>(kVectorBase + line);
  // Only the first port on a line saves the vector. For a second one it already holds ComIsr, and
  // saving that would lose the handler to be restored.
  if (!OtherOpenPortOnLine(port, line)) SavedHandler[line] = GetVector(vector);
  SetVector(vector, ComIsr);
  // Unmasked only once ComIsr is in the vector.
  PortOut(kMaskPort, static_cast<std::uint8_t>(PortIn(kMaskPort) & ~(1u << line)));
  PortIn(kMaskPort);

  PortState& st = Ports[port];
  st.RxSize = rx_size;
  st.TxSize = tx_size;
  st.RxBuffer = AllocBlock(rx_size);
  st.TxBuffer = AllocBlock(tx_size);
  if (st.RxBuffer == nullptr || st.TxBuffer == nullptr) OpenOutOfMemory(port);
  // The marks sit just under the size: a 1024-byte buffer gets 1022 and 1023.
  st.RxLowWater = static_cast<std::uint16_t>(rx_size - 2);
  st.RxHighWater = static_cast<std::uint16_t>(rx_size - 1);
  // ASCII DC1 and DC3, the usual XON and XOFF characters.
  st.XonChar = 17;
  st.XoffChar = 19;
  st.Options = 0;
  st.Status = RxEmpty | TxEmpty;
  // Set last, when buffers and state are ready; ComSetLine, ComFlush and ComClose ignore a port
  // without it.
  st.IsOpen = true;
  RestoreInterrupts(saved);
  return true;
}

void ComSetLine(PortNumber port, std::int32_t rate, std::uint8_t data_bits, char parity,
                std::uint8_t stop_bits) {
  if (!IsComPort(port) || !Ports[port].IsOpen) return;
  const bool saved = SaveAndDisableInterrupts();
  double r = static_cast<double>(rate);
  // The clamp also keeps a zero or negative rate out of the division. The divisor works out as
  // 115200 / rate: 9600 gives 12, 115200 gives 1, and 50 gives 2304, which needs the high byte
  // too.
  if (r < 50) r = 50;
  if (r > 115200) r = 115200;
  // std::round takes halves away from zero.
  const auto divisor = static_cast<std::uint16_t>(std::round(2304.0 / (r / 50.0)));

  parity = platform::AsciiUpper(parity);
  std::uint8_t parity_code = 0x00;
  switch (parity) {
    case 'E': parity_code = kLcrParityEven; break;
    case 'O': parity_code = kLcrParityOdd; break;
    case 'M': parity_code = kLcrParityMark; break;
    case 'S': parity_code = kLcrParitySpace; break;
    default: break;
  }
  const std::uint8_t stop_code = stop_bits == 2 ? kLcrTwoStopBits : 0x00;
  // The register codes 5 to 8 data bits as 0 to 3, so 7 becomes 2; any other count falls back to
  // 8.
  const std::uint8_t data_code = data_bits >= 5 && data_bits <= 8
                                     ? static_cast<std::uint8_t>(data_bits - 5)
                                     : kLcrDataBits8;

  const std::uint16_t lcr = ComReg(port, kLcr);
  // The three codes occupy separate bits, so adding them is the same as combining them with OR.
  PortOut(lcr, static_cast<std::uint8_t>(parity_code + stop_code + data_code));
  PortOut(lcr, static_cast<std::uint8_t>(PortIn(lcr) | kLcrDlab));
  PortOut(ComReg(port, kDll), static_cast<std::uint8_t>(divisor & 0xFF));
  PortOut(ComReg(port, kDlm), static_cast<std::uint8_t>(divisor >> 8));
  PortOut(lcr, static_cast<std::uint8_t>(PortIn(lcr) & ~kLcrDlab));
  ClearConditions(port);
  // On a PC, OUT2 connects the UART's interrupt output to the controller. ComOpen does not set it,
  // so interrupts depend on this call.
  PortOut(ComReg(port, kMcr), kMcrDtr | kMcrRts | kMcrOut2);
  ComFlush(port, 'B');
  RestoreInterrupts(saved);
}

// Empties the input ring ('I'), the output ring ('O') or both ('B'), in either letter case. Buffer
// contents stay; only indices and status bits are reset.
void ComFlush(PortNumber port, char which) {
  which = platform::AsciiUpper(which);
  if (!IsComPort(port) || !Ports[port].IsOpen) return;
  DisableInterrupts();
  PortState& st = Ports[port];
  if (which == 'I' || which == 'B') {
    st.RxWriteIndex = 0;
    st.RxReadIndex = 0;
    // Clears the three receive bits and sets RxEmpty, leaving the transmit bits as they were.
    st.Status = static_cast<std::uint8_t>((st.Status & ~(RxEmpty | RxFull | RxOverflow)) | RxEmpty);
    ClearConditions(port);
  }
  if (which == 'O' || which == 'B') {
    st.TxWriteIndex = 0;
    st.TxReadIndex = 0;
    st.Status = static_cast<std::uint8_t>((st.Status & ~(TxEmpty | TxFull | TxOverflow)) | TxEmpty);
    // RBR is not read here, so flushing output alone does not swallow a received byte.
    PortIn(ComReg(port, kIir));
    PortIn(ComReg(port, kMsr));
    PortIn(ComReg(port, kLsr));
  }
  EnableInterrupts();
}

// Gives the present level of the ring line, and works on a closed port too. Reading MSR also
// clears its change bits, as UARTs do.
[[gnu::hot]] bool ComRing(PortNumber port) {
  if (!IsComPort(port)) return false;
  return (PortIn(ComReg(port, kMsr)) & kMsrRi) != 0;
}

void ComClose(PortNumber port) {
  if (!IsComPort(port) || !Ports[port].IsOpen) return;
  const bool saved = SaveAndDisableInterrupts();
  // Drops DTR, RTS and OUT2, then turns off the interrupt sources, so the UART is quiet before its
  // vector may be given back.
  PortOut(ComReg(port, kMcr), 0);
  PortOut(ComReg(port, kIer), 0);
  PortState& st = Ports[port];
  st.IsOpen = false;
  const std::uint8_t line = ComIrqTable[port];
  // A port still open on the same line keeps ComIsr and the unmasked line.
  if (!OtherOpenPortOnLine(port, line)) ReleaseLine(line);
  ClearConditions(port);
  FreeBlock(st.RxBuffer, st.RxSize);
  FreeBlock(st.TxBuffer, st.TxSize);
  RestoreInterrupts(saved);
}
