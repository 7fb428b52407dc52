#include "platform/pc/cpu.h"

#include "platform/pc/io_bus.h"
#include "platform/pc/registers.h"

namespace platform {
namespace {

bool interrupt_flag = true;
bool in_delivery = false;
InterruptAcknowledge controller = nullptr;
// Null stands for the default handler, so the table needs no start-up.
InterruptHandler vectors[256] = {};

}  // namespace

void SetInterruptController(InterruptAcknowledge acknowledge) { controller = acknowledge; }

[[gnu::hot]] void DeliverInterrupts() {
  // A handler that enables interrupts itself does not nest here: what came
  // in meanwhile is taken once it has returned.
  if (in_delivery || controller == nullptr) return;
  in_delivery = true;
  while (interrupt_flag) {
    const int vector = controller();
    if (vector < 0) break;
    interrupt_flag = false;
    GetVector(static_cast<std::uint8_t>(vector))();
    interrupt_flag = true;  // IRET restores the flags pushed at entry
  }
  in_delivery = false;
}

void ResetCpu() {
  interrupt_flag = true;
  in_delivery = false;
  controller = nullptr;
  for (auto& v : vectors) v = nullptr;
}

void DefaultInterruptHandler() { PortOut(pic::kCommandPort, pic::kNonSpecificEoi); }

}  // namespace platform

bool SaveAndDisableInterrupts() {
  const bool saved = platform::interrupt_flag;
  platform::interrupt_flag = false;
  return saved;
}

void RestoreInterrupts(bool saved) {
  platform::interrupt_flag = saved;
  if (saved) platform::DeliverInterrupts();
}

void DisableInterrupts() { platform::interrupt_flag = false; }

void EnableInterrupts() {
  platform::interrupt_flag = true;
  platform::DeliverInterrupts();
}

bool InterruptsEnabled() { return platform::interrupt_flag; }

platform::InterruptHandler GetVector(std::uint8_t vector) {
  platform::InterruptHandler h = platform::vectors[vector];
  return h != nullptr ? h : platform::DefaultInterruptHandler;
}

void SetVector(std::uint8_t vector, platform::InterruptHandler handler) {
  platform::vectors[vector] = handler;
}
