// Descriptors whose readiness can change what the program does: a socket to
// a remote modem or a broker, a finished child. The program's waits end
// when one of them is ready, and its handler runs afterwards on the
// program's own thread, never inside a signal handler.
#ifndef BELLSCAN_PLATFORM_DOS_WAKE_SOURCES_H_
#define BELLSCAN_PLATFORM_DOS_WAKE_SOURCES_H_

#include <poll.h>

namespace platform {

// revents as poll gives them (POLLIN, POLLOUT, POLLHUP, POLLERR).
using WakeHandler = void (*)(int fd, short revents, void* context);

// The keyboard, a host line or a socket to a remote modem, the broker's
// socket and its timer, and the ring commands' output and pidfds, with room
// to spare: a source that finds the table full is not watched at all.
inline constexpr int kMaxWakeSources = 16;

// Watches fd for events (POLLIN, POLLOUT) from now on; a descriptor already
// watched gets the new events and handler. False when the table is full.
bool AddWakeSource(int fd, short events, WakeHandler handler, void* context);
// Changes what is watched for, e.g. POLLOUT only while output waits.
void SetWakeSourceEvents(int fd, short events);
// Forgets fd; call before closing it. Safe from inside a handler.
void RemoveWakeSource(int fd);
void RemoveAllWakeSources();  // for tests

// For a wait: fills fds with the watched descriptors (at most max) and
// returns how many.
int WakeSourcePollFds(pollfd* fds, int max);
// After a wait's poll: runs the handler of every descriptor in fds that
// poll found ready.
void DispatchWakeSources(const pollfd* fds, int count);
// The same descriptors kept in one epoll set, for a wait that sleeps on
// them all in one call without handing them to the kernel again each
// time; -1 when there is none. A descriptor added to it directly (the
// clock's own wake-up) is the adder's to tell apart in what it returns.
int WakeSourcesEpoll();

// Looks without waiting and runs the handlers of those ready now. True
// when any was.
bool ServiceWakeSources();
bool HasWakeSources();

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_WAKE_SOURCES_H_
