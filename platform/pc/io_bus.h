// The PC's I/O address space. Devices claim address ranges; an address
// nobody claims reads 0xFF (the floating ISA bus) and ignores writes.
#ifndef BELLSCAN_PLATFORM_PC_IO_BUS_H_
#define BELLSCAN_PLATFORM_PC_IO_BUS_H_

#include <cstdint>

namespace platform {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // offset counts from the start of the device's range.
  virtual std::uint8_t In(std::uint16_t offset) = 0;
  virtual void Out(std::uint16_t offset, std::uint8_t value) = 0;
};

// Puts a device on count addresses from base. Ranges must not overlap.
void MapIo(std::uint16_t base, std::uint16_t count, IoDevice* device);

// Runs after every write: the board has the processor take what the write
// raised there.
using BusWriteHook = void (*)();
void SetBusWriteHook(BusWriteHook hook);

}  // namespace platform

std::uint8_t PortIn(std::uint16_t address);
// A write may raise an interrupt request; the processor takes it at once
// when its interrupt flag is set.
void PortOut(std::uint16_t address, std::uint8_t value);

#endif  // BELLSCAN_PLATFORM_PC_IO_BUS_H_
