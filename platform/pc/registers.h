// What the PC's serial hardware and the programs that drive it agree on:
// the COM port numbers, the 8250 UART's registers and their bits, and the
// master 8259's ports. The chip models and the driver both spell them from
// here, so a register is known by one name everywhere.
#ifndef BELLSCAN_PLATFORM_PC_REGISTERS_H_
#define BELLSCAN_PLATFORM_PC_REGISTERS_H_

#include <cstdint>

#include "platform/cycle_tables.h"

namespace platform {

// COM1 to ComPortCount; port numbers outside are no port at all.
inline constexpr int ComPortCount = 4;
constexpr bool IsComPort(int n) { return n >= 1 && n <= ComPortCount; }

// Where the PC puts each COM port (index 1 to ComPortCount; 0 is none): the
// UART's I/O base address and the 8259 input its interrupt raises. The
// board is wired from this table and the driver programs the same one.
CYCLE_TABLE inline constexpr std::uint16_t ComBaseTable[ComPortCount + 1] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::uint8_t ComIrqTable[ComPortCount + 1] = {0, 4, 3, 4, 3};

namespace uart {

// Register offsets from the UART's base address. DLL and DLM take the
// places of RBR/THR and IER while LCR's DLAB bit is set.
inline constexpr std::uint8_t kRbr = 0;  // received byte (read)
inline constexpr std::uint8_t kThr = 0;  // byte to send (write)
inline constexpr std::uint8_t kDll = 0;  // divisor latch, low byte
inline constexpr std::uint8_t kIer = 1;
inline constexpr std::uint8_t kDlm = 1;  // divisor latch, high byte
inline constexpr std::uint8_t kIir = 2;
inline constexpr std::uint8_t kLcr = 3;
inline constexpr std::uint8_t kMcr = 4;
inline constexpr std::uint8_t kLsr = 5;
inline constexpr std::uint8_t kMsr = 6;
inline constexpr std::uint8_t kScr = 7;

// IER: the interrupt sources enabled.
inline constexpr std::uint8_t kIerReceived = 0x01;
inline constexpr std::uint8_t kIerTransmitterEmpty = 0x02;
inline constexpr std::uint8_t kIerLineStatus = 0x04;
inline constexpr std::uint8_t kIerModemStatus = 0x08;

// IIR: bit 0 set when nothing is pending, else bits 1-2 name the source.
inline constexpr std::uint8_t kIirNonePending = 0x01;
inline constexpr std::uint8_t kIirModemStatus = 0x00;
inline constexpr std::uint8_t kIirTransmitterEmpty = 0x02;
inline constexpr std::uint8_t kIirReceived = 0x04;
inline constexpr std::uint8_t kIirLineStatus = 0x06;
// The 8250's identification bits; a 16550's FIFO bits lie above them.
inline constexpr std::uint8_t kIirIdMask = 0x07;

// LCR: data bits (code = bits - 5), stop bits, parity, divisor access.
inline constexpr std::uint8_t kLcrDataBitsMask = 0x03;
inline constexpr std::uint8_t kLcrDataBits8 = 0x03;
inline constexpr std::uint8_t kLcrTwoStopBits = 0x04;
inline constexpr std::uint8_t kLcrParityOdd = 0x08;
inline constexpr std::uint8_t kLcrParityEven = 0x18;
inline constexpr std::uint8_t kLcrParityMark = 0x28;
inline constexpr std::uint8_t kLcrParitySpace = 0x38;
inline constexpr std::uint8_t kLcrStickParity = 0x20;
// The three parity bits together: enable, even, stick.
inline constexpr std::uint8_t kLcrParityMask = 0x38;
inline constexpr std::uint8_t kLcrDlab = 0x80;

// MCR: the modem-control outputs and the loop-back test mode.
inline constexpr std::uint8_t kMcrDtr = 0x01;
inline constexpr std::uint8_t kMcrRts = 0x02;
inline constexpr std::uint8_t kMcrOut1 = 0x04;
inline constexpr std::uint8_t kMcrOut2 = 0x08;  // gates the interrupt output on the PC
inline constexpr std::uint8_t kMcrLoopback = 0x10;

// LSR.
inline constexpr std::uint8_t kLsrDataReady = 0x01;
inline constexpr std::uint8_t kLsrOverrun = 0x02;
inline constexpr std::uint8_t kLsrErrors = 0x1E;  // overrun, parity, framing, break
inline constexpr std::uint8_t kLsrThre = 0x20;    // THR empty
inline constexpr std::uint8_t kLsrTemt = 0x40;    // transmitter empty

// MSR: change bits below, input levels above.
inline constexpr std::uint8_t kMsrDcts = 0x01;
inline constexpr std::uint8_t kMsrDdsr = 0x02;
inline constexpr std::uint8_t kMsrTeri = 0x04;  // RI's trailing edge
inline constexpr std::uint8_t kMsrDdcd = 0x08;
inline constexpr std::uint8_t kMsrDeltas = 0x0F;
inline constexpr std::uint8_t kMsrCts = 0x10;
inline constexpr std::uint8_t kMsrDsr = 0x20;
inline constexpr std::uint8_t kMsrRi = 0x40;
inline constexpr std::uint8_t kMsrDcd = 0x80;

}  // namespace uart

namespace pic {

// The master 8259 on the PC's I/O bus.
inline constexpr std::uint16_t kCommandPort = 0x20;
inline constexpr std::uint16_t kMaskPort = 0x21;  // bit n set masks line n
// Written to the command port: ends the interrupt in service.
inline constexpr std::uint8_t kNonSpecificEoi = 0x20;
// Line n raises vector kVectorBase + n, as the BIOS programs the chip.
inline constexpr std::uint8_t kVectorBase = 8;

}  // namespace pic
}  // namespace platform

#endif  // BELLSCAN_PLATFORM_PC_REGISTERS_H_
