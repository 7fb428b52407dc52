// The system clock: local time and date from the kernel, waits on the
// monotonic clock.
#ifndef BELLSCAN_PLATFORM_SYSTEM_CLOCK_H_
#define BELLSCAN_PLATFORM_SYSTEM_CLOCK_H_

#include <cstdint>

#include "platform/clock.h"

namespace platform {

class SystemClock final : public Clock {
 public:
  DosTime TimeOfDay() override;
  DosDate Date() override;
  void SleepMs(unsigned ms) override;

  // The deadline pacing on its own, over nanoseconds of the monotonic clock:
  // given the last deadline and now, the next deadline to sleep to. A wait
  // that starts late by more than the slack starts afresh from now, so a
  // long stall is not followed by a burst of waits that return at once.
  static std::int64_t NextDeadline(std::int64_t last_deadline, std::int64_t now,
                                   std::int64_t wait);

 private:
  std::int64_t deadline_ = 0;
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_SYSTEM_CLOCK_H_
