// The system clock: local time and date from the kernel, waits on the
// monotonic clock.
#ifndef BELLSCAN_PLATFORM_DOS_SYSTEM_CLOCK_H_
#define BELLSCAN_PLATFORM_DOS_SYSTEM_CLOCK_H_

#include <cstdint>

#include "platform/dos/clock.h"

namespace platform {

class SystemClock final : public Clock {
 public:
  DosTime TimeOfDay() override;
  DosDate Date() override;
  SystemClock();
  void SleepMs(unsigned ms) override;
  void SleepThrough(unsigned ms) override { through_ns_ = ms * 1'000'000LL; }
  bool WatchesWakeSources() const override { return true; }

  // The deadline pacing on its own, over nanoseconds of the monotonic clock:
  // given the last deadline, the time the last wait slept to (later than the
  // deadline when it slept through) and now, the next deadline. A wait that
  // starts late by more than the slack starts afresh from now, so a long
  // stall is not followed by a burst of waits that return at once.
  static std::int64_t NextDeadline(std::int64_t last_deadline, std::int64_t slept_until,
                                   std::int64_t now, std::int64_t wait);

 private:
  // The one wait of the program: one epoll wait on the wake-up descriptor
  // and every wake source, until the time given or until one of them is ready
  // or a signal comes. Runs the handlers of the sources found ready. True
  // when woken before the time.
  bool WaitOnSources(std::int64_t until);

  std::int64_t deadline_ = 0;
  std::int64_t slept_until_ = 0;
  std::int64_t through_ns_ = 0;
};

// Makes every wait of the system clock spin on the clock until its
// deadline, as a DOS busy wait does, instead of sleeping. Off unless the
// start-up turns it on before the first wait.
void SetSpinningWaits(bool spin);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_SYSTEM_CLOCK_H_
