// A watch on the event loop's epoll set, kept by a thread of its own, so
// that the loop's timed waits can sleep on the clock alone.
//
// A sleep in the set costs a wake-up several microseconds more than one on
// the clock, ten times a second with a screen and a thousand on a sampled
// line. So a timed wait sleeps in clock_nanosleep, and this thread sleeps
// in the set without a time-out: when the set becomes ready it says so and
// sends the loop's thread a signal, which ends the loop's sleep, or makes
// one about to begin begin with its deadline past. The thread wakes only
// when something is ready, and then once until the loop takes the watch up
// again; the loop then asks the set as it would have. A wait with no end
// still sleeps in the set: the thread would add nothing to it.
#ifndef BELLSCAN_PLATFORM_DOS_SET_WATCH_H_
#define BELLSCAN_PLATFORM_DOS_SET_WATCH_H_

#include <ctime>

namespace platform {

// Whether a wait on the set `epoll_fd`, made on this thread, may sleep on
// the clock alone: the watch of that set is running (made at the first
// call, on the process's main thread only, whose waits the signal can end).
// False when it could not be made; the waits then sleep in the set.
bool SetWatched(int epoll_fd);

// Whether the set became ready since the watch was last taken up: read
// without a system call.
bool SetBecameReady();

// Takes the watch up again, once the loop has asked the set and run what
// was ready: the thread looks at it afresh, and at once if something is
// still ready. False if the kernel refused; the watch is then given up.
bool RewatchSet();

// Sleeps on the monotonic clock to `until` (an absolute time) unless the
// set becomes ready first, or was already. 0 when the time came or the
// set became ready, else the error number (EINTR: another signal cut the
// sleep short).
int SleepUnlessSetReady(const timespec& until);

// The set is about to be closed: the watch lets go of it, so that another
// one made under its number is watched anew.
void ForgetWatchedSet(int epoll_fd);

// The signal that tells the loop's thread its set became ready.
int SetReadySignal();

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_SET_WATCH_H_
