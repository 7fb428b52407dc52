// Time of day, date and waiting: the one interface to time. The program runs
// on the system clock; tests install a fake whose waits move its time on.
#ifndef BELLSCAN_PLATFORM_DOS_CLOCK_H_
#define BELLSCAN_PLATFORM_DOS_CLOCK_H_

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
  // While nothing that the program watches can change without a wake-up
  // (WakeSleeper), a wait may sleep past its deadline by up to ms, until
  // woken; the waits that follow then return at once until their deadlines
  // catch up. Many short waits so cost one wake-up instead of many, and add
  // up to the same time. 0 (the default) sleeps to each deadline.
  virtual void AllowSleepAhead(unsigned ms) { (void)ms; }
  // Lays the grid on which sleeping ahead ends from the last deadline, so
  // that a run of waits from here whose length is a multiple of the lead
  // ends on its own deadline, not up to a lead later.
  virtual void AlignSleepAhead() {}
};

// Ends a wait that sleeps ahead, now or as soon as one starts. Safe to call
// from a signal handler.
void WakeSleeper();

// The program-wide clock: the system's until a test installs another.
Clock& TheClock();
void SetClock(Clock* clock);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_CLOCK_H_
