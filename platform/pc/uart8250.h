// The 8250/16450 UART as its data sheet describes it, register by register.
// What is connected to its pins is a Line; the machine decides where the
// UART sits on the I/O bus and where its interrupt output goes.
#ifndef BELLSCAN_PLATFORM_PC_UART8250_H_
#define BELLSCAN_PLATFORM_PC_UART8250_H_

#include <cstdint>

#include "platform/pc/line.h"
#include "platform/pc/registers.h"

namespace platform {

// Ways a real board can misbehave, for testing what the driver does about it.
struct UartFaults {
  bool loopback_broken = false;  // MCR bit 4 does nothing: the chip stays on the line
  int stuck_rbr = -1;            // 0-255: RBR reads this whatever was received
  std::uint8_t iir_or = 0;       // ORed into IIR reads; 0xC0 is a 16550 left in FIFO mode
};

class Uart8250 {
 public:
  // The master-reset state: IER, LCR, MCR 0, LSR 0x60, no interrupt.
  void Reset();

  // Connects the pins to a line (nullptr: nothing connected, inputs
  // inactive, sent bytes lost). The modem-status inputs are taken as they
  // are, without change bits; the line is told the current outputs.
  void SetLine(Line* line);
  Line* line() const { return line_; }

  std::uint8_t Read(std::uint8_t offset);
  void Write(std::uint8_t offset, std::uint8_t value);

  // The serial input: a byte arrives at the receiver. Lost in loop-back,
  // where the receiver listens to the transmitter instead.
  void ReceiveFromLine(std::uint8_t byte);
  // True when the receiver buffer is free and listening to the line, so a
  // byte given now would not overrun.
  bool ReadyForLineByte() const;
  // Takes the modem-status inputs again, setting the change bits.
  void SampleInputs();

  // The rises of RI, each once, and whether it is up: the line's own count
  // where it keeps one, else the rises seen by the samples of the inputs
  // (every read of the modem status register and every sample the machine's
  // service takes). Reading it touches no register, so that calls can be
  // followed without using up the delta bits a read of MSR clears.
  RingTally Rings() const;

  // The INTRPT pin.
  bool InterruptOutput() const { return PendingIir() != uart::kIirNonePending; }
  // The OUT2 pin as the board sees it: forced inactive in loop-back.
  bool Out2Active() const { return (mcr_ & uart::kMcrOut2) != 0 && !Loopback(); }

  // Register contents without the side effects of reading them.
  std::uint8_t ier() const { return ier_; }
  std::uint8_t lcr() const { return lcr_; }
  std::uint8_t mcr() const { return mcr_; }
  std::uint8_t lsr() const { return lsr_; }
  std::uint8_t msr() const { return msr_; }
  std::uint16_t divisor() const { return divisor_; }

  UartFaults faults;

 private:
  bool Loopback() const { return (mcr_ & uart::kMcrLoopback) != 0 && !faults.loopback_broken; }
  bool Dlab() const { return (lcr_ & uart::kLcrDlab) != 0; }
  std::uint8_t PendingIir() const;
  void Receive(std::uint8_t byte);
  void Transmit(std::uint8_t byte);
  void WriteIer(std::uint8_t value);
  void WriteMcr(std::uint8_t value);
  void PushOutputs();
  void PushSettings();
  ModemInputs CurrentInputs() const;

  Line* line_ = nullptr;
  std::uint8_t rbr_ = 0;
  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t lsr_ = uart::kLsrThre | uart::kLsrTemt;
  std::uint8_t msr_ = 0;
  std::uint8_t scr_ = 0;
  std::uint16_t divisor_ = 0;
  // Rises of RI seen by the samples, loop-back's own (OUT1) left out.
  std::uint32_t ri_rises_ = 0;
  // The transmitter-empty interrupt's own latch: set when THR empties or
  // when the interrupt is enabled while THR is empty, cleared by writing THR
  // or by reading IIR while it is the source shown.
  bool thre_pending_ = false;
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_PC_UART8250_H_
