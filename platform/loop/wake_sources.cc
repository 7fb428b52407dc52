/*
 * Adapts function-pointer handlers with a context pointer to TheLoop(), keeping no state of its
 * own.
 */
#include "platform/loop/wake_sources.h"

#include <cstdint>

#include "platform/loop/event_loop.h"

namespace platform {

bool AddWakeSource(int fd, short events, WakeHandler handler, void* context,
                   EventLoop::Seen seen) {
  if (handler == nullptr) return false;
  // Going through uint16_t keeps a negative short from spreading its sign bit into the upper bits
  // of a wider mask.
  return TheLoop().Watch(
      fd, static_cast<std::uint16_t>(events),
      [fd, handler, context](std::uint32_t ready) {
        handler(fd, static_cast<short>(ready), context);
      },
      seen);
}

void SetWakeSourceEvents(int fd, short events) {
  TheLoop().Modify(fd, static_cast<std::uint16_t>(events));
}

void RemoveWakeSource(int fd) { TheLoop().Unwatch(fd); }

bool ServiceWakeSources() { return TheLoop().RunReady(); }

}  // namespace platform
