// The serial port driver: four 8250-family UARTs, COM1 to COM4, under
// interrupt control, programmed through the PC's I/O ports.
#ifndef BELLSCAN_SERIAL_COM_H_
#define BELLSCAN_SERIAL_COM_H_

#include <cstdint>

// 1 to 4, standing for COM1 to COM4.
using PortNumber = std::uint8_t;

inline constexpr int ComPortCount = 4;
inline constexpr std::uint16_t ComBaseTable[ComPortCount + 1] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::uint8_t ComIrqTable[ComPortCount + 1] = {0, 4, 3, 4, 3};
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

#endif  // BELLSCAN_SERIAL_COM_H_
