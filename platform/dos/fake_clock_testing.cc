#include "platform/dos/fake_clock_testing.h"

#include <sys/epoll.h>

#include <algorithm>

namespace platform {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerDay = 86'400'000 * kNsPerMs;

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<ZonedTime> FakeClock::LocalAt(std::int64_t wall_s) {
  const std::int64_t local = wall_s + utc_offset_s;
  std::int64_t days = local / 86'400;
  std::int64_t second = local % 86'400;
  if (second < 0) {
    second += 86'400;
    --days;
  }
  // The civil date of a day count from 1970-01-01 (a Thursday), in eras
  // of 400 years.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  const int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);
  ZonedTime at;
  at.local.date = DosDate{year, month, day, weekday};
  at.local.time = DosTime{static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
                          static_cast<int>(second % 60), 0};
  at.utc_offset_s = utc_offset_s;
  return at;
}

LocalTime FakeClock::Now() {
  const std::int64_t t = ns_of_day_ / kNsPerMs;
  const LocalTime now{date_, DosTime{static_cast<int>(t / 3'600'000),
                                     static_cast<int>(t / 60'000 % 60),
                                     static_cast<int>(t / 1000 % 60),
                                     static_cast<int>(t / 10 % 100)}};
  if (ms_per_reading > 0) Advance(ms_per_reading);
  return now;
}

int FakeClock::Wait(int epoll_fd, epoll_event* ready, int max, std::int64_t until,
                    std::int64_t may_sleep_to) {
  const int n = epoll_fd >= 0 ? ::epoll_wait(epoll_fd, ready, max, 0) : 0;
  if (n != 0 || until == kNever || until <= monotonic_ns_) return n;
  if (may_sleep_to > until) {
    through_ms.push_back(may_sleep_to == kNever ? kNoEnd
                                                : static_cast<unsigned>(
                                                      (may_sleep_to - monotonic_ns_) / kNsPerMs));
  }
  std::int64_t to = until;
  if (sleeps_through) {
    to = std::max(until, std::min(may_sleep_to, wake_at_ns));
    if (to == kNever) to = until;
  }
  const std::int64_t step = to - monotonic_ns_;
  slept_ms += step / kNsPerMs;
  ++sleeps;
  AdvanceNs(step);
  if (on_sleep) on_sleep();
  return epoll_fd >= 0 ? ::epoll_wait(epoll_fd, ready, max, 0) : 0;
}

void FakeClock::SetTime(int hour, int minute, int second, int hundredths) {
  ns_of_day_ = (((hour * 60 + minute) * 60 + second) * 1000LL + hundredths * 10LL) * kNsPerMs;
}

void FakeClock::SetDate(int year, int month, int day, int weekday) {
  date_ = DosDate{year, month, day, weekday};
}

void FakeClock::Advance(std::int64_t ms) { AdvanceNs(ms * kNsPerMs); }

void FakeClock::AdvanceNs(std::int64_t ns) {
  monotonic_ns_ += ns;
  ns_of_day_ += ns;
  while (ns_of_day_ >= kNsPerDay) {
    ns_of_day_ -= kNsPerDay;
    date_.weekday = (date_.weekday + 1) % 7;
    if (++date_.day > DaysInMonth(date_.year, date_.month)) {
      date_.day = 1;
      if (++date_.month > 12) {
        date_.month = 1;
        ++date_.year;
      }
    }
  }
}

}  // namespace platform
