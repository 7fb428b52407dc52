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

// A wall clock (nanoseconds since the epoch) read in a zone: one of the
// fixed offset utc_offset_s, whatever the system's zone is, or with
// system_zone the system's rules (TZ), summer time and all. Waits move the
// time on; the local date follows.
class FakeClock final : public Clock {
 public:
  LocalTime Now() override;
  // Time since the clock was made, moved on with the wall clock.
  std::int64_t MonotonicNs() override { return monotonic_ns_; }
  // The second in the clock's zone.
  std::optional<LocalTime> LocalAt(std::int64_t wall_s) override;
  // Looks at the loop's descriptors without waiting; with none ready, moves
  // the time on to `until` (never further: the stretch to `may_sleep_to` is
  // only noted in through_ms), calls on_sleep and looks again. A wait with
  // no end and nothing ready comes back at once with 0: nothing would ever
  // end it.
  int Wait(int epoll_fd, epoll_event* ready, int max, std::int64_t until,
           std::int64_t may_sleep_to) override;
  // Counts the waits the loop let look at its set after the sleep, then
  // waits as Wait does.
  int SleepThenLook(int epoll_fd, epoll_event* ready, int max, std::int64_t until,
                    std::int64_t may_sleep_to, bool look) override {
    ++clock_sleeps;
    if (look) ++looked_after_sleeps;
    return Wait(epoll_fd, ready, max, until, may_sleep_to);
  }

  // The local time of day and the local date, by the zone's offset at the
  // clock's moment; the weekday is the calendar's (callers name it to be
  // read). In the hour that repeats at the end of summer time, SetWall
  // says which moment is meant.
  void SetTime(int hour, int minute, int second, int hundredths = 0);
  void SetDate(int year, int month, int day, int weekday);
  void SetWall(std::int64_t wall_s, int hundredths = 0);
  // Moves time on by ms, carrying into the date.
  void Advance(std::int64_t ms);

  long utc_offset_s = 0;     // east of UTC
  bool system_zone = false;  // the system's rules instead of utc_offset_s
  std::int64_t slept_ms = 0;  // total time the waits moved the clock on
  long sleeps = 0;            // waits that moved it
  long clock_only_sleeps = 0;  // of those, the ones not asked the loop's set
  long clock_sleeps = 0;  // waits the loop let sleep on the clock (SleepThenLook)
  long looked_after_sleeps = 0;  // of those, the ones told to look at the set after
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
  // Now() without the time the reading stands for.
  LocalTime Read();
  void AdvanceNs(std::int64_t ns);

  // Midnight UTC of 2026-12-22, a Tuesday.
  std::int64_t wall_ns_ = 1'797'897'600LL * 1'000'000'000;
  std::int64_t monotonic_ns_ = 0;
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_FAKE_CLOCK_TESTING_H_
