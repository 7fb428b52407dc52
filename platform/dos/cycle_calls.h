// The calls into the kernel that every cycle makes: its wait (on the loop's
// set, or on the clock alone for a sampled line's pass), its frame and its
// clock readings.
//
// Made from the cycle's own code, not through the C library's wrappers. A
// wake-up after a long sleep finds the address translations gone as well
// as the caches, and on the virtual machines this runs on each page a
// cycle touches for the first time costs it about a microsecond: each
// wrapper is a page of the library's code (and the clock's reads the
// library's own table of the kernel's entry points on another), for a few
// instructions. So the system calls are made inline, and the clock is read
// through the kernel's own entry point (the vDSO), looked up once.
//
// Every call behaves as the library's does: -1 and errno on failure.
#ifndef BELLSCAN_PLATFORM_DOS_CYCLE_CALLS_H_
#define BELLSCAN_PLATFORM_DOS_CYCLE_CALLS_H_

#include <sys/epoll.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <ctime>

namespace platform {

// write(2).
ssize_t CycleWrite(int fd, const void* data, std::size_t size);

// epoll_pwait2(2) with no signal mask, until something is ready when
// `timeout` is null; ENOSYS on a kernel that lacks it.
int CycleWait(int epoll_fd, epoll_event* ready, int max, const timespec* timeout);

// clock_nanosleep(2) to an absolute time on `clock`: 0, or the error number
// (EINTR: a signal cut it short), as the library's.
int CycleSleepUntil(clockid_t clock, const timespec* until);

// clock_nanosleep(2) to an absolute time on the monotonic clock, unless
// `woken` is set: 0 when the time came, EINTR when `woken` was set before
// the call or a signal's handler ran during it, or the error number. A
// handler that runs after `woken` was looked at and before the call starts
// would otherwise go unseen until the time came: handlers that must end
// the sleep pass their context to CutCycleSleepShort, which moves the
// interrupted program past the call. Only where CycleSleepCanBeCut says so.
int CycleSleepUnlessWoken(const timespec* until, const std::atomic<bool>* woken);
bool CycleSleepCanBeCut();
// For a signal handler installed with SA_SIGINFO, with its third argument:
// when the handler interrupted CycleSleepUnlessWoken before its call into
// the kernel, that comes back EINTR at once when the handler returns.
void CutCycleSleepShort(void* ucontext);
// Where the sleep's look and its call into the kernel lie, for a test.
struct CycleSleepSpan {
  const void* first = nullptr;  // the look at `woken`
  const void* call = nullptr;   // the system call instruction
  const void* after = nullptr;  // just past it
};
CycleSleepSpan CycleSleepCode();

// clock_gettime(2), which cannot fail for the clocks this program reads.
void CycleClock(clockid_t clock, timespec* at);

// Whether the clock is read through the vDSO's entry point, not the C
// library's (which a static program or a valgrind run falls back to).
bool CycleClockIsDirect();

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_CYCLE_CALLS_H_
