// The serial driver and its interrupt handler on the modelled PC, driven by
// a program of register accesses, line events and driver calls. Whatever
// the UART, the controller and the line do, the handler returns, the ring
// buffer indexes stay inside their buffers, the flags agree with them, every
// interrupt taken is ended, and closing gives the vector and the mask back.
//
// Input: a set-up, then one instruction per byte (some take operands).
//   set-up: port 1-4, receive and transmit buffer sizes, the board's faults,
//           the rate (16 bits), data bits, parity, stop bits
//   instruction: low 4 bits the operation, bit 4 the partner port (the one
//           sharing the interrupt line), bits 5-7 a small operand
#include <cstddef>
#include <cstdint>
#include <deque>

#include "fuzz/fuzz_support.h"
#include "platform/dos/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/line.h"
#include "platform/pc/memory.h"
#include "platform/pc/board.h"
#include "platform/screen/screen_kit.h"
#include "serial/com.h"

namespace {

using platform::pic::kCommandPort;
using platform::pic::kMaskPort;

// Waits take no time: the machine still moves on in the screen kit's idle
// hook around every DelayMs.
class NoWaitClock final : public platform::Clock {
 public:
  platform::LocalTime Now() override { return {}; }
  std::int64_t MonotonicNs() override { return now_ns; }
  // The time comes at once, and nothing the loop watches is looked at.
  int Wait(int, epoll_event*, int, std::int64_t until, std::int64_t) override {
    if (until != platform::kNever && until > now_ns) now_ns = until;
    return 0;
  }
  std::int64_t now_ns = 0;
};

class FuzzLine final : public platform::Line {
 public:
  platform::ModemInputs Inputs() override { return inputs; }
  bool Service() override {
    const bool was = changed;
    changed = false;
    return was;
  }
  void SetOutputs(const platform::ModemOutputs&) override {}
  void SetSettings(const platform::LineSettings&) override {}
  void Send(std::uint8_t) override {}
  bool Receive(std::uint8_t& byte) override {
    if (incoming.empty()) return false;
    byte = incoming.front();
    incoming.pop_front();
    return true;
  }

  void Set(std::uint8_t bits) {
    inputs = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
    changed = true;
  }
  void Clear() {
    inputs = {};
    changed = false;
    incoming.clear();
  }

