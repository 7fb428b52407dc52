// Interrupt service and buffered byte I/O: the one handler for every port,
// the ring buffers' filling and emptying, flow control and the byte
// routines.
#include "platform/pc/cpu.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/registers.h"
#include "platform/screen/screen_kit.h"
#include "serial/com.h"

using namespace platform::uart;
using platform::pic::kCommandPort;
using platform::pic::kNonSpecificEoi;

namespace {

// Only IIR's low three bits (kIirIdMask) are the 8250's interrupt
// identification. A 16550 left in FIFO mode sets bits 6 and 7 and reports a
// receive time-out with bit 3; masked, every pending value is one the
// handler serves (the time-out as received data), so it cannot spin on a
// value it ignores.
// A UART that keeps a condition pending however it is served must not keep
// the processor in the handler: more services than any buffer needs.
constexpr long kMaxServicesPerEntry = 4L * 65536;

void ModemStatusStep(PortNumber port) {
  PortState& st = Ports[port];
  const std::uint8_t msr = PortIn(ComReg(port, kMsr));
  if (st.Options & CtsFlow) {
    if (msr & kMsrCts) {
      st.Status &= static_cast<std::uint8_t>(~TxHeldByCts);
    } else {
      st.Status |= TxHeldByCts;
    }
  }
  TransmitSwitch(port);
}

void TransmitStep(PortNumber port) {
  PortState& st = Ports[port];
  if (!(st.Status & TxEmpty)) {
    st.TxReadIndex = AdvanceIndex(st.TxReadIndex, st.TxSize);
    PortOut(ComReg(port, kThr), st.TxBuffer[st.TxReadIndex]);
    if (st.TxReadIndex == st.TxWriteIndex) st.Status |= TxEmpty;
  }
  st.Status &= static_cast<std::uint8_t>(~(TxFull | TxOverflow));
  ModemStatusStep(port);
}

void ReceiveStep(PortNumber port) {
  PortState& st = Ports[port];
  const std::uint8_t byte = PortIn(ComReg(port, kRbr));

  if (st.Options & XonXoffFlow) {
    if (byte == st.XoffChar || byte == st.XonChar) {
      if (byte == st.XoffChar) {
        st.Status |= TxHeldByXoff;
      } else {
        st.Status &= static_cast<std::uint8_t>(~TxHeldByXoff);
      }
      TransmitSwitch(port);
      return;
    }
  }

  if (st.Options & AnswerQuery) {
    if (st.QueryMatch < sizeof QueryPattern && byte == QueryPattern[st.QueryMatch]) {
      if (st.QueryMatch + 1 < static_cast<int>(sizeof QueryPattern)) {
        ++st.QueryMatch;
        return;
      }
      for (int i = 0; QueryReply[i] != 0; ++i) ComQueueOut(port, QueryReply[i]);
      st.QueryMatch = 0;
      return;
    }
    st.QueryMatch = 0;
  }

  st.Status &= static_cast<std::uint8_t>(~RxEmpty);
  if (st.Status & RxFull) {
    st.Status |= RxOverflow;
  } else {
    st.RxWriteIndex = AdvanceIndex(st.RxWriteIndex, st.RxSize);
    st.RxBuffer[st.RxWriteIndex] = byte;
    bool nearly_full = false;
    if (st.RxWriteIndex == st.RxReadIndex) {
      st.Status |= RxFull;
      nearly_full = true;
    } else {
      nearly_full = BufferCount(st.RxWriteIndex, st.RxReadIndex, st.RxSize) >= st.RxHighWater;
    }
    if (nearly_full && (st.Options & RtsFlow)) {
      const std::uint16_t mcr = ComReg(port, kMcr);
      PortOut(mcr, static_cast<std::uint8_t>(PortIn(mcr) & ~kMcrRts));
    }
  }
  IerRearm(port);
}

void Serve(PortNumber port, std::uint8_t iir) {
  switch (iir) {
    case kIirModemStatus:
      ModemStatusStep(port);
      break;
    case kIirTransmitterEmpty:
      TransmitStep(port);
      break;
    case kIirReceived:
      ReceiveStep(port);
      break;
    case kIirLineStatus:
      PortIn(ComReg(port, kLsr));  // line errors are not recorded
      IerRearm(port);
      break;
    default:
      break;
  }
}

// Takes the next received byte of a port known to hold one; interrupts are
// disabled.
std::uint8_t TakeReceived(PortNumber port) {
  PortState& st = Ports[port];
  st.RxReadIndex = AdvanceIndex(st.RxReadIndex, st.RxSize);
  const std::uint8_t byte = st.RxBuffer[st.RxReadIndex];
  st.Status &= static_cast<std::uint8_t>(~(RxFull | RxOverflow));
  if (st.RxReadIndex == st.RxWriteIndex) st.Status |= RxEmpty;
  if (BufferCount(st.RxWriteIndex, st.RxReadIndex, st.RxSize) <= st.RxLowWater &&
      (st.Options & RtsFlow)) {
    const std::uint16_t mcr = ComReg(port, kMcr);
    PortOut(mcr, static_cast<std::uint8_t>(PortIn(mcr) | kMcrRts));
  }
  return byte;
}

// The waits of the byte routines: the flag byte is read alone, and the
// machine moves on (and delivers interrupts) between reads.
void WaitWhile(const PortState& st, std::uint8_t mask) {
  while (st.Status & mask) DelayMs(1);
}

}  // namespace

