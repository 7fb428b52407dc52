// Time of day, date and waiting: the one interface to time. The program runs
// on the system clock; tests install a fake whose waits move its time on.
#ifndef BELLSCAN_PLATFORM_DOS_CLOCK_H_
#define BELLSCAN_PLATFORM_DOS_CLOCK_H_

#include <cstdint>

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

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DosTime TimeOfDay() = 0;
  virtual DosDate Date() = 0;
  // Waits ms milliseconds, paced to absolute deadlines so that many short
  // waits add up to their sum rather than to their sum plus every wake-up's
  // overshoot. Signals do not cut a wait short.
  virtual void SleepMs(unsigned ms) = 0;
  // The next wait may sleep on past its deadline to the end of a stretch of
  // ms milliseconds from where it starts, unless something wakes it first
  // (WakeSleeper, a signal, a wake source); the waits that follow it then
  // return at once until their deadlines catch up, so that many short waits
  // cost one wake-up and still add up to the same time. Given once per
  // wait, just before it; 0 (the default) sleeps to the deadline.
  virtual void SleepThrough(unsigned ms) { (void)ms; }
  // True when the waits themselves watch the wake sources and run their
  // handlers; otherwise whoever waits must look at them.
  virtual bool WatchesWakeSources() const { return false; }
  // Nanoseconds on a clock that only goes forward: the one the waits pace
  // themselves on, and every retry and sampling time of the program.
  virtual std::int64_t MonotonicNs();
};

// Ends a wait that sleeps through, now or as soon as one starts. Safe to
// call from a signal handler and from any thread.
void WakeSleeper();

// The program-wide clock: the system's until a test installs another.
Clock& TheClock();
void SetClock(Clock* clock);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_CLOCK_H_
