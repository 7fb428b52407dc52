// A clock for tests that moves only when waited on or set. It drives the
// same event loop as the system clock: the loop asks it to let time pass,
// and it moves its time to the wait's deadline at once unless a descriptor
// of the loop is ready already.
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
  LocalTime Now() override;
  // Time since the clock was made, moved on with the time of day.
  std::int64_t MonotonicNs() override { return monotonic_ns_; }
  // The second in a zone of the fixed offset utc_offset_s, whatever the
  // system's zone is.
  std::optional<ZonedTime> LocalAt(std::int64_t wall_s) override;
  // Looks at the loop's descriptors without waiting; with none ready, moves
  // the time on to `until` (never further: the stretch to `may_sleep_to` is
  // only noted in through_ms), calls on_sleep and looks again. A wait with
  // no end and nothing ready comes back at once with 0: nothing would ever
  // end it.
  int Wait(int epoll_fd, epoll_event* ready, int max, std::int64_t until,
           std::int64_t may_sleep_to) override;

  void SetTime(int hour, int minute, int second, int hundredths = 0);
  void SetDate(int year, int month, int day, int weekday);
  // Moves time on by ms, carrying into the date.
  void Advance(std::int64_t ms);

  long utc_offset_s = 0;     // east of UTC, for LocalAt
  std::int64_t slept_ms = 0;  // total time the waits moved the clock on
  long sleeps = 0;            // waits that moved it
  // Called after every wait that moved the time, for tests that act at a
  // moment of the run.
  std::function<void()> on_sleep;
  // Moves time on by this many ms at every reading of the time of day, to
  // stand for the time the work between waits takes.
  int ms_per_reading = 0;
  // Every stretch a wait was allowed to sleep through, in ms from the
  // wait's start, in order; one with no end of its own is kNoEnd.
  std::vector<unsigned> through_ms;
  static constexpr unsigned kNoEnd = ~0u;
  // Sleeps on through the stretch (to may_sleep_to), as the system clock
  // does when nothing wakes it, instead of stopping at the wait's deadline.
  bool sleeps_through = false;
  // With sleeps_through: a stretch ends here (monotonic ns) at the latest,
  // as if something woke the program then; on_sleep may make it so (set a
  // line's inputs, WakeSleeper). Moved on by the test; kNever: none, and a
  // stretch with no end stops at its wait's deadline.
  std::int64_t wake_at_ns = kNever;

 private:
  void AdvanceNs(std::int64_t ns);

  std::int64_t ns_of_day_ = 0;
  std::int64_t monotonic_ns_ = 0;
  DosDate date_{2026, 12, 22, 2};
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_FAKE_CLOCK_TESTING_H_
