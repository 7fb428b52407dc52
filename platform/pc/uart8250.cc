#include "platform/pc/uart8250.h"

namespace platform {
namespace {

constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrOverrun = 0x02;
constexpr std::uint8_t kLsrErrors = 0x1E;  // overrun, parity, framing, break
constexpr std::uint8_t kLsrThre = 0x20;
constexpr std::uint8_t kLsrTemt = 0x40;

constexpr std::uint8_t kIerRx = 0x01;
constexpr std::uint8_t kIerThre = 0x02;
constexpr std::uint8_t kIerLine = 0x04;
constexpr std::uint8_t kIerModem = 0x08;

constexpr std::uint8_t kMsrDeltas = 0x0F;
constexpr std::uint8_t kMsrTeri = 0x04;

std::uint8_t MsrLevels(const ModemInputs& in) {
  return static_cast<std::uint8_t>((in.cts ? 0x10 : 0) | (in.dsr ? 0x20 : 0) |
                                   (in.ri ? 0x40 : 0) | (in.dcd ? 0x80 : 0));
}

}  // namespace

void Uart8250::Reset() {
  rbr_ = 0;
  ier_ = 0;
  lcr_ = 0;
  mcr_ = 0;
  lsr_ = kLsrThre | kLsrTemt;
  scr_ = 0;
  divisor_ = 0;
  thre_pending_ = false;
  msr_ = MsrLevels(CurrentInputs());
}

void Uart8250::SetLine(Line* line) {
  line_ = line;
  msr_ = MsrLevels(CurrentInputs());
  if (line_ != nullptr) PushOutputs();
}

ModemInputs Uart8250::CurrentInputs() const {
  if (Loopback()) {
    // Inside the chip: RTS drives CTS, DTR DSR, OUT1 RI and OUT2 DCD.
    return ModemInputs{(mcr_ & 0x02) != 0, (mcr_ & 0x01) != 0, (mcr_ & 0x04) != 0,
                       (mcr_ & 0x08) != 0};
  }
  if (line_ == nullptr) return ModemInputs{};
  return line_->Inputs();
}

void Uart8250::SampleInputs() {
  const std::uint8_t old_levels = msr_ & 0xF0;
  const std::uint8_t levels = MsrLevels(CurrentInputs());
  const std::uint8_t changed = old_levels ^ levels;
  std::uint8_t deltas = msr_ & kMsrDeltas;
  if (changed & 0x10) deltas |= 0x01;                       // DCTS
  if (changed & 0x20) deltas |= 0x02;                       // DDSR
  if ((old_levels & 0x40) && !(levels & 0x40)) deltas |= kMsrTeri;  // RI's trailing edge only
  if (changed & 0x80) deltas |= 0x08;                       // DDCD
  msr_ = static_cast<std::uint8_t>(levels | deltas);
}

std::uint8_t Uart8250::PendingIir() const {
  if ((ier_ & kIerLine) && (lsr_ & kLsrErrors)) return 0x06;
  if ((ier_ & kIerRx) && (lsr_ & kLsrDataReady)) return 0x04;
  if ((ier_ & kIerThre) && thre_pending_) return 0x02;
  if ((ier_ & kIerModem) && (msr_ & kMsrDeltas)) return 0x00;
  return 0x01;
}

void Uart8250::Receive(std::uint8_t byte) {
  // A byte that finds the last one unread takes its place: the older is lost.
  if (lsr_ & kLsrDataReady) lsr_ |= kLsrOverrun;
  rbr_ = byte;
  lsr_ |= kLsrDataReady;
}

void Uart8250::ReceiveFromLine(std::uint8_t byte) {
  if (Loopback()) return;
  Receive(byte);
}

bool Uart8250::ReadyForLineByte() const { return !Loopback() && !(lsr_ & kLsrDataReady); }

void Uart8250::Transmit(std::uint8_t byte) {
  thre_pending_ = false;
  lsr_ &= static_cast<std::uint8_t>(~(kLsrThre | kLsrTemt));
  if (Loopback()) {
    Receive(byte);
  } else if (line_ != nullptr) {
    line_->Send(byte);
  }
  // The byte leaves at once, so THR is empty again and says so.
  lsr_ |= kLsrThre | kLsrTemt;
  thre_pending_ = true;
}

void Uart8250::WriteIer(std::uint8_t value) {
  const std::uint8_t old = ier_;
  ier_ = value & 0x0F;
  if (!(old & kIerThre) && (ier_ & kIerThre) && (lsr_ & kLsrThre)) thre_pending_ = true;
}

void Uart8250::WriteMcr(std::uint8_t value) {
  const bool was_loopback = Loopback();
  mcr_ = value & 0x1F;
  SampleInputs();
  if (Loopback()) {
    if (!was_loopback) PushOutputs();  // the pins go inactive
    return;
  }
  PushOutputs();
  if (was_loopback) PushSettings();  // settings made in loop-back reach the line now
}

void Uart8250::PushOutputs() {
  if (line_ == nullptr) return;
  if (Loopback()) {
    line_->SetOutputs(ModemOutputs{});
    return;
  }
  line_->SetOutputs(ModemOutputs{(mcr_ & 0x01) != 0, (mcr_ & 0x02) != 0, (mcr_ & 0x04) != 0,
                                 (mcr_ & 0x08) != 0});
}

void Uart8250::PushSettings() {
  if (line_ == nullptr || Loopback() || Dlab()) return;
  line_->SetSettings(LineSettings{divisor_, static_cast<std::uint8_t>(lcr_ & 0x7F)});
}

std::uint8_t Uart8250::Read(std::uint8_t offset) {
  switch (offset & 7) {
    case kUartData:
      if (Dlab()) return static_cast<std::uint8_t>(divisor_ & 0xFF);
      lsr_ &= static_cast<std::uint8_t>(~kLsrDataReady);
      return faults.stuck_rbr >= 0 ? static_cast<std::uint8_t>(faults.stuck_rbr) : rbr_;
    case kUartIer:
      if (Dlab()) return static_cast<std::uint8_t>(divisor_ >> 8);
      return ier_;
    case kUartIir: {
      const std::uint8_t iir = PendingIir();
      if (iir == 0x02) thre_pending_ = false;
      return static_cast<std::uint8_t>(iir | faults.iir_or);
    }
    case kUartLcr:
      return lcr_;
    case kUartMcr:
      return mcr_;
    case kUartLsr: {
      const std::uint8_t value = lsr_;
      lsr_ &= static_cast<std::uint8_t>(~kLsrErrors);
      return value;
    }
    case kUartMsr: {
      SampleInputs();
      const std::uint8_t value = msr_;
      msr_ &= static_cast<std::uint8_t>(~kMsrDeltas);
      return value;
    }
    default:
      return scr_;
  }
}

void Uart8250::Write(std::uint8_t offset, std::uint8_t value) {
  switch (offset & 7) {
    case kUartData:
      if (Dlab()) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
      } else {
        Transmit(value);
      }
      return;
    case kUartIer:
      if (Dlab()) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
      } else {
        WriteIer(value);
      }
      return;
    case kUartLcr:
      lcr_ = value;
      PushSettings();  // only once DLAB is clear: the divisor is complete then
      return;
    case kUartMcr:
      WriteMcr(value);
      return;
    case kUartScr:
      scr_ = value;
      return;
    default:
      return;  // IIR, LSR and MSR take no writes on this chip
  }
}

}  // namespace platform
