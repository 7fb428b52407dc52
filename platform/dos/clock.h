// Time of day, date and the monotonic clock, and how time passes while the
// program waits. Every reading of time in the program goes through a Clock:
// the program runs on the system clock; tests install a fake that moves only
// when waited on or set. The waiting itself belongs to the event loop
// (platform/loop/event_loop.h), which asks the clock to let time pass.
#ifndef BELLSCAN_PLATFORM_DOS_CLOCK_H_
#define BELLSCAN_PLATFORM_DOS_CLOCK_H_

#include <cstdint>
#include <limits>
#include <optional>

struct epoll_event;

namespace platform {

// Local time as DOS gives it.
struct DosTime {
  int hour = 0;        // 0-23
  int minute = 0;      // 0-59
  int second = 0;      // 0-59
  int hundredths = 0;  // 0-99
};

// Local date as DOS gives it.
struct DosDate {
  int year = 1980;  // 1980-2099 on DOS; whatever the system says here
  int month = 1;    // 1 = January
  int day = 1;      // 1-31
  int weekday = 0;  // 0 = Sunday
};

// Date and time of day from one reading of the clock: what must agree (a
// ring's date and time) is taken from one of these, never from a Date() and
// a TimeOfDay() that midnight may fall between. The reading keeps the wall
// clock's second it was taken at and the zone's offset then: in the hour
// that repeats when summer time ends, the local time alone names two
// moments, and only these say which one it was.
struct LocalTime {
  DosDate date;
  DosTime time;
  std::int64_t wall_s = 0;  // seconds since the epoch (UTC)
  long utc_offset_s = 0;    // how far the zone is east of UTC then
};

inline constexpr double kSecondsPerDay = 86400;

// The seconds since midnight `start`, moved a day back when the reading
// `now` is below it: midnight has passed since (or the clock was set back,
// which then counts as most of a day). now minus the result is the time
// from start to now across midnight.
constexpr double DayStartBefore(double start, double now) {
  return now < start ? start - kSecondsPerDay : start;
}

// A deadline that never comes: a wait until it ends only when woken.
inline constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

class Clock {
 public:
  virtual ~Clock() = default;
  // Local date and time of day, read at once.
  virtual LocalTime Now() = 0;
  DosTime TimeOfDay() { return Now().time; }
  DosDate Date() { return Now().date; }
  // Nanoseconds on a clock that only goes forward: every deadline, timer,
  // retry and sampling time of the program counts on it.
  virtual std::int64_t MonotonicNs() = 0;
  // The wall clock's second `wall_s` (since the epoch) in local time, by
  // the zone's rules for that moment (hundredths 0); none when the system
  // cannot say. No reading of the clock: the moment is given. The system's
  // zone unless a clock has its own (the tests' fake: a fixed offset, or
  // the system's rules).
  virtual std::optional<LocalTime> LocalAt(std::int64_t wall_s);

  // Lets time pass until the monotonic clock reaches `until` (kNever: no
  // end) or a descriptor of the epoll set `epoll_fd` is ready, and fills
  // `ready` (room for `max`) with what epoll found. The wait may sleep on
  // past `until` to `may_sleep_to` (never earlier than `until`) unless
  // something becomes ready first: a clock whose time is real then saves the
  // wake-ups in between; a fake one moves only to `until`, the earliest
  // moment a real wait could come back. Returns how many descriptors are
  // ready, 0 when the time came, -1 when a signal cut the wait short. With
  // no set (`epoll_fd` -1: a sampled line's pass that leaves the set for a
  // later one, or a set the kernel would not make) the wait is on the clock
  // alone. Only the event loop calls this.
  virtual int Wait(int epoll_fd, epoll_event* ready, int max, std::int64_t until,
                   std::int64_t may_sleep_to) = 0;
  // As Wait, for a set none of whose descriptors is to be seen at once (the
  // loop's wait is a cycle long at most): a clock whose time is real may
  // sleep on the clock, ended early only by WakeSleeper and by signals
  // (SignalWhenReady), and look at the set without waiting after it when
  // something ended it early or `look` asks. The clock's sleep is the
  // kernel's cheapest.
  virtual int SleepThenLook(int epoll_fd, epoll_event* ready, int max, std::int64_t until,
                            std::int64_t may_sleep_to, bool look) {
    (void)look;
    return Wait(epoll_fd, ready, max, until, may_sleep_to);
  }
};

// Ends the event loop's current wait, now or as soon as one starts: a
// counter that the loop watches beside its descriptors, and a signal to the
// thread asleep in SleepThenLook when called on another. A sampled line's
// pass that sleeps on the clock alone is not ended by it (a signal cuts
// that sleep short by itself); the next pass takes it. Safe to call from a
// signal handler and from any thread.
void WakeSleeper();
// The descriptor WakeSleeper makes readable, for the event loop's epoll set;
// -1 if none could be made. Made before main, so that it exists before any
// signal handler does.
int WakeUpFd();
// For a signal handler installed with SA_SIGINFO that must end the loop's
// sleep on the clock at once (a ring), called with its third argument after
// WakeSleeper: the handler may have run just before the sleep began.
void EndSleepFromHandler(void* ucontext);
// Has fd raise a signal in the loop's thread whenever it becomes ready (its
// own open file: O_ASYNC belongs to it), which ends the loop's sleep on the
// clock as a wake-up does. Call on the loop's thread. False where it cannot
// (then fd is to be looked at).
bool SignalWhenReady(int fd);
// Takes note of the wake-ups so far; true when there were any.
bool TakeWakeUps();
// Whether WakeSleeper has been called since the wake-ups were last taken
// note of: read without a syscall.
bool WakeUpPending();

// The program-wide clock: the system's until a test installs another.
Clock& TheClock();
void SetClock(Clock* clock);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_CLOCK_H_
