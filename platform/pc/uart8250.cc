/*
 * Turns register reads and writes into calls on the attached line, and the line's bytes and inputs
 * into register bits. Read and Write pick the register by the low three bits of the offset, with
 * DLAB switching the first two to the divisor latch. No interrupt is stored as such: PendingIir
 * works it out at each call from the enable bits, the status bits and the transmitter-empty latch.
 * Loop-back cuts the line off and feeds the chip's own outputs and sent bytes back to it.
 */
#include "platform/pc/uart8250.h"

namespace platform {
namespace {

using namespace uart;


std::uint8_t MsrLevels(const ModemInputs& in) {
  return static_cast<std::uint8_t>((in.cts ? kMsrCts : 0) | (in.dsr ? kMsrDsr : 0) |
                                   (in.ri ? kMsrRi : 0) | (in.dcd ? kMsrDcd : 0));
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
  // Taken after mcr_ is cleared, since a loop-back bit still set would give the chip's own outputs
  // instead of the line's inputs. ri_rises_ is left alone, so the count goes on across a reset.
  msr_ = MsrLevels(CurrentInputs());
}

void Uart8250::SetLine(Line* line) {
  line_ = line;
  msr_ = MsrLevels(CurrentInputs());
  if (line_ != nullptr) PushOutputs();
}

[[gnu::hot]] ModemInputs Uart8250::CurrentInputs() const {
  if (Loopback()) {
    // Inside the chip: RTS drives CTS, DTR DSR, OUT1 RI and OUT2 DCD.
    return ModemInputs{(mcr_ & kMcrRts) != 0, (mcr_ & kMcrDtr) != 0, (mcr_ & kMcrOut1) != 0,
                       (mcr_ & kMcrOut2) != 0};
  }
  if (line_ == nullptr) return ModemInputs{};
  return line_->Inputs();
}

[[gnu::hot]] void Uart8250::SampleInputs() {
  // Change bits pile up until a read of MSR clears them, while the levels are replaced by each
  // sample. If CTS is sampled down and then up again, its level ends as it began but DCTS stays
  // set.
  const std::uint8_t old_levels = msr_ & static_cast<std::uint8_t>(~kMsrDeltas);
  const std::uint8_t levels = MsrLevels(CurrentInputs());
  const std::uint8_t changed = old_levels ^ levels;
  std::uint8_t deltas = msr_ & kMsrDeltas;
  if (changed & kMsrCts) deltas |= kMsrDcts;
  if (changed & kMsrDsr) deltas |= kMsrDdsr;
  if ((old_levels & kMsrRi) && !(levels & kMsrRi)) deltas |= kMsrTeri;  // trailing edge only
  if (changed & kMsrDcd) deltas |= kMsrDdcd;
  if (!(old_levels & kMsrRi) && (levels & kMsrRi) && !Loopback()) ++ri_rises_;
  msr_ = static_cast<std::uint8_t>(levels | deltas);
}

[[gnu::hot]] RingTally Uart8250::Rings() const {
  RingTally tally;
  if (line_ != nullptr && line_->CountRings(tally)) return tally;
  tally.rises = ri_rises_;
  tally.up = (msr_ & kMsrRi) != 0 && !Loopback();
  return tally;
}

// The order of the tests is the priority: the first enabled source with something to show hides
// the others until it is cleared or disabled.
[[gnu::hot]] std::uint8_t Uart8250::PendingIir() const {
  if ((ier_ & kIerLineStatus) && (lsr_ & kLsrErrors)) return kIirLineStatus;
  if ((ier_ & kIerReceived) && (lsr_ & kLsrDataReady)) return kIirReceived;
  if ((ier_ & kIerTransmitterEmpty) && thre_pending_) return kIirTransmitterEmpty;
  if ((ier_ & kIerModemStatus) && (msr_ & kMsrDeltas)) return kIirModemStatus;
  return kIirNonePending;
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

[[gnu::hot]] bool Uart8250::ReadyForLineByte() const { return !Loopback() && !(lsr_ & kLsrDataReady); }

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
  ier_ = value & (kIerReceived | kIerTransmitterEmpty | kIerLineStatus | kIerModemStatus);
  // Only a rise of the enable bit sets the latch here; writing the same value again does not.
  // Clearing the bit leaves the latch as it is, so it can show once enabled again.
  if (!(old & kIerTransmitterEmpty) && (ier_ & kIerTransmitterEmpty) && (lsr_ & kLsrThre)) {
    thre_pending_ = true;
  }
}

void Uart8250::WriteMcr(std::uint8_t value) {
  const bool was_loopback = Loopback();
  mcr_ = value & (kMcrDtr | kMcrRts | kMcrOut1 | kMcrOut2 | kMcrLoopback);
  // Sampled after mcr_ has changed, so entering or leaving loop-back sets change bits where the
  // two sources of inputs differ.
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
  line_->SetOutputs(ModemOutputs{(mcr_ & kMcrDtr) != 0, (mcr_ & kMcrRts) != 0,
                                 (mcr_ & kMcrOut1) != 0, (mcr_ & kMcrOut2) != 0});
}

void Uart8250::PushSettings() {
  if (line_ == nullptr || Loopback() || Dlab()) return;
  line_->SetSettings(LineSettings{divisor_, static_cast<std::uint8_t>(lcr_ & ~kLcrDlab)});
}

[[gnu::hot]] std::uint8_t Uart8250::Read(std::uint8_t offset) {
  switch (offset & 7) {
    case kRbr:
      if (Dlab()) return static_cast<std::uint8_t>(divisor_ & 0xFF);
      lsr_ &= static_cast<std::uint8_t>(~kLsrDataReady);
      return faults.stuck_rbr >= 0 ? static_cast<std::uint8_t>(faults.stuck_rbr) : rbr_;
    case kIer:
      if (Dlab()) return static_cast<std::uint8_t>(divisor_ >> 8);
      return ier_;
    case kIir: {
      const std::uint8_t iir = PendingIir();
      // Uses up the latch only when it is the source shown: while a received byte hides it, it
      // stays for a later read.
      if (iir == kIirTransmitterEmpty) thre_pending_ = false;
      return static_cast<std::uint8_t>(iir | faults.iir_or);
    }
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr: {
      const std::uint8_t value = lsr_;
      lsr_ &= static_cast<std::uint8_t>(~kLsrErrors);
      return value;
    }
    case kMsr: {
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
    case kThr:
      if (Dlab()) {
        // Each half is replaced on its own: from 0, writing 0x80 here and 0x01 to the high half
        // gives 0x0180.
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
      } else {
        Transmit(value);
      }
      return;
    case kIer:
      if (Dlab()) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
      } else {
        WriteIer(value);
      }
      return;
    case kLcr:
      lcr_ = value;
      PushSettings();  // only once DLAB is clear: the divisor is complete then
      return;
    case kMcr:
      WriteMcr(value);
      return;
    case kScr:
      scr_ = value;
      return;
    default:
      return;  // IIR, LSR and MSR take no writes on this chip
  }
}

}  // namespace platform
