#include "platform/pc/pic8259.h"

namespace platform {

void Pic8259::Reset() { *this = Pic8259{}; }

std::uint8_t Pic8259::Read(std::uint8_t offset) const {
  if (offset & 1) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::Write(std::uint8_t offset, std::uint8_t value) {
  if (offset & 1) {
    if (expect_icw2_) {
      expect_icw2_ = false;
      vector_base_ = value & 0xF8;
    } else if (expect_icw3_) {
      expect_icw3_ = false;
    } else if (expect_icw4_) {
      expect_icw4_ = false;
    } else {
      imr_ = value;
    }
    return;
  }
  if (value & 0x10) {
    // ICW1 starts initialisation: the mask and the edge latches are cleared.
    imr_ = 0;
    irr_ = 0;
    read_isr_ = false;
    expect_icw2_ = true;
    expect_icw3_ = (value & 0x02) == 0;  // not single: cascaded
    expect_icw4_ = (value & 0x01) != 0;
    return;
  }
  if (value & 0x08) {
    // OCW3: chooses which register the command port reads.
    if (value & 0x02) read_isr_ = (value & 0x01) != 0;
    return;
  }
  // OCW2: the rotate forms end the interrupt like their plain forms.
  switch (value >> 5) {
    case 1:
    case 5:
      EndOfInterrupt(-1);
      break;
    case 3:
    case 7:
      EndOfInterrupt(value & 7);
      break;
    default:
      break;
  }
}

void Pic8259::EndOfInterrupt(int line) {
  ++eoi_count_;
  if (line < 0) {
    for (line = 0; line < 8 && !(isr_ & (1u << line)); ++line) {
    }
    if (line == 8) return;
  }
  isr_ &= static_cast<std::uint8_t>(~(1u << line));
}

[[gnu::hot]] void Pic8259::SetInput(int line, bool level) {
  const auto bit = static_cast<std::uint8_t>(1u << (line & 7));
  if (level) {
    if (!(levels_ & bit)) irr_ |= bit;
    levels_ |= bit;
  } else {
    levels_ &= static_cast<std::uint8_t>(~bit);
    irr_ &= static_cast<std::uint8_t>(~bit);
  }
}

int Pic8259::PendingLine() const {
  const unsigned requests = irr_ & ~imr_ & 0xFFu;
  if (requests == 0) return -1;
  int line = 0;
  while (!(requests & (1u << line))) ++line;
  // Anything in service at this priority or above holds it back.
  if (isr_ & ((2u << line) - 1)) return -1;
  return line;
}

int Pic8259::PendingVector() const {
  const int line = PendingLine();
  return line < 0 ? -1 : vector_base_ + line;
}

[[gnu::hot]] int Pic8259::Acknowledge() {
  const int line = PendingLine();
  if (line < 0) return -1;
  const auto bit = static_cast<std::uint8_t>(1u << line);
  irr_ &= static_cast<std::uint8_t>(~bit);
  isr_ |= bit;
  return vector_base_ + line;
}

}  // namespace platform
