// The older, C-style face of the event loop's descriptor watching, kept for
// the code written against it: each call forwards to TheLoop() (see
// platform/loop/event_loop.h). New code uses EventLoop::Watch directly.
#ifndef BELLSCAN_PLATFORM_LOOP_WAKE_SOURCES_H_
#define BELLSCAN_PLATFORM_LOOP_WAKE_SOURCES_H_

#include <poll.h>

#include "platform/loop/event_loop.h"

namespace platform {

// revents as poll gives them (POLLIN, POLLOUT, POLLHUP, POLLERR); epoll's
// values are the same.
using WakeHandler = void (*)(int fd, short revents, void* context);

// Watches fd for events (POLLIN, POLLOUT) from now on; a descriptor already
// watched gets the new events and handler. False when the kernel refuses
// (TheLoop().Error() says why).
// How soon its readiness is to be seen: EventLoop::Seen.
bool AddWakeSource(int fd, short events, WakeHandler handler, void* context,
                   EventLoop::Seen seen = EventLoop::Seen::kAtOnce);
// Changes what is watched for, e.g. POLLOUT only while output waits.
void SetWakeSourceEvents(int fd, short events);
// Forgets fd; call before closing it. Safe from inside a handler.
void RemoveWakeSource(int fd);

// Looks without waiting and runs the handlers of those ready now (and the
// timers due). True when any was.
bool ServiceWakeSources();

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_LOOP_WAKE_SOURCES_H_
