// The serial port driver: four 8250-family UARTs, COM1 to COM4, under
// interrupt control, programmed through the PC's I/O ports.
#ifndef BELLSCAN_SERIAL_COM_H_
#define BELLSCAN_SERIAL_COM_H_

#include <cstdint>

#include "platform/pc/cpu.h"
#include "platform/pc/registers.h"

// 1 to 4, standing for COM1 to COM4.
using PortNumber = std::uint8_t;

// The PC's COM ports, their addresses and interrupt lines: the board's own
// table (platform/pc/registers.h), which the driver programs.
using platform::ComBaseTable;
using platform::ComIrqTable;
using platform::ComPortCount;
using platform::IsComPort;
inline constexpr std::uint8_t UartTestBytes[2] = {0x0F, 0xF1};

// Status flags.
inline constexpr std::uint8_t RxEmpty = 0x01;
inline constexpr std::uint8_t RxFull = 0x02;
inline constexpr std::uint8_t TxEmpty = 0x04;
inline constexpr std::uint8_t TxFull = 0x08;
inline constexpr std::uint8_t RxOverflow = 0x10;
inline constexpr std::uint8_t TxOverflow = 0x20;
inline constexpr std::uint8_t TxHeldByCts = 0x40;
inline constexpr std::uint8_t TxHeldByXoff = 0x80;

// Options flags.
inline constexpr std::uint8_t RtsFlow = 0x01;
inline constexpr std::uint8_t CtsFlow = 0x02;
inline constexpr std::uint8_t XonXoffFlow = 0x04;
inline constexpr std::uint8_t AnswerQuery = 0x80;

struct PortState {
  std::uint8_t* RxBuffer = nullptr;
  std::uint8_t* TxBuffer = nullptr;
  std::uint16_t RxWriteIndex = 0;
  std::uint16_t TxWriteIndex = 0;
  std::uint16_t RxReadIndex = 0;
  std::uint16_t TxReadIndex = 0;
  std::uint16_t RxSize = 0;
  std::uint16_t TxSize = 0;
  std::uint16_t RxLowWater = 0;
  std::uint16_t RxHighWater = 0;
  std::uint8_t XonChar = 17;
  std::uint8_t XoffChar = 19;
  std::uint8_t Status = RxEmpty | TxEmpty;
  std::uint8_t Options = 0;
  std::uint8_t QueryMatch = 0;
  bool IsOpen = false;
};

// Indexed by port number; entry 0 is unused.
extern PortState Ports[ComPortCount + 1];

// The handler that was on each interrupt line's vector (lines 1 to 4,
// entry 0 unused) before the driver took the line; null while it does not
// hold the line.
extern platform::InterruptHandler SavedHandler[ComPortCount + 1];

// The terminal query that AnswerQuery answers, and the answer, which ends at
// its zero byte.
inline constexpr std::uint8_t QueryPattern[3] = {0x1B, 0x5B, 0x63};
inline constexpr std::uint8_t QueryReply[6] = {0x1B, 0x5B, 0x38, 0x32, 0x30, 0x00};

// The I/O address of a UART register (platform::uart::kRbr to kScr) of port
// 1 to ComPortCount.
inline std::uint16_t ComReg(PortNumber port, std::uint8_t reg) {
  return static_cast<std::uint16_t>(ComBaseTable[port] + reg);
}

// Ring buffers: an index names the slot used last. The next slot wraps to 0
// at the size (and so does an index left over from a larger buffer).
std::uint16_t AdvanceIndex(std::uint16_t index, std::uint16_t size);
std::uint16_t BufferCount(std::uint16_t write_index, std::uint16_t read_index,
                          std::uint16_t size);

void ComInit();
bool ComUartPresent(PortNumber port);
bool ComOpen(PortNumber port, std::uint16_t rx_size, std::uint16_t tx_size);
void ComSetLine(PortNumber port, std::int32_t rate, std::uint8_t data_bits, char parity,
                std::uint8_t stop_bits);
void ComFlush(PortNumber port, char which);
bool ComRing(PortNumber port);
void ComClose(PortNumber port);

void ComIsr();
std::uint8_t ComRead(PortNumber port);
std::uint8_t ComReadWait(PortNumber port);
void ComWrite(PortNumber port, std::uint8_t byte);
void ComWriteWait(PortNumber port, std::uint8_t byte);
void ComQueueOut(PortNumber port, std::uint8_t byte);

// Steps the handler and the byte routines share.
// Transmitter-empty interrupt on while bytes wait and nothing holds them.
void TransmitSwitch(PortNumber port);
// Drops and restores IER so the UART's interrupt output makes a fresh edge
// for anything still pending.
void IerRearm(PortNumber port);
// True for an open port 1 to ComPortCount; gives its Status and base.
bool ComCheckPort(PortNumber port, std::uint8_t& status, std::uint16_t& base);

#endif  // BELLSCAN_SERIAL_COM_H_
