// The system clock: local time and date from the kernel, waits on the
// monotonic clock in one epoll wait.
#ifndef BELLSCAN_PLATFORM_DOS_SYSTEM_CLOCK_H_
#define BELLSCAN_PLATFORM_DOS_SYSTEM_CLOCK_H_

#include <cstdint>

#include "platform/dos/clock.h"

namespace platform {

class SystemClock final : public Clock {
 public:
  SystemClock();
  LocalTime Now() override;
  std::int64_t MonotonicNs() override;
  // Sleeps in epoll_pwait2 to `may_sleep_to` (to the nanosecond; epoll_pwait
  // to the millisecond on kernels without it).
  int Wait(int epoll_fd, epoll_event* ready, int max, std::int64_t until,
           std::int64_t may_sleep_to) override;
  // Sleeps in clock_nanosleep to `may_sleep_to`, then asks the set without
  // waiting if the sleep was cut short or `look` asks; as Wait where a
  // handler cannot end that sleep safely.
  int SleepThenLook(int epoll_fd, epoll_event* ready, int max, std::int64_t until,
                    std::int64_t may_sleep_to, bool look) override;
};

// Makes every wait of the system clock spin on the clock until its
// deadline, as a DOS busy wait does, instead of sleeping; what became ready
// meanwhile is looked at when the deadline comes. Off unless the start-up
// turns it on before the first wait.
void SetSpinningWaits(bool spin);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_SYSTEM_CLOCK_H_
