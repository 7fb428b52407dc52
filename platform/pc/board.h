// The modelled PC: four UARTs at the COM addresses, the master 8259 at 0x20,
// the processor's interrupts, and what stands behind each serial port.
//
// COM1 0x3F8 and COM3 0x3E8 raise line 4, COM2 0x2F8 and COM4 0x2E8 line 3;
// as on the PC board, a UART's interrupt output reaches its line only while
// its MCR OUT2 is set, and two UARTs on one line drive it together.
#ifndef BELLSCAN_PLATFORM_PC_BOARD_H_
#define BELLSCAN_PLATFORM_PC_BOARD_H_

#include <functional>

#include "platform/pc/line.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/registers.h"
#include "platform/pc/uart8250.h"

namespace platform {

// Asked for the line behind COM n (1 to 4) the first time the program
// touches that port's registers; the line's Attach waits for the first read
// of them, so a backend opens only what is used. The line must outlive the
// machine's use of it; nullptr means no UART there.
using LineFactory = std::function<Line*(int com)>;

// Wires the board: the UARTs and the interrupt controller on the I/O bus,
// the controller on the processor. Call once before the program's first
// I/O; ServiceMachine is for whoever runs the program's waits to call.
void StartMachine();

// Power-on for tests: every register, the controller's mask, the interrupt
// flag and the vectors as the BIOS leaves them; a UART at each COM address
// with nothing connected; no factory. Starts the machine too.
void ResetMachine();

// From now on every COM port not yet touched asks the factory for its line.
// An empty factory withdraws the last: the ports not yet touched are
// UARTs with nothing connected, as at power-on.
void SetLineFactory(LineFactory factory);
// Connects a UART at COM n to the line at once (nullptr: nothing connected).
// False, and nothing changed, when n is no COM port.
bool AttachLine(int com, Line* line);
// Takes the UART at COM n off the bus: its addresses read 0xFF. False when n
// is no COM port.
bool RemoveUart(int com);

// Moves the hardware on: takes what the lines received into idle receivers
// and delivers the interrupts that follow. The idle hook; tests call it too.
void ServiceMachine();

// True when every connected line wakes the program's waits when it
// changes, so that no line needs looking at until then.
bool LinesWakeOnChange();
// Takes a look at every connected line that does not wake the waits
// (Line::LooksUnchanged): true when each found nothing the machine has not
// seen yet.
bool LinesLookUnchanged();

// The parts, for tests to look inside and to inject faults; no UART for a
// number that is no COM port.
Uart8250* ComUart(int com);
Pic8259& MasterPic();

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_PC_BOARD_H_
