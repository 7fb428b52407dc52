/*
 * Routes a port access to the device whose range holds the address, handing it the offset from
 * that range's start. Ranges are searched in the order they were mapped, and devices are never
 * deleted here.
 */
#include "platform/pc/io_bus.h"


namespace platform {
namespace {

struct Range {
  std::uint16_t base = 0;
  std::uint16_t count = 0;
  IoDevice* device = nullptr;
};

constexpr int kMaxRanges = 16;
Range ranges[kMaxRanges];
int range_count = 0;
BusWriteHook after_write = nullptr;

const Range* Find(std::uint16_t address) {
  for (int i = 0; i < range_count; ++i) {
    const Range& r = ranges[i];
    // The lower bound must be tested too: the subtraction is done in int, so an address below base
    // gives a negative offset, which is also less than count.
    if (address >= r.base && address - r.base < r.count) return &r;
  }
  return nullptr;
}

}  // namespace

void MapIo(std::uint16_t base, std::uint16_t count, IoDevice* device) {
  if (range_count < kMaxRanges) ranges[range_count++] = Range{base, count, device};
}

void SetBusWriteHook(BusWriteHook hook) { after_write = hook; }

}  // namespace platform

[[gnu::hot]] std::uint8_t PortIn(std::uint16_t address) {
  const platform::Range* r = platform::Find(address);
  if (r == nullptr) return 0xFF;
  return r->device->In(static_cast<std::uint16_t>(address - r->base));
}

void PortOut(std::uint16_t address, std::uint8_t value) {
  const platform::Range* r = platform::Find(address);
  if (r == nullptr) return;
  r->device->Out(static_cast<std::uint16_t>(address - r->base), value);
  // Runs last, so the hook sees the state the device's Out left behind. A write to an unclaimed
  // address has already returned and never gets here.
  if (platform::after_write != nullptr) platform::after_write();
}