void TransmitSwitch(PortNumber port) {
  const std::uint16_t ier = ComReg(port, kIer);
  std::uint8_t value = PortIn(ier);
  if (Ports[port].Status & (TxHeldByXoff | TxHeldByCts | TxEmpty)) {
    value &= static_cast<std::uint8_t>(~kIerTransmitterEmpty);
  } else {
    value |= kIerTransmitterEmpty;
  }
  PortOut(ier, value);
}

void IerRearm(PortNumber port) {
  const std::uint16_t address = ComReg(port, kIer);
  const std::uint8_t ier = PortIn(address);
  PortOut(address, static_cast<std::uint8_t>(ier & ~kIerTransmitterEmpty));
  PortOut(address, ier);
}

bool ComCheckPort(PortNumber port, std::uint8_t& status, std::uint16_t& base) {
  if (!IsComPort(port) || !Ports[port].IsOpen) return false;
  status = Ports[port].Status;
  base = ComBaseTable[port];
  return true;
}

void ComIsr() {
  long services = 0;
  PortNumber port = 1;
  PortNumber served = 0;
  while (port <= ComPortCount && services < kMaxServicesPerEntry) {
    if (Ports[port].IsOpen) {
      const auto iir = static_cast<std::uint8_t>(PortIn(ComReg(port, kIir)) & kIirIdMask);
      if (!(iir & kIirNonePending)) {
        Serve(port, iir);
        served = port;
        ++services;
        port = 1;
        continue;
      }
    }
    ++port;
  }
  // Still pending after all that, the UART is broken, and its last service
  // has raised the line again: left alone it would take the processor back
  // at once, for ever. Its interrupts are switched off instead.
  if (services >= kMaxServicesPerEntry) PortOut(ComReg(served, kIer), 0);
  PortOut(kCommandPort, kNonSpecificEoi);
}

void ComQueueOut(PortNumber port, std::uint8_t byte) {
  if (!IsComPort(port) || !Ports[port].IsOpen) return;
  const bool saved = SaveAndDisableInterrupts();
  PortState& st = Ports[port];
  if (st.Status & TxFull) {
    st.Status |= TxOverflow;
  } else {
    st.TxWriteIndex = AdvanceIndex(st.TxWriteIndex, st.TxSize);
    st.TxBuffer[st.TxWriteIndex] = byte;
    if (st.TxWriteIndex == st.TxReadIndex) st.Status |= TxFull;
    st.Status &= static_cast<std::uint8_t>(~TxEmpty);
    if (!(st.Status & (TxHeldByXoff | TxHeldByCts))) {
      const std::uint16_t ier = ComReg(port, kIer);
      PortOut(ier, static_cast<std::uint8_t>(PortIn(ier) | kIerTransmitterEmpty));
    }
  }
  RestoreInterrupts(saved);
}

std::uint8_t ComRead(PortNumber port) {
  DisableInterrupts();
  std::uint8_t status = 0;
  std::uint16_t base = 0;
  std::uint8_t byte = 0;
  if (ComCheckPort(port, status, base) && !(status & RxEmpty)) byte = TakeReceived(port);
  EnableInterrupts();
  return byte;
}

std::uint8_t ComReadWait(PortNumber port) {
  std::uint8_t status = 0;
  std::uint16_t base = 0;
  if (!ComCheckPort(port, status, base)) return 0;
  WaitWhile(Ports[port], RxEmpty);
  DisableInterrupts();
  const std::uint8_t byte = TakeReceived(port);
  EnableInterrupts();
  return byte;
}

void ComWrite(PortNumber port, std::uint8_t byte) {
  std::uint8_t status = 0;
  std::uint16_t base = 0;
  if (!ComCheckPort(port, status, base)) return;
  DisableInterrupts();
  ComQueueOut(port, byte);
  EnableInterrupts();
}

void ComWriteWait(PortNumber port, std::uint8_t byte) {
  std::uint8_t status = 0;
  std::uint16_t base = 0;
  if (!ComCheckPort(port, status, base)) return;
  WaitWhile(Ports[port], TxFull | TxOverflow);
  DisableInterrupts();
  ComQueueOut(port, byte);
  EnableInterrupts();
}
