/*
 * Hands out byte blocks from the heap while counting those outstanding, and can be told to fail
 * after a set number.
 */
#include "platform/pc/memory.h"

#include <new>

namespace platform {
namespace {

int allocations_left = -1;  // negative: no limit
int blocks_in_use = 0;

}  // namespace

void FailAllocationsAfter(int n) { allocations_left = n; }
int BlocksInUse() { return blocks_in_use; }

}  // namespace platform

std::uint8_t* AllocBlock(std::uint16_t size) {
  if (platform::allocations_left == 0) return nullptr;
  // A size of 0 still gets one byte, and the trailing () zeroes the block.
  auto* block = new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]();
  if (block == nullptr) return nullptr;
  // After FailAllocationsAfter(2), two successes bring this to 0, where it stays.
  if (platform::allocations_left > 0) --platform::allocations_left;
  ++platform::blocks_in_use;
  return block;
}

void FreeBlock(std::uint8_t* block, std::uint16_t /*size*/) {
  if (block == nullptr) return;
  --platform::blocks_in_use;
  delete[] block;
}
