// The free store for blocks of bytes, with a switch for tests to make it run
// out.
#ifndef BELLSCAN_PLATFORM_PC_MEMORY_H_
#define BELLSCAN_PLATFORM_PC_MEMORY_H_

#include <cstdint>

// A block of size bytes, or nullptr when the free store cannot supply it.
std::uint8_t* AllocBlock(std::uint16_t size);
// Gives back a block from AllocBlock with the size it was asked for.
void FreeBlock(std::uint8_t* block, std::uint16_t size);

namespace platform {

// The next n allocations succeed and every one after them fails; a negative
// n lets all succeed again.
void FailAllocationsAfter(int n);
// Blocks given out and not yet given back.
int BlocksInUse();

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_PC_MEMORY_H_
