/*
 * Keeps a wall time and a monotonic time in nanoseconds, and moves both by the same step whenever
 * a wait, a reading or Advance lets time pass. SetTime, SetDate and SetWall change the wall time
 * alone, so deadlines on the monotonic time stay where they were. Local readings come from
 * calendar arithmetic on a fixed offset, or from the base class when system_zone is set.
 */
#include "platform/dos/fake_clock_testing.h"

#include <sys/epoll.h>

#include <algorithm>

namespace platform {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000 * kNsPerMs;
constexpr std::int64_t kDaySeconds = 86'400;

// a / b rounded down, for times before the epoch too.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// The day count from 1970-01-01 of a civil date, in eras of 400 years.
std::int64_t DaysFromCivil(int year, int month, int day) {
  // Years are counted from March, which puts the leap day last: January 2026 belongs to 2025.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Days since 1 March: 22 December has month number 9, so (153 * 9 + 2) / 5 = 275, and 275 + 22 -
  // 1 = 296.
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

// The local reading of `local_s` seconds since the epoch of local time.
LocalTime CivilOf(std::int64_t local_s) {
  const std::int64_t days = FloorDiv(local_s, kDaySeconds);
  // Rounding the day down keeps this within 0 to 86399 before the epoch too: -1 is day -1, second
  // 86399.
  const std::int64_t second = local_s - days * kDaySeconds;
  const std::int64_t z = days + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t doe = z - era * 146'097;
  // The leap days come out before the division by 365; otherwise day 1460, a 29 February, would
  // open year 4 instead of closing year 3.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  // 1970-01-01 was a Thursday.
  const int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);
  LocalTime at;
  at.date = DosDate{year, month, day, weekday};
  at.time = DosTime{static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
                    static_cast<int>(second % 60), 0};
  return at;
}

}  // namespace

std::optional<LocalTime> FakeClock::LocalAt(std::int64_t wall_s) {
  if (system_zone) return Clock::LocalAt(wall_s);
  LocalTime at = CivilOf(wall_s + utc_offset_s);
  at.wall_s = wall_s;
  at.utc_offset_s = utc_offset_s;
  return at;
}

LocalTime FakeClock::Read() {
  const std::int64_t wall_s = FloorDiv(wall_ns_, kNsPerSecond);
  LocalTime now = LocalAt(wall_s).value_or(LocalTime{});
  now.time.hundredths = static_cast<int>((wall_ns_ - wall_s * kNsPerSecond) / (10 * kNsPerMs));
  return now;
}

LocalTime FakeClock::Now() {
  // The reading is taken before the time moves, so the work it stands for shows only in the next
  // one. SetTime and SetDate use Read, which moves nothing.
  const LocalTime now = Read();
  if (ms_per_reading > 0) Advance(ms_per_reading);
  return now;
}

int FakeClock::Wait(int epoll_fd, epoll_event* ready, int max, std::int64_t until,
                    std::int64_t may_sleep_to) {
  // A timeout of 0 only looks; a negative epoll_fd means a wait on the clock alone.
  const int n = epoll_fd >= 0 ? ::epoll_wait(epoll_fd, ready, max, 0) : 0;
  if (n != 0 || until == kNever || until <= monotonic_ns_) return n;
  if (may_sleep_to > until) {
    through_ms.push_back(may_sleep_to == kNever ? kNoEnd
                                                : static_cast<unsigned>(
                                                      (may_sleep_to - monotonic_ns_) / kNsPerMs));
  }
  std::int64_t to = until;
  if (sleeps_through) {
    // The wake-up may shorten the stretch but not the wait itself: with a deadline at 2 s and
    // leave to sleep to 10 s, a wake-up at 6 s ends it at 6 s, one at 1 s ends it at 2 s.
    to = std::max(until, std::min(may_sleep_to, wake_at_ns));
    if (to == kNever) to = until;
  }
  const std::int64_t step = to - monotonic_ns_;
  slept_ms += step / kNsPerMs;
  ++sleeps;
  if (epoll_fd < 0) ++clock_only_sleeps;
  AdvanceNs(step);
  // Runs after the time has moved and before the second look, so a descriptor the hook makes ready
  // is returned by this same wait.
  if (on_sleep) on_sleep();
  return epoll_fd >= 0 ? ::epoll_wait(epoll_fd, ready, max, 0) : 0;
}

void FakeClock::SetTime(int hour, int minute, int second, int hundredths) {
  const LocalTime now = Read();
  const std::int64_t local_day = DaysFromCivil(now.date.year, now.date.month, now.date.day);
  SetWall(local_day * kDaySeconds + (hour * 60 + minute) * 60 + second - now.utc_offset_s,
          hundredths);
}

void FakeClock::SetDate(int year, int month, int day, int weekday) {
  (void)weekday;
  const LocalTime now = Read();
  const std::int64_t second_of_day = (now.time.hour * 60 + now.time.minute) * 60 + now.time.second;
  const std::int64_t ns_in_second = wall_ns_ - FloorDiv(wall_ns_, kNsPerSecond) * kNsPerSecond;
  wall_ns_ = (DaysFromCivil(year, month, day) * kDaySeconds + second_of_day -
              now.utc_offset_s) * kNsPerSecond + ns_in_second;
}

void FakeClock::SetWall(std::int64_t wall_s, int hundredths) {
  wall_ns_ = wall_s * kNsPerSecond + hundredths * 10 * kNsPerMs;
}

void FakeClock::Advance(std::int64_t ms) { AdvanceNs(ms * kNsPerMs); }

void FakeClock::AdvanceNs(std::int64_t ns) {
  monotonic_ns_ += ns;
  wall_ns_ += ns;
}

}  // namespace platform
