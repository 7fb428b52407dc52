// A clock for tests that moves only when waited on or set.
#ifndef BELLSCAN_PLATFORM_DOS_FAKE_CLOCK_TESTING_H_
#define BELLSCAN_PLATFORM_DOS_FAKE_CLOCK_TESTING_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/dos/clock.h"

namespace platform {

// Time of day in hundredths since midnight plus a day count. Waits move the
// time on and roll the date over at midnight.
class FakeClock final : public Clock {
 public:
  DosTime TimeOfDay() override;
  DosDate Date() override;
  void SleepMs(unsigned ms) override;
  void SleepThrough(unsigned ms) override { through_ms.push_back(ms); }
  // Time since the clock was made, moved on with the time of day.
  std::int64_t MonotonicNs() override { return monotonic_ms_ * 1'000'000; }

  void SetTime(int hour, int minute, int second, int hundredths = 0);
  void SetDate(int year, int month, int day, int weekday);
  // Moves time on by ms, carrying into the date.
  void Advance(std::int64_t ms);

  std::int64_t slept_ms = 0;  // total of all SleepMs calls
  long sleeps = 0;
  // Called after every SleepMs, for tests that act at a moment of the run.
  std::function<void()> on_sleep;
  // Moves time on by this many ms at every reading of the time of day, to
  // stand for the time the work between waits takes.
  int ms_per_reading = 0;
  // Every stretch a wait was allowed to sleep through, in order.
  std::vector<unsigned> through_ms;

 private:
  std::int64_t ms_of_day_ = 0;
  std::int64_t monotonic_ms_ = 0;
  DosDate date_{2026, 12, 22, 2};
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_FAKE_CLOCK_TESTING_H_
