#include "platform/pc/board.h"

#include <utility>

#include "platform/pc/cpu.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/registers.h"

namespace platform {
namespace {

// A backend that keeps a flood coming must not keep the program in its
// wait for ever; what is left comes at the next service.
constexpr int kMaxBytesPerService = 4096;

void UpdateInterruptLines();

LineFactory line_factory;

class ComSlot final : public IoDevice {
 public:
  enum class Fitting { kAsk, kUart, kEmpty };

  [[gnu::hot]] std::uint8_t In(std::uint16_t offset) override {
    if (!FitOnFirstTouch() || !AttachOnFirstRead()) return 0xFF;
    const std::uint8_t value = uart.Read(static_cast<std::uint8_t>(offset));
    UpdateInterruptLines();
    return value;
  }
  void Out(std::uint16_t offset, std::uint8_t value) override {
    if (!FitOnFirstTouch()) return;
    uart.Write(static_cast<std::uint8_t>(offset), value);
    UpdateInterruptLines();
  }

  // The first touch of the port's registers asks the factory what stands
  // behind it. True while a UART is there.
  bool FitOnFirstTouch() {
    if (fitting == Fitting::kAsk) {
      Line* line = line_factory ? line_factory(com) : nullptr;
      fitting = line != nullptr ? Fitting::kUart : Fitting::kEmpty;
      if (line != nullptr) uart.SetLine(line);
    }
    return fitting == Fitting::kUart;
  }
  // The first read asks the line to take hold of whatever stands behind it;
  // a line that cannot leaves the port empty. True while a UART is there.
  bool AttachOnFirstRead() {
    if (!attach_asked) {
      attach_asked = true;
      Line* line = uart.line();
      if (fitting == Fitting::kUart && line != nullptr && !line->Attach()) {
        fitting = Fitting::kEmpty;
        UpdateInterruptLines();
      }
    }
    return fitting == Fitting::kUart;
  }
  bool Driving() const {
    return fitting == Fitting::kUart && uart.InterruptOutput() && uart.Out2Active();
  }

  int com = 0;
  Fitting fitting = Fitting::kUart;
  bool attach_asked = false;
  Uart8250 uart;
};

class PicPorts final : public IoDevice {
 public:
  std::uint8_t In(std::uint16_t offset) override {
    return pic.Read(static_cast<std::uint8_t>(offset));
  }
  void Out(std::uint16_t offset, std::uint8_t value) override {
    pic.Write(static_cast<std::uint8_t>(offset), value);
  }
  Pic8259 pic;
};

ComSlot slots[ComPortCount];
PicPorts pic_ports;

[[gnu::hot]] void UpdateInterruptLines() {
  bool line3 = false, line4 = false;
  for (int i = 0; i < ComPortCount; ++i) {
    if (!slots[i].Driving()) continue;
    (ComIrqTable[i + 1] == 4 ? line4 : line3) = true;
  }
  pic_ports.pic.SetInput(3, line3);
  pic_ports.pic.SetInput(4, line4);
}

[[gnu::hot]] int AcknowledgeInterrupt() { return pic_ports.pic.Acknowledge(); }

// No slot for a number that is no COM port.
ComSlot* Slot(int com) { return IsComPort(com) ? &slots[com - 1] : nullptr; }

// The line behind a slot's UART; none where no UART is fitted.
[[gnu::hot]] Line* ConnectedLine(const ComSlot& slot) {
  return slot.fitting == ComSlot::Fitting::kUart ? slot.uart.line() : nullptr;
}

// A connected line whose changes come unannounced (Line::HowWatched).
[[gnu::hot]] bool Sampled(const Line* line) {
  return line != nullptr && line->HowWatched() != Line::Watch::kWakes;
}

}  // namespace

void StartMachine() {
  static bool mapped = false;
  if (!mapped) {
    mapped = true;
    for (int i = 0; i < ComPortCount; ++i) {
      slots[i].com = i + 1;
      MapIo(ComBaseTable[i + 1], 8, &slots[i]);
    }
    MapIo(pic::kCommandPort, 2, &pic_ports);
  }
  SetInterruptController(AcknowledgeInterrupt);
  SetBusWriteHook(DeliverInterrupts);
}

void ResetMachine() {
  ResetCpu();
  line_factory = nullptr;
  for (auto& slot : slots) {
    slot.uart.SetLine(nullptr);  // a line of the last test may be gone already
    slot.uart.faults = UartFaults{};
    slot.uart.Reset();
    slot.fitting = ComSlot::Fitting::kUart;
    slot.attach_asked = false;
  }
  pic_ports.pic.Reset();
  StartMachine();
}

void SetLineFactory(LineFactory factory) {
  line_factory = std::move(factory);
  for (auto& slot : slots) {
    if (slot.uart.line() != nullptr) continue;
    if (line_factory) {
      slot.fitting = ComSlot::Fitting::kAsk;
      slot.attach_asked = false;
    } else if (slot.fitting == ComSlot::Fitting::kAsk) {
      slot.fitting = ComSlot::Fitting::kUart;
    }
  }
}

bool AttachLine(int com, Line* line) {
  ComSlot* found = Slot(com);
  if (found == nullptr) return false;
  ComSlot& slot = *found;
  slot.fitting = ComSlot::Fitting::kUart;
  slot.attach_asked = false;
  slot.uart.SetLine(line);
  UpdateInterruptLines();
  return true;
}

bool RemoveUart(int com) {
  ComSlot* slot = Slot(com);
  if (slot == nullptr) return false;
  slot->uart.SetLine(nullptr);
  slot->fitting = ComSlot::Fitting::kEmpty;
  UpdateInterruptLines();
  return true;
}

[[gnu::hot]] void ServiceMachine() {
  for (auto& slot : slots) {
    Line* line = ConnectedLine(slot);
    if (line == nullptr) continue;
    if (line->Service()) {
      slot.uart.SampleInputs();
      UpdateInterruptLines();
      DeliverInterrupts();
    }
    // One byte at a time into a free receiver, each followed by its
    // interrupt, so a driver that keeps up loses nothing.
    std::uint8_t byte = 0;
    for (int n = 0; n < kMaxBytesPerService && slot.uart.ReadyForLineByte(); ++n) {
      if (!line->Receive(byte)) break;
      slot.uart.ReceiveFromLine(byte);
      UpdateInterruptLines();
      DeliverInterrupts();
    }
  }
  UpdateInterruptLines();
  DeliverInterrupts();
}

[[gnu::hot]] bool LinesWakeOnChange() {
  for (const auto& slot : slots) {
    if (Sampled(ConnectedLine(slot))) return false;
  }
  return true;
}

[[gnu::hot]] bool LinesLookUnchanged() {
  for (const auto& slot : slots) {
    Line* line = ConnectedLine(slot);
    if (Sampled(line) && !line->LooksUnchanged()) return false;
  }
  return true;
}

[[gnu::hot]] Uart8250* ComUart(int com) {
  ComSlot* slot = Slot(com);
  return slot != nullptr ? &slot->uart : nullptr;
}
Pic8259& MasterPic() { return pic_ports.pic; }

}  // namespace platform