  platform::ModemInputs inputs;
  bool changed = false;
  std::deque<std::uint8_t> incoming;
};

NoWaitClock no_wait_clock;
FuzzLine lines[ComPortCount + 1];

// Stands for whoever had the serial vectors before the driver: it only ends
// the interrupt, as the BIOS does.
void PreviousOwner() { PortOut(kCommandPort, platform::pic::kNonSpecificEoi); }

constexpr std::uint16_t kSizes[8] = {1024, 1, 2, 3, 17, 256, 0, 1024};
// What a real board ORs into IIR: nothing, a 16550's FIFO bits, its
// time-out bit. (An identification stuck on a source the handler cannot
// clear is no board fault, and makes an endless interrupt storm.)
constexpr std::uint8_t kIirOr[4] = {0x00, 0xC0, 0x08, 0xC8};
constexpr char kParity[8] = {'N', 'E', 'O', 'M', 'S', 'n', 'e', 'X'};
constexpr char kFlush[3] = {'I', 'O', 'B'};

PortNumber Partner(PortNumber port) {
  return static_cast<PortNumber>(port <= 2 ? port + 2 : port - 2);
}

void CheckRing(std::uint16_t write, std::uint16_t read, std::uint16_t size, bool empty,
               bool full) {
  // A zero-size buffer still has its one slot.
  const std::uint16_t slots = size == 0 ? 1 : size;
  FUZZ_CHECK(write < slots);
  FUZZ_CHECK(read < slots);
  FUZZ_CHECK(!(empty && full));
  FUZZ_CHECK((write == read) == (empty || full));
}

void CheckPorts() {
  for (PortNumber p = 1; p <= ComPortCount; ++p) {
    const PortState& st = Ports[p];
    if (!st.IsOpen) continue;
    FUZZ_CHECK(st.RxBuffer != nullptr && st.TxBuffer != nullptr);
    CheckRing(st.RxWriteIndex, st.RxReadIndex, st.RxSize, st.Status & RxEmpty,
              st.Status & RxFull);
    CheckRing(st.TxWriteIndex, st.TxReadIndex, st.TxSize, st.Status & TxEmpty,
              st.Status & TxFull);
  }
  // Every interrupt the processor took has been ended.
  FUZZ_CHECK(platform::MasterPic().isr() == 0);
}

void Open(PortNumber port, fuzz::Reader& in) {
  const std::uint16_t rx = kSizes[in.Byte() & 7];
  const std::uint16_t tx = kSizes[in.Byte() & 7];
  if (!ComOpen(port, rx, tx)) return;
  const std::int32_t rate = in.Word();
  const std::uint8_t data_bits = in.Byte() & 0x0F;
  const char parity = kParity[in.Byte() & 7];
  const std::uint8_t stop_bits = in.Byte() & 3;
  ComSetLine(port, rate, data_bits, parity, stop_bits);
}

// Closing the last open port on an interrupt line hands the line back:
// the vector to its previous owner, the line masked as the BIOS left it.
void CloseAndCheck(PortNumber port) {
  const bool was_open = Ports[port].IsOpen;
  ComClose(port);
  FUZZ_CHECK(!Ports[port].IsOpen);
  const std::uint8_t irq = ComIrqTable[port];
  if (!was_open || Ports[Partner(port)].IsOpen) return;
  FUZZ_CHECK(GetVector(static_cast<std::uint8_t>(irq + 8)) == PreviousOwner);
  FUZZ_CHECK(SavedHandler[irq] == nullptr);
  FUZZ_CHECK((platform::MasterPic().imr() & (1u << irq)) != 0);
}

void Step(PortNumber primary, std::uint8_t op, fuzz::Reader& in) {
  const PortNumber port = (op & 0x10) ? Partner(primary) : primary;
  const std::uint16_t base = ComBaseTable[port];
  const std::uint8_t arg = op >> 5;
  switch (op & 0x0F) {
    case 0: PortOut(static_cast<std::uint16_t>(base + arg), in.Byte()); break;
    case 1: PortIn(static_cast<std::uint16_t>(base + arg)); break;
    case 2:
      if (arg & 2) {
        // A whole initialisation, as a program that takes over the
        // controller writes it: ICW1, vector base, cascade, mode.
        PortOut(kCommandPort, (arg & 4) ? 0x13 : 0x11);
        PortOut(kMaskPort, in.Byte());
        if (!(arg & 4)) PortOut(kMaskPort, 0x04);
        PortOut(kMaskPort, 0x01);
      } else {
        // Only masks and commands: half an initialisation would take the
        // driver's own next mask write for a vector base.
        const std::uint8_t value = in.Byte();
        PortOut(static_cast<std::uint16_t>(kCommandPort + (arg & 1)),
                (arg & 1) ? value : static_cast<std::uint8_t>(value & ~0x10));
      }
      break;
    case 3: PortIn(static_cast<std::uint16_t>(kCommandPort + (arg & 1))); break;
    case 4: lines[port].Set(in.Byte()); break;
    case 5:
      for (int i = 0; i <= arg; ++i) lines[port].incoming.push_back(in.Byte());
      break;
    case 6: ComRead(port); break;
    case 7: ComWrite(port, in.Byte()); break;
    case 8: DisableInterrupts(); break;
    case 9: EnableInterrupts(); break;
    case 10: platform::ServiceMachine(); break;
    case 11: ComRing(port); break;
    case 12: ComFlush(port, kFlush[arg % 3]); break;
    case 13: DelayMs(1); break;
    case 14:
      if (Ports[port].IsOpen) {
        CloseAndCheck(port);
      } else {
        Open(port, in);
      }
      break;
    case 15:
      // Flow control and the query answer are the caller's to switch on.
      if (Ports[port].IsOpen) Ports[port].Options = in.Byte();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetClock(&no_wait_clock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  platform::ResetMachine();
  platform::FailAllocationsAfter(-1);
  for (int com = 1; com <= ComPortCount; ++com) {
    lines[com].Clear();
    platform::AttachLine(com, &lines[com]);
  }
  const PortNumber primary = static_cast<PortNumber>((in.Byte() & 3) + 1);
  const std::uint8_t irq = ComIrqTable[primary];
  const auto vector = static_cast<std::uint8_t>(irq + 8);
  SetVector(vector, PreviousOwner);
  ComInit();

  const std::uint8_t faults = in.Byte();
  platform::UartFaults& f = platform::ComUart(primary)->faults;
  f.loopback_broken = (faults & 0x80) != 0;
  f.iir_or = kIirOr[(faults >> 5) & 3];
  const std::uint8_t stuck = in.Byte();
  if (faults & 0x10) f.stuck_rbr = stuck;

  Open(primary, in);
  CheckPorts();

  while (!in.empty()) {
    Step(primary, in.Byte(), in);
    CheckPorts();
  }

  const bool partner_first = (faults & 1) != 0;
  CloseAndCheck(partner_first ? Partner(primary) : primary);
  CheckPorts();
  CloseAndCheck(partner_first ? primary : Partner(primary));
  CheckPorts();
  FUZZ_CHECK(GetVector(vector) == PreviousOwner);
  FUZZ_CHECK(SavedHandler[irq] == nullptr);
  FUZZ_CHECK(platform::BlocksInUse() == 0);
  return 0;
}
