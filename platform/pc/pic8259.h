// The 8259A programmable interrupt controller, as the PC's master: eight
// edge-triggered request lines, line 0 the highest priority.
#ifndef BELLSCAN_PLATFORM_PC_PIC8259_H_
#define BELLSCAN_PLATFORM_PC_PIC8259_H_

#include <cstdint>

namespace platform {

class Pic8259 {
 public:
  // As the BIOS leaves it: vectors from 8, timer, keyboard, cascade and
  // floppy unmasked, the rest (the serial lines 3 and 4 among them) masked.
  void Reset();

  // offset 0 is the command port (0x20 on the PC), 1 the mask port (0x21).
  std::uint8_t Read(std::uint8_t offset) const;
  void Write(std::uint8_t offset, std::uint8_t value);

  // The level on request line 0-7. A rising level latches a request; a
  // request whose level falls before it is taken goes away again, as the
  // chip's edge latch is qualified by the level.
  void SetInput(int line, bool level);

  // The vector of the request the processor would take now, without taking
  // it; -1 when there is none (nothing requested and unmasked, or a request
  // of equal or higher priority is in service).
  int PendingVector() const;
  // Takes the pending request (the processor's acknowledge): its request
  // bit moves to in-service. Returns its vector, or -1.
  int Acknowledge();

  std::uint8_t irr() const { return irr_; }
  std::uint8_t isr() const { return isr_; }
  std::uint8_t imr() const { return imr_; }
  // End-of-interrupt commands received since Reset.
  long eoi_count() const { return eoi_count_; }

 private:
  int PendingLine() const;
  void EndOfInterrupt(int line);  // -1: the highest in service

  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  std::uint8_t imr_ = 0xB8;
  std::uint8_t levels_ = 0;
  std::uint8_t vector_base_ = 8;
  bool read_isr_ = false;
  // Initialisation words still expected at the mask port after ICW1.
  bool expect_icw2_ = false;
  bool expect_icw3_ = false;
  bool expect_icw4_ = false;
  long eoi_count_ = 0;
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_PC_PIC8259_H_
