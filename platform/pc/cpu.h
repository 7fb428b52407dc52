// The processor's part in interrupts: the interrupt flag, the vector table
// and the delivery of a request the interrupt controller holds.
#ifndef BELLSCAN_PLATFORM_PC_CPU_H_
#define BELLSCAN_PLATFORM_PC_CPU_H_

#include <cstdint>

namespace platform {

using InterruptHandler = void (*)();

// What the processor asks the interrupt controller on the bus: the vector
// of the request to take now (acknowledging it), or -1.
using InterruptAcknowledge = int (*)();
void SetInterruptController(InterruptAcknowledge acknowledge);

// Takes every deliverable request while the interrupt flag is set: the
// handler on its vector runs with the flag clear, which is set again when
// the handler returns. Does nothing inside a handler.
void DeliverInterrupts();

// Flag set, every vector back to DefaultInterruptHandler, no controller.
void ResetCpu();

// What the BIOS leaves on a vector nobody claimed: it only ends the
// interrupt at the master controller.
void DefaultInterruptHandler();

}  // namespace platform

// Returns whether interrupts were enabled.
bool SaveAndDisableInterrupts();
void RestoreInterrupts(bool saved);
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();

platform::InterruptHandler GetVector(std::uint8_t vector);
// A null handler puts the default back.
void SetVector(std::uint8_t vector, platform::InterruptHandler handler);

#endif  // BELLSCAN_PLATFORM_PC_CPU_H_
